#!/usr/bin/env bash
# The analyser in a real window under Xvfb: started, answered by key presses,
# photographed, and closed.
# usage: window_test.sh PYRLAN X11_CLOSE
source "$(dirname "$0")/lib.sh"
export PYTHONPATH="$(dirname "$0")"  # ppm.py
exe=$(realpath "$1")  # the keys test runs in a folder of its own
closer=$2
start_xvfb

# Starts the analyser in the background: launch [NAME=VALUE...] [-- FLAGS...]; sets pid and win.
launch() {
  local settings=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  env "${settings[@]}" "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  started "$pid"
  # This run's own window: another run's may not be gone from the server yet.
  # (xdotool gives up on a window that goes while it looks, as a window manager's may: it looks again.)
  win=
  for _ in $(seq 20); do
    win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^Pyrlan' 2>/dev/null | head -n 1) || true
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  [ -n "$win" ] || fail "no window appeared ($(kill -0 "$pid" 2>/dev/null && echo running || echo ended)): $(cat "$work/err")"
}

# 1. Default settings: a key starts sampling, another ends the run with status 0.
launch
xdotool key --window "$win" space
sleep 0.5
# Only the press of a key that ends the run: its window is gone before a release could go to it.
xdotool keydown --window "$win" q
wait_for "$pid"
[ "$rc" = 0 ] || fail "default run ended with $rc: $(cat "$work/err")"
pass "default window run ends with status 0 on a key"

# 2. A screenshot of the window, scaled back, equals the run's snapshot. Every
#    frame is the same 256 bytes, so the picture stands still while it is
#    taken; the start screen before it was drawn over in part. With whole
#    factors the window opens at the largest that fits (2 on 1600x1200); scaled
#    sharp at the whole screen (no window manager: no decorations), and
#    resized to a whole factor it shows the very blocks of whole scaling.
python3 -c "
import math, sys
sys.stdout.buffer.write(bytes(round(128 + 90 * math.cos(2 * math.pi * 9 * n / 256) + 20 * math.cos(2 * math.pi * 40 * n / 256)) for n in range(256)))
" >"$work/frame.bin"
geometry() { xdotool getwindowgeometry "$win" | awk '/Geometry/ { split($2, g, "x"); print g[1], g[2] }'; }
same_as_snapshot() {
  convert "$1" -filter point -resize 640x480\! "$work/back.png"
  convert "$work/snap.png" -type TrueColor "PNG24:$work/snap24.png"
  diff=$(compare -metric AE "$work/back.png" "$work/snap24.png" /dev/null 2>&1 || true)
  [ "$diff" = 0 ]
}
for scale in whole sharp; do
  launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/frame.bin" "PYRLAN_SNAPSHOT=$work/snap.png" "PYRLAN_SCALE=$scale"
  read -r w h < <(geometry)
  want=1280x960
  [ "$scale" = sharp ] && want=1600x1200
  [ "${w}x${h}" = "$want" ] || fail "PYRLAN_SCALE=$scale: a new window on a 1600x1200 screen is ${w}x${h}, not $want"
  if [ "$scale" = sharp ]; then
    xdotool windowsize --sync "$win" 1280 960 2>/dev/null || xdotool windowsize "$win" 1280 960
    read -r w h < <(geometry)
  fi
  xdotool key --window "$win" Return
  sleep 1.5
  import -window "$win" "$work/shot.png"
  xdotool keydown --window "$win" Escape
  wait_for "$pid"
  [ "$rc" = 0 ] || fail "screenshot run ended with $rc"
  same_as_snapshot "$work/shot.png" || fail "PYRLAN_SCALE=$scale: screenshot differs from the snapshot in $diff pixels"
done
pass "new windows open at 1280x960 (whole) and 1600x1200 (sharp); at ${w}x${h} either shows exactly the snapshot"

# 2b. Sharp scaling at 2.5x (the whole 1600x1200 screen): crisp, every screen
#     pixel's colour at its middle, and a bad setting refused in one line.
launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/frame.bin" "PYRLAN_SNAPSHOT=$work/snap.png"
xdotool key --window "$win" Return
sleep 1.5
import -window "$win" -depth 8 "$work/sharp.ppm"
xdotool keydown --window "$win" Escape
wait_for "$pid"
[ "$rc" = 0 ] || fail "the sharp run ended with $rc"
convert "$work/snap.png" -depth 8 "$work/snap.ppm"
python3 - "$work/sharp.ppm" "$work/snap.ppm" <<'PY' || fail "at 2.5x the picture is not the snapshot at the middle of each pixel"
import sys
from ppm import read_ppm
W, H, px = read_ppm(sys.argv[1])
w, h, snap = read_ppm(sys.argv[2])
s = W / 640
assert (W, H) == (1600, 1200), (W, H)
bad = [(x, y) for y in range(480) for x in range(640)
       if px[(int((y + 0.5) * s) * W + int((x + 0.5) * s)) * 3:(int((y + 0.5) * s) * W + int((x + 0.5) * s)) * 3 + 3] != snap[(y * 640 + x) * 3:(y * 640 + x) * 3 + 3]]
if bad:
    print(len(bad), "pixels differ, first", bad[:5], file=sys.stderr)
    sys.exit(1)
PY
err=$(PYRLAN_SCALE=2 "$exe" 2>&1 </dev/null) && fail "PYRLAN_SCALE=2 was accepted"
[ "$err" = 'pyrlan: PYRLAN_SCALE="2" is not valid; use sharp or whole' ] || fail "PYRLAN_SCALE=2 said: $err"
pass "scaled sharp at 2.5x the middle of every pixel is the snapshot's colour; PYRLAN_SCALE=2 is refused"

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

# 5. SIGTERM and SIGINT end a window run the normal way, the presenter stopped and joined.
for sig in TERM INT; do
  launch PYRLAN_CLOCK=virtual PYRLAN_ADC=const:200 "PYRLAN_SNAPSHOT=$work/sig.png"
  xdotool key --window "$win" space
  sleep 0.3
  kill -"$sig" "$pid"
  wait_for "$pid"
  [ "$rc" = 0 ] || fail "SIG$sig ended the window run with $rc: $(cat "$work/err")"
  [ -s "$work/sig.png" ] || fail "SIG$sig: no snapshot, so the run did not end the normal way"
  rm -f "$work/sig.png"
done
pass "SIGTERM and SIGINT end a window run with status 0"

# 5b. Closing the window ends the run at once, not after the frame in progress
#     (13 s at 19 Hz).
launch PYRLAN_ADC=const:200 "PYRLAN_SNAPSHOT=$work/slow.png" -- -f19
xdotool key --window "$win" space
sleep 0.5
"$closer" "$win"
wait_for "$pid" 5
[ "$rc" = 0 ] || fail "closing the window mid-frame at 19 Hz: $rc"
[ -s "$work/slow.png" ] || fail "closing the window mid-frame: no snapshot"
pass "closing the window mid-frame ends the run at once"

# 6. Shift alone is no keystroke: twice at the prompt changes nothing; then two
#    letters start and end the run.
launch PYRLAN_CLOCK=virtual PYRLAN_ADC=const:200
xdotool key --window "$win" shift shift Shift_R
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "Shift alone ended the run"
xdotool key --window "$win" a
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "one letter ended the run: Shift counted as the start key"
xdotool keydown --window "$win" b
wait_for "$pid"
[ "$rc" = 0 ] || fail "the letters ended the run with $rc: $(cat "$work/err")"
pass "modifier keys alone are no keystroke"

# 7. Every one-pixel bar still shows at sizes that are no whole multiple, or
#    smaller than the mode. An impulse gives every bin the same magnitude, so
#    in the linear scale every bar stands full height.
python3 -c "import sys; sys.stdout.buffer.write(bytes([255] + [128] * 255))" >"$work/impulse.bin"
launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/impulse.bin" -- -m1
xdotool key --window "$win" Return
for size in 900x400 1000x777 500x300 333x250; do
  xdotool windowsize --sync "$win" "${size%x*}" "${size#*x}" 2>/dev/null || xdotool windowsize "$win" "${size%x*}" "${size#*x}"
  sleep 0.7
  import -window "$win" "$work/sized.png"
  convert "$work/sized.png" "$work/sized.ppm"
  python3 - "$work/sized.ppm" "$size" <<'PY' || fail "at $size some bars do not show"
import sys
from ppm import read_ppm
W, H, px = read_ppm(sys.argv[1])
# Where the picture stands in the window, as the window back-end lays it out: the largest 4:3.
if W * 3 <= H * 4: w, h = W, W * 3 // 4
else: w, h = H * 4 // 3, H
left, top = (W - w) // 2, (H - h) // 2
missing = []
for j in range(128):
    x = left + int((60 + 4 * j + 0.5) * w / 640)
    y = top + int(124 * h / 480)
    green = max(px[(y * W + xx) * 3 + 1] for xx in (x - 1, x, x + 1))
    if green < 40: missing.append(j)
if missing:
    print("missing bars at", sys.argv[2], missing, file=sys.stderr)
    sys.exit(1)
# One-pixel horizontal lines too: the plot frame's bottom edge (blue, y 210)
# shows on some shown row around it, however the rows are sampled or averaged.
x = left + int(402 * w / 640)
rows = range(top + int(208 * h / 480), top + int(212 * h / 480) + 1)
if max(px[(y * W + x) * 3 + 2] for y in rows) < 40:
    print("the frame's bottom edge is gone at", sys.argv[2], file=sys.stderr)
    sys.exit(1)
PY
done
xdotool keydown --window "$win" q
wait_for "$pid"
pass "every bar and the frame's one-pixel edge show at 900x400, 1000x777, 500x300 and 333x250"

# 8. With a persistence set, a tone that stops leaves its bar glowing on, ever
#    dimmer, then gone, while the framebuffer (so the snapshot) is as without it.
python3 - "$work/stop.wav" <<'PY'
import array, math, sys, wave
w = 2 * math.pi * (20 * (1193180 / 119) / 256) / 48000  # bin 20 at the default rate
with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(48000)
    out.writeframes(array.array('h', (int(20000 * math.sin(w * n)) if n < 96000 else 0 for n in range(1440000))).tobytes())
PY
# The longest glow, then 16 s of dark (the file loops at 30 s), so a busy
# machine, slow to photograph, still catches it a few times as it fades and
# once gone.
launch PYRLAN_PERSISTENCE=10000 "PYRLAN_ADC=file:$work/stop.wav" PYRLAN_FRAMES=1100 "PYRLAN_SNAPSHOT=$work/glow.png"
# Only around bin 20's bar (x 136-146, y 50-198 of the screen), so each shot is quick.
read -r w h < <(geometry)
crop="$((w * 10 / 640))x$((h * 148 / 480))+$((w * 136 / 640))+$((h * 50 / 480))"
greens=()
for i in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  # The run may end while it is photographed: import would wait for ever on the gone window.
  timeout 5 import -window "$win" -crop "$crop" -depth 8 "$work/glow$i.ppm" 2>/dev/null || break
  # The brightest pure green (the bars' colour, or a glow of it) there.
  greens+=("$(python3 - "$work/glow$i.ppm" <<'PY'
import sys
from ppm import read_ppm
W, H, px = read_ppm(sys.argv[1])
print(max((px[i + 1] for i in range(0, len(px), 3) if px[i] == 0 and px[i + 2] == 0), default=0))
PY
)")
  sleep 0.15
done
wait_for "$pid" 30
[ "$rc" = 0 ] || fail "the persistence run ended with $rc: $(cat "$work/err")"
python3 - "${greens[@]}" <<'PY' || fail "the bar did not fade out: greens ${greens[*]}"
import sys
g = [int(v) for v in sys.argv[1:]]
lit = [i for i, v in enumerate(g) if v == 0xAA]
assert lit, "never lit"
after = g[lit[-1] + 1:]
dim = [v for v in after if 0 < v < 0xAA]
# Fading: at least two shots between lit and dark, each no brighter than the one before, then dark.
assert len(dim) >= 2 and all(a >= b for a, b in zip(after, after[1:])) and after[-1] == 0
PY
PYRLAN_DISPLAY=none PYRLAN_ADC="file:$work/stop.wav" PYRLAN_FRAMES=1100 PYRLAN_SNAPSHOT="$work/plain.png" "$exe" </dev/null
cmp -s "$work/glow.png" "$work/plain.png" || fail "persistence changed the snapshot"
pass "a tone that stops glows on ever dimmer (greens ${greens[*]}), and the snapshot is unchanged"

# 9. The window taken away from outside ends the run the normal way (status 0,
#    snapshot written), never a crash or a hang: destroyed, its connection
#    killed, or the whole X server gone, at the start prompt or mid-run. Last,
#    as it ends this test's X server.
for how in windowclose windowkill server; do
  for stage in prompt run; do
    launch PYRLAN_CLOCK=virtual PYRLAN_ADC=const:200 "PYRLAN_SNAPSHOT=$work/gone.png"
    if [ "$stage" = run ]; then xdotool key --window "$win" space; sleep 0.3; fi
    if [ "$how" = server ]; then
      kill "$xvfb_pid"
      wait "$xvfb_pid" 2>/dev/null || true
    else
      xdotool "$how" "$win"
    fi
    wait_for "$pid" 20
    [ "$rc" = 0 ] || fail "$how at the $stage: status $rc: $(cat "$work/err")"
    [ -s "$work/gone.png" ] || fail "$how at the $stage: no snapshot, so the run did not end the normal way"
    rm -f "$work/gone.png"
    [ "$how" = server ] && [ "$stage" = prompt ] && start_xvfb
  done
done
pass "a window destroyed, disconnected or left without its X server ends the run with status 0"

# 10. A desktop of 16 bits a pixel shows the picture too (converted, never blank).
start_xvfb 16
launch PYRLAN_CLOCK=virtual PYRLAN_ADC=sine:783
xdotool key --window "$win" space
sleep 1
import -window "$win" "$work/depth16.png"
xdotool keydown --window "$win" q
wait_for "$pid"
[ "$rc" = 0 ] || fail "the 16-bit run ended with $rc: $(cat "$work/err")"
lit=$(convert "$work/depth16.png" -threshold 30% -format '%[fx:int(mean*w*h)]' info:)
[ "$lit" -gt 5000 ] || fail "on a 16-bit desktop the window shows $lit lit pixels"
pass "a 16-bit desktop shows the picture ($lit lit pixels)"

# 11. The monitor's own keys: Alt+Enter and F11 toggle fullscreen, F12 writes
#     the screen as it is now as pyrlan-YYYYMMDD-HHMMSS.png in the current
#     folder; none of them is a keystroke, so at the start prompt they start nothing.
python3 -c "import sys; sys.stdout.buffer.write(bytes([255] + [128] * 255))" >"$work/still.bin"
mkdir "$work/shots"
cd "$work/shots"
launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/still.bin" "PYRLAN_SNAPSHOT=$work/still.png" -- -m1
# (Xvfb has no window manager to carry out a fullscreen request: here the
# toggle is only shown to be no keystroke.)
for key in alt+Return F11 alt+Return F11; do xdotool key --window "$win" "$key"; done
xdotool key --window "$win" F12
for _ in $(seq 30); do compgen -G 'pyrlan-*.png' >/dev/null && break; sleep 0.1; done
shot=$(compgen -G 'pyrlan-*.png' | head -n 1) || true
[[ "$shot" =~ ^pyrlan-[0-9]{8}-[0-9]{6}\.png$ ]] || fail "F12 wrote no pyrlan-YYYYMMDD-HHMMSS.png: $(ls)"
rm -f "$shot"  # the start prompt's screen
kill -0 "$pid" 2>/dev/null || fail "the monitor's keys ended the run"
xdotool key --window "$win" a  # starts sampling: the keys before it were none
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "one letter ended the run: a monitor key counted as the start key"
xdotool key --window "$win" F12
for _ in $(seq 30); do compgen -G 'pyrlan-*.png' >/dev/null && break; sleep 0.1; done
xdotool keydown --window "$win" b
wait_for "$pid"
cd - >/dev/null
[ "$rc" = 0 ] || fail "the run with the monitor's keys ended with $rc"
# Every frame of this run is the same, so the screenshot shows the snapshot's frame.
compgen -G "$work/shots/pyrlan-*.png" >/dev/null || fail "F12 while sampling wrote nothing"
for f in "$work"/shots/pyrlan-*.png; do
  cmp -s <(convert "$f" rgb:-) <(convert "$work/still.png" rgb:-) || fail "$f differs from the snapshot"
done
pass "F12 saves the screen as it is, and neither it nor Alt+Enter and F11 is a keystroke"

# 11a. F12 held down, the keyboard repeating it, is one screenshot: the names
#      change each second, so 2.5 s of repeats would leave three or more files.
#      Letters held as long show that the repeats do arrive.
mkdir "$work/held"
cd "$work/held"
launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/still.bin" -- -m1
xdotool keydown --window "$win" F12
sleep 2.5
xdotool keyup --window "$win" F12
for _ in $(seq 30); do compgen -G 'pyrlan-*.png' >/dev/null && break; sleep 0.1; done
sleep 0.5  # a screenshot a repeat asked for last would be written by now
shots=$(compgen -G 'pyrlan-*.png' | wc -l)
xdotool keydown --window "$win" a  # the start key, held: its repeats end the run
wait_for "$pid" 10
xdotool keyup a 2>/dev/null || true  # the window is gone: let go of the key all the same
cd - >/dev/null
[ "$rc" = 0 ] || fail "a held letter did not end the run (no key repeats?): $rc"
[ "$shots" = 1 ] || fail "F12 held for 2.5 s wrote $shots screenshots, not 1: $(ls "$work/held")"
pass "F12 held down writes one screenshot"

# 11b. With a window manager to carry the request out, Alt+Enter and F11 each
#      make the window the screen's size and the same key puts it back. With
#      whole factors the picture is letterboxed at 2x (black around it); scaled
#      sharp it fills the 1600x1200 screen at 2.5x, each pixel's middle the
#      snapshot's colour.
start_xvfb  # 24 bits again, for exact colours
# A panel's worth of margin at the top: the usable area is 1600x1140 at y=60.
cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>60</top><bottom>0</bottom><left>0</left><right>0</right></margins>
</openbox_config>
XML
openbox --sm-disable --config-file "$work/rc.xml" >"$work/openbox.log" 2>&1 &
wm=$!
started "$wm"
# Ready once it has said so on the root window.
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/openbox.log")"
size() { xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p'; }
until_size() {
  for _ in $(seq 50); do [ "$(size)" = "$1" ] && return 0; sleep 0.1; done
  fail "after $2 the window is $(size), not $1"
}
# The frames are all the same, so a snapshot of the same run (taken first) is what must be there.
rc=0
PYRLAN_DISPLAY=none PYRLAN_CLOCK=virtual PYRLAN_ADC=bytes:"$work/still.bin" PYRLAN_FRAMES=2 \
  PYRLAN_SNAPSHOT="$work/still2.png" "$exe" -m1 </dev/null >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "the snapshot run ended with $rc"
convert "$work/still2.png" rgb:"$work/still.rgb"
convert "$work/still2.png" -depth 8 "$work/still2.ppm"
letterboxed() {
  cmp -s <(convert "$1" -crop 1280x960+160+120 +repage -sample 50% rgb:-) "$work/still.rgb" || return 1
  local border
  for border in 160x1200+0+0 160x1200+1440+0 1600x120+0+0 1600x120+0+1080; do
    [ "$(convert "$1" -crop "$border" +repage -format '%[max]' info:)" = 0 ] || return 1
  done
}
filled() {
  convert "$1" -depth 8 "$work/full.ppm"
  python3 - "$work/full.ppm" "$work/still2.ppm" <<'PY'
import sys
from ppm import read_ppm
W, H, px = read_ppm(sys.argv[1])
_, _, snap = read_ppm(sys.argv[2])
s = W / 640
sys.exit(any(px[(int((y + 0.5) * s) * W + int((x + 0.5) * s)) * 3:(int((y + 0.5) * s) * W + int((x + 0.5) * s)) * 3 + 3] != snap[(y * 640 + x) * 3:(y * 640 + x) * 3 + 3]
             for y in range(480) for x in range(640)))
PY
}
# The frame's decorations: left, right, top, bottom.
sizes=""
extents() { xprop -id "$win" _NET_FRAME_EXTENTS | sed "s/.*= //; s/,//g"; }
for scale in whole sharp; do
  launch PYRLAN_CLOCK=virtual "PYRLAN_ADC=bytes:$work/still.bin" "PYRLAN_SCALE=$scale" -- -m1
  xdotool key --window "$win" a  # sampling: every frame is the same
  sleep 0.5
  # A new window: the largest that fits the usable area with its decorations, all of it inside.
  opened=$(size)
  read -r l r t b < <(extents)
  read -r x y < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { print x, $4 }')
  w=${opened%x*} h=${opened#*x}
  [ $((t + b)) -gt 0 ] || fail "openbox put no decorations around the window"
  [ $((x - l)) -ge 0 ] && [ $((y - t)) -ge 60 ] && [ $((x + w + r)) -le 1600 ] && [ $((y + h + b)) -le 1200 ] ||
    fail "PYRLAN_SCALE=$scale: the window ${w}x${h} at $x,$y with decorations $l $r $t $b leaves the usable area"
  if [ "$scale" = whole ]; then
    [ "$opened" = 1280x960 ] || fail "PYRLAN_SCALE=whole: the new window is $opened, not 1280x960"
  else
    [ $((h + t + b)) -eq 1140 ] && [ $((h * 4 / 3)) -eq "$w" ] ||
      fail "a new window is ${w}x${h} with decorations $t+$b high: not the 1140 rows the usable area has at 4:3"
  fi
  for key in alt+Return F11; do
    xdotool key --window "$win" "$key"
    until_size 1600x1200 "$key"
    # A present at the new size follows the resize: look until it is there.
    for _ in $(seq 20); do
      timeout 5 import -window root "$work/full.png" || fail "no screenshot of the screen"
      if [ "$scale" = whole ]; then letterboxed "$work/full.png" && break; else filled "$work/full.png" && break; fi
      sleep 0.2
    done
    if [ "$scale" = whole ]; then
      letterboxed "$work/full.png" || fail "fullscreen by $key does not show the picture at 2x in the middle, black around it"
    else
      filled "$work/full.png" || fail "fullscreen by $key does not fill the screen with the picture at 2.5x"
    fi
    xdotool key --window "$win" "$key"
    until_size "$opened" "$key twice"
  done
  xdotool keydown --window "$win" b
  wait_for "$pid"
  xdotool keyup b  # else the server repeats it into the next window
  [ "$rc" = 0 ] || fail "the fullscreen run ended with $rc: $(cat "$work/err")"
  sizes+=" $scale:$opened"
done
kill "$wm"
pass "new windows fit the usable area with their decorations ($sizes); Alt+Enter and F11 make them 1600x1200, the picture at 2x letterboxed (whole) or filling it at 2.5x (sharp), and put them back"
