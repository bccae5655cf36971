#!/usr/bin/env bash
# What each display costs the analyser, the program timed as a whole:
#   1. time per frame on the program's thread, unpaced (-F negative, virtual
#      clock), with no display, a window under Xvfb and the terminal in tmux;
#   2. wall time of 80 frames on the default (paced) clock, window against none;
#   3. CPU share of the whole process over 10 s at 10 kHz, for each display
#      and clock, with the demo signal and with live input (a tone played
#      through a private PulseAudio server).
# usage: bench/display_cost.sh [build-run/pyrlan]
#   (the test set-up installs what it needs: Xvfb, tmux, PulseAudio)
set -euo pipefail
# By default the build ./run.sh makes: the one users run (Release, -O3).
exe=$(realpath "${1:-build-run/pyrlan}")
timer=$(realpath "$(dirname "$0")/cpu_time.py")  # to the microsecond; /usr/bin/time rounds to 10 ms
[ -x "$exe" ] || { echo "no $exe: run ./run.sh -h first, or name the program to time" >&2; exit 1; }
source "$(dirname "$0")/../tests/e2e/lib.sh"
cleanups+=("tmux -L bench kill-server 2>/dev/null")
start_xvfb
start_pulse
play_tone 200  # longer than everything below takes

# Runs the analyser on a display with flags and settings; prints "SECONDS USER SYSTEM".
timed() {
  local display=$1 flags=$2; shift 2
  case $display in
    none) env "$@" PYRLAN_DISPLAY=none "$timer" "$work/t" "$exe" $flags </dev/null >/dev/null 2>&1 ;;
    window) env "$@" PYRLAN_DISPLAY=window "$timer" "$work/t" "$exe" \
              $flags </dev/null >/dev/null 2>&1 ;;
    terminal)
      rm -f "$work/done"
      tmux -L bench new-session -d -x 120 -y 40 \
        "env $* PYRLAN_DISPLAY=terminal $timer $work/t $exe $flags; touch $work/done"
      for _ in $(seq 600); do [ -e "$work/done" ] && break; sleep 0.1; done
      tmux -L bench kill-server 2>/dev/null || true ;;
  esac
  tail -n 1 "$work/t"
}

frames=40000  # enough that start-up (the window opening) is a small part
echo "1. unpaced frames (virtual clock, -F-10000, demo), $frames of them:"
for d in none window terminal; do
  read -r s _ < <(timed "$d" -f-10000 PYRLAN_CLOCK=virtual PYRLAN_ADC=demo PYRLAN_FRAMES=$frames)
  awk -v d="$d" -v s="$s" -v n=$frames 'BEGIN { printf "   %-8s %7.1f us a frame\n", d, s * 1e6 / n }'
done

echo "2. 80 frames on the paced clock at 10 kHz (demo):"
for d in none window; do
  read -r s _ < <(timed "$d" "" PYRLAN_ADC=demo PYRLAN_FRAMES=80)
  echo "   $d: $s s"
done

echo "3. CPU share over 10 s (389 frames) at 10 kHz:"
for clock in paced real; do
  for adc in demo audio; do
    for d in none window terminal; do
      read -r s u k < <(timed "$d" "" PYRLAN_CLOCK=$clock PYRLAN_ADC=$adc PYRLAN_FRAMES=389)
      awk -v w="$clock $adc $d" -v s="$s" -v u="$u" -v k="$k" \
        'BEGIN { printf "   %s: %.1f%% of a core (%s s)\n", w, (u + k) * 100 / s, s }'
    done
  done
done
