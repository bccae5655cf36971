#!/usr/bin/env bash
# CPU share of the analyser in the terminal against cava's, side by side in the
# same run: both in tmux panes of 120x40, both reading the same tone through a
# private PulseAudio server, both measured over the same 8 s window once they
# have settled. Prints each round's shares of one core, and the analyser's
# threads one by one.
# usage: bench/terminal_vs_cava.sh [build-run/pyrlan] [ROUNDS]
#   (tmux, cava, pulseaudio and pulseaudio-utils must be installed)
set -euo pipefail
# By default the build ./run.sh makes: the one users run (Release, -O3).
exe=$(realpath "${1:-build-run/pyrlan}")
[ -x "$exe" ] || { echo "no $exe: run ./run.sh -h first, or name the program to time" >&2; exit 1; }
rounds=${2:-3}
for tool in tmux cava pulseaudio paplay; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
source "$(dirname "$0")/../tests/e2e/lib.sh"
cleanups+=("tmux -L vs kill-server 2>/dev/null")
start_pulse
play_tone $((15 * rounds))

mkdir -p "$work/cava"
printf '[input]\nmethod = pulse\nsource = pyrlan_mic\n[output]\nmethod = ncurses\n' >"$work/cava/config"

# Nanoseconds on a CPU, summed over a process's threads.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'; }
# One line per thread: its id, name and nanoseconds on a CPU.
thread_ns() {
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")"
  done 2>/dev/null | sort
}
pane_pid() { tmux -L vs list-panes -t "$1" -F '#{pane_pid}'; }

for round in $(seq "$rounds"); do
  tmux -L vs new-session -d -s pyrlan -x 120 -y 40 \
    "exec env PYRLAN_ADC=audio PYRLAN_DISPLAY=terminal PYRLAN_FRAMES=1000 $exe"
  tmux -L vs new-session -d -s cava -x 120 -y 40 "exec cava -p $work/cava/config"
  sleep 2
  p=$(pane_pid pyrlan) c=$(pane_pid cava)
  p0=$(cpu_ns "$p") c0=$(cpu_ns "$c")
  thread_ns "$p" >"$work/threads0"
  sleep 8
  p1=$(cpu_ns "$p") c1=$(cpu_ns "$c")
  thread_ns "$p" >"$work/threads1"
  tmux -L vs kill-server 2>/dev/null || true
  awk -v r="$round" -v p=$((p1 - p0)) -v c=$((c1 - c0)) \
    'BEGIN { printf "round %d: analyser %.1f%%, cava %.1f%% of a core\n", r, p / 8e7, c / 8e7 }'
  join "$work/threads0" "$work/threads1" | awk '{ printf "   %-8s %-16s %.2f%%\n", $1, $2, ($5 - $3) / 8e7 }'
done
