#!/usr/bin/env bash
# What a frame costs, in two figures:
#   1. instructions a frame, headless, counted by callgrind: the demo at 10 kHz
#      on the virtual clock, N frames less 0 frames, so start-up drops out;
#   2. each display's CPU as a ratio to the headless run: no display, a window
#      under Xvfb and the terminal in a 120x40 tmux pane run side by side, at
#      the same moment, on the paced clock (10 kHz, 20 s each), so all three
#      see the same machine: on the demo and on a chirp, which moves the
#      whole picture, ROUNDS times each (3 unless told), and the median ratio,
#      as a shared machine moves any one round by a tenth or more.
# usage: bench/frame_cost.sh [build-run/pyrlan] [FRAMES] [SECONDS] [ROUNDS]
#   (needs valgrind, Xvfb and tmux, which the test set-up installs)
set -euo pipefail
exe=$(realpath "${1:-build-run/pyrlan}")
timer=$(realpath "$(dirname "$0")/cpu_time.py")  # to the microsecond; /usr/bin/time rounds to 10 ms
frames=${2:-100}
[ -x "$exe" ] || { echo "no $exe: run ./run.sh -h first, or name the program to measure" >&2; exit 1; }
source "$(dirname "$0")/../tests/e2e/lib.sh"
cleanups+=("tmux -L frame_cost kill-server 2>/dev/null")

# Instructions of a whole headless run of $1 frames.
instructions() {
  PYRLAN_DISPLAY=none PYRLAN_CLOCK=virtual PYRLAN_ADC=demo PYRLAN_FRAMES=$1 \
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.$1" "$exe" -F10000 </dev/null >/dev/null 2>"$work/cg.$1.log"
  sed -n 's/^summary: //p; s/^totals: //p' "$work/cg.$1" | head -n 1
}
none=$(instructions 0)
some=$(instructions "$frames")
awk -v a="$none" -v b="$some" -v n="$frames" \
  'BEGIN { printf "instructions a frame (callgrind, headless, demo, 10 kHz, virtual clock): %.3f M\n", (b - a) / n / 1e6 }'

start_xvfb
# The demo, and a chirp sweeping the band once a second (50 Hz to 4900 Hz),
# a picture that moves everywhere, from a file so it needs no sound server.
write_chirp 2
seconds=${3:-20}
n=$((seconds * 10000 / 256))  # frames of 256 samples in that time
run() {  # DISPLAY-KIND ADC: the paced run's elapsed, user and system seconds into $work/t.KIND
  env PYRLAN_DISPLAY="$1" PYRLAN_ADC="$2" PYRLAN_FRAMES=$n "$timer" "$work/t.$1" "$exe" -F10000
}
share() { awk '{ printf "%.3f", ($2 + $3) * 100 / $1 }' "$work/t.$1"; }
rounds=${4:-3}
median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for signal in demo chirp; do
  adc=demo
  [ "$signal" = chirp ] && adc="file:$work/chirp.wav"
  echo "CPU, side by side for ${seconds} s (paced clock, $signal, 10 kHz), as a ratio to the headless run:"
  window_ratios="" terminal_ratios=""
  for round in $(seq "$rounds"); do
    rm -f "$work/done"
    run none "$adc" </dev/null >/dev/null 2>&1 &
    p_none=$!
    run window "$adc" </dev/null >/dev/null 2>&1 &
    p_window=$!
    tmux -L frame_cost new-session -d -x 120 -y 40 \
      "$(declare -f run); work=$work exe=$exe timer=$timer n=$n; run terminal '$adc'; touch $work/done"
    wait "$p_none" "$p_window"
    for _ in $(seq 600); do [ -e "$work/done" ] && break; sleep 0.1; done
    tmux -L frame_cost kill-server 2>/dev/null || true
    base=$(share none) window=$(share window) terminal=$(share terminal)
    w=$(awk -v s="$window" -v b="$base" 'BEGIN { printf "%.3f", s / b }')
    t=$(awk -v s="$terminal" -v b="$base" 'BEGIN { printf "%.3f", s / b }')
    window_ratios+=" $w" terminal_ratios+=" $t"
    printf "  round %d: none %.2f%% of a core, window %.2f%% %.2fx, terminal %.2f%% %.2fx\n" \
      "$round" "$base" "$window" "$w" "$terminal" "$t"
  done
  echo "  median: window $(echo $window_ratios | median)x, terminal $(echo $terminal_ratios | median)x"
done
