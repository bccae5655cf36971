#!/usr/bin/env bash
# The analyser in a real window under Xvfb: started, answered by key presses,
# photographed, and closed.
# usage: window_test.sh PYRLAN X11_CLOSE
source "$(dirname "$0")/lib.sh"
exe=$1
closer=$2
start_xvfb

# Starts the analyser in the background: launch [NAME=VALUE...] [-- FLAGS...]; sets pid and win.
launch() {
  local settings=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  env "${settings[@]}" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Pyrlan' | head -n 1) || true
  [ -n "$win" ] || fail "no window appeared: $(cat "$work/err")"
}

# 1. Default settings: a key starts sampling, another ends the run with status 0.
launch
xdotool key --window "$win" space
sleep 0.5
xdotool key --window "$win" q
wait_for "$pid"
[ "$rc" = 0 ] || fail "default run ended with $rc: $(cat "$work/err")"
pass "default window run ends with status 0 on a key"

# 2. A screenshot of the window, scaled back, equals the run's snapshot. Every
#    frame is the same 256 bytes, so the picture stands still while it is taken.
python3 -c "
import math, sys
sys.stdout.buffer.write(bytes(round(128 + 90 * math.cos(2 * math.pi * 9 * n / 256) + 20 * math.cos(2 * math.pi * 40 * n / 256)) for n in range(256)))
" >"$work/frame.bin"
launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/frame.bin" "PYRLAN_SNAPSHOT=$work/snap.png"
read -r w h < <(xdotool getwindowgeometry "$win" | awk '/Geometry/ { split($2, g, "x"); print g[1], g[2] }')
[ $((w * 3)) -eq $((h * 4)) ] && [ $((w % 640)) -eq 0 ] || fail "window is ${w}x${h}, not a whole multiple of 640x480"
xdotool key --window "$win" Return
sleep 1.5
import -window "$win" "$work/shot.png"
xdotool key --window "$win" Escape
wait_for "$pid"
[ "$rc" = 0 ] || fail "screenshot run ended with $rc"
convert "$work/shot.png" -filter point -resize 640x480\! "$work/back.png"
convert "$work/snap.png" -type TrueColor "PNG24:$work/snap24.png"
diff=$(compare -metric AE "$work/back.png" "$work/snap24.png" /dev/null 2>&1 || true)
[ "$diff" = 0 ] || fail "screenshot differs from the snapshot in $diff pixels"
pass "window at ${w}x${h} shows exactly the snapshot"

# 3. The 640x350 mode is shown at 4:3 too; closing the window mid-run ends it
#    the normal way, through the key test, with the mode restored (the snapshot
#    is written then).
launch PYRLAN_CLOCK=virtual PYRLAN_ADC=const:200 "PYRLAN_SNAPSHOT=$work/closed.png" -- -e
read -r w h < <(xdotool getwindowgeometry "$win" | awk '/Geometry/ { split($2, g, "x"); print g[1], g[2] }')
[ $((w * 3)) -eq $((h * 4)) ] || fail "640x350 mode shown at ${w}x${h}, not 4:3"
xdotool key --window "$win" space
sleep 0.5
"$closer" "$win"
wait_for "$pid"
[ "$rc" = 0 ] || fail "closing the window ended the run with $rc: $(cat "$work/err")"
[ -s "$work/closed.png" ] || fail "no snapshot: the mode was not restored"
[ "$(identify -format %h "$work/closed.png")" = 350 ] || fail "snapshot is not of the 640x350 mode"
pass "closing the window mid-run ends it with status 0"

# 4. Closing it at the start prompt ends the run as well, even when frames are scripted.
launch PYRLAN_CLOCK=virtual PYRLAN_ADC=const:200 PYRLAN_FRAMES=4000000000
sleep 0.5
"$closer" "$win"
wait_for "$pid"
[ "$rc" = 0 ] || fail "closing a scripted run ended it with $rc"
pass "closing ends a scripted run too"
