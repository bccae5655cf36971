#!/usr/bin/env bash
# CPU share of the analyser in the terminal against cava's, side by side in the
# same run: both in tmux panes of 120x40, both reading the same tone through a
# private PulseAudio server, both measured over the same 8 s window once they
# have settled. Prints each round's shares of one core, and the analyser's
# threads one by one.
# usage: bench/terminal_vs_cava.sh [PYRLAN] [ROUNDS]
#   (tmux, cava, pulseaudio and pulseaudio-utils must be installed)
set -euo pipefail
exe=$(realpath "${1:-build/pyrlan}")
rounds=${2:-3}
for tool in tmux cava pulseaudio paplay; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
for v in $(env | grep -o '^PYRLAN_[A-Z_]*' || true); do unset "$v"; done
export HOME="$work" XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/pulse.sock" SDL_AUDIODRIVER=pulseaudio
mkdir -p "$XDG_RUNTIME_DIR"
pulseaudio -n -F /dev/null --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.sock" \
  -L "module-null-sink sink_name=pyrlan_sink rate=48000" \
  -L "module-remap-source source_name=pyrlan_mic master=pyrlan_sink.monitor channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no" \
  >"$work/pulse.log" 2>&1 &
pulse=$!
trap 'tmux -L vs kill-server 2>/dev/null; kill $pulse $player 2>/dev/null; rm -rf "$work"' EXIT
player=
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-source pyrlan_mic

# The tone on bin 20 at 10 kHz, as in the live-input test.
python3 - "$work/tone.wav" "$rounds" <<'PY'
import array, math, sys, wave
f = 20 * (1193180 / 119) / 256
w = 2 * math.pi * f / 48000
with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(48000)
    out.writeframes(array.array('h', (int(20000 * math.sin(w * n)) for n in range(48000 * 15 * int(sys.argv[2])))).tobytes())
PY
paplay --latency-msec=20 --device=pyrlan_sink "$work/tone.wav" &
player=$!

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
