#!/usr/bin/env bash
# CPU share of the analyser in the terminal against cava's, side by side in the
# same run: both in tmux panes of one size, both reading the same signal
# through a private PulseAudio server, both measured over the same 8 s window
# once they have settled. Three cases: a steady tone at 120x40, and a chirp
# sweeping the band once a second (a picture that moves everywhere, as music
# does) at 120x40 and at 200x60. Each case runs in a 256-colour terminal
# (TERM=xterm-256color) and in a truecolor one (COLORTERM=truecolor as well), as
# both programs pick their colours by them. Prints each round's shares of one
# core and the analyser's threads one by one, then the better of the rounds for each.
# usage: bench/terminal_vs_cava.sh [build-run/pyrlan] [ROUNDS]
#   (tmux, cava, pulseaudio and pulseaudio-utils must be installed)
set -euo pipefail
# By default the build ./run.sh makes: the one users run (Release, -O3).
exe=$(realpath "${1:-build-run/pyrlan}")
[ -x "$exe" ] || { echo "no $exe: run ./run.sh -h first, or name the program to time" >&2; exit 1; }
rounds=${2:-2}
for tool in tmux cava pulseaudio paplay; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
source "$(dirname "$0")/../tests/e2e/lib.sh"
# A tmux server of our own, on a private socket.
tm() { tmux -S "$work/tmux.sock" -f /dev/null "$@"; }
cleanups+=("tmux -S $work/tmux.sock kill-server 2>/dev/null")
start_pulse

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
pane_pid() { tm list-panes -t "$1" -F '#{pane_pid}'; }

summary=()
for case in "tone 120 40 256" "chirp 120 40 256" "chirp 200 60 256" \
            "tone 120 40 truecolor" "chirp 120 40 truecolor" "chirp 200 60 truecolor"; do
  read -r signal cols rows colours <<<"$case"
  terminal="TERM=xterm-256color"
  [ "$colours" = 256 ] || terminal="$terminal COLORTERM=truecolor"
  [ -z "${player_pid:-}" ] || kill "$player_pid" 2>/dev/null || true  # the last case's signal
  if [ "$signal" = tone ]; then play_tone $((15 * rounds)); else play_chirp $((15 * rounds)); fi
  best_p= best_c=
  for round in $(seq "$rounds"); do
    tm new-session -d -s pyrlan -x "$cols" -y "$rows" \
      "exec env -u COLORTERM $terminal PYRLAN_ADC=audio PYRLAN_DISPLAY=terminal PYRLAN_FRAMES=1000 $exe"
    tm new-session -d -s cava -x "$cols" -y "$rows" "exec env -u COLORTERM $terminal cava -p $work/cava/config"
    sleep 2
    p=$(pane_pid pyrlan) c=$(pane_pid cava)
    p0=$(cpu_ns "$p") c0=$(cpu_ns "$c")
    thread_ns "$p" >"$work/threads0"
    sleep 8
    p1=$(cpu_ns "$p") c1=$(cpu_ns "$c")
    thread_ns "$p" >"$work/threads1"
    tm kill-server 2>/dev/null || true
    sleep 0.5
    pp=$(awk -v v=$((p1 - p0)) 'BEGIN { printf "%.1f", v / 8e7 }')
    cc=$(awk -v v=$((c1 - c0)) 'BEGIN { printf "%.1f", v / 8e7 }')
    echo "$signal ${cols}x$rows $colours colours, round $round: analyser $pp%, cava $cc% of a core"
    join "$work/threads0" "$work/threads1" | awk '{ printf "   %-8s %-16s %.2f%%\n", $1, $2, ($5 - $3) / 8e7 }'
    if [ -z "$best_p" ] || awk -v a="$pp" -v b="$best_p" 'BEGIN { exit !(a < b) }'; then best_p=$pp; fi
    if [ -z "$best_c" ] || awk -v a="$cc" -v b="$best_c" 'BEGIN { exit !(a < b) }'; then best_c=$cc; fi
  done
  summary+=("$signal at ${cols}x$rows, $colours colours: analyser $best_p%, cava $best_c%")
done
echo "better of $rounds rounds:"
printf '  %s\n' "${summary[@]}"
