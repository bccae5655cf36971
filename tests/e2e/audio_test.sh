#!/usr/bin/env bash
# Live input end to end, on the default clock: a private PulseAudio server with a null sink and a
# remapped source of its monitor (SDL lists no monitor sources), a tone played
# into the sink, and the analyser reading the default input.
# usage: audio_test.sh PYRLAN SNAPSHOT_BARS
source "$(dirname "$0")/lib.sh"
exe=$1
bars=$2

# A control beside the analyser: parec records source $1 (of server $2) to $3,
# 16-bit at 48 kHz, until stop_control. Silence it records too is the fixture's.
start_control() {
  PULSE_SERVER=$2 parec --device="$1" --raw --format=s16le --channels=1 --rate=48000 --latency-msec=20 >"$3" \
    2>"$work/parec.log" &
  control_pid=$!
  cleanups+=("kill $control_pid 2>/dev/null")
}
stop_control() { kill "$control_pid" 2>/dev/null || true; wait "$control_pid" 2>/dev/null || true; }
# Silent stretches in the control $1 as long as $2 analyser readings (at 10 kHz) or longer.
control_stretches() {
  python3 - "$1" "$2" <<'PY'
import array, itertools, sys
data = open(sys.argv[1], 'rb').read()
a = array.array('h')
a.frombytes(data[:len(data) // 2 * 2])
start = next((i for i, v in enumerate(a) if v), len(a))
need = int(sys.argv[2]) * 48000 // 10000
print(sum(1 for v, run in itertools.groupby(a[start:]) if v == 0 and len(list(run)) >= need))
PY
}
# Silent stretches of $2 readings or more in the recording $1 after its first $3 readings.
stretches_after() {
  python3 - "$1" "$2" "$3" <<'PY'
import itertools, sys
data = open(sys.argv[1], 'rb').read()[int(sys.argv[3]):]
print(sum(1 for v, run in itertools.groupby(data) if v == 128 and len(list(run)) >= int(sys.argv[2])))
PY
}
# Where the silent stretches of $2 readings or more in the recording $1 lie, for a failure's message.
stretch_list() {
  python3 - "$1" "$2" <<'PY'
import itertools, sys
data = open(sys.argv[1], 'rb').read()
at = next((i for i, b in enumerate(data) if b != 128), len(data))
out = []
for v, run in itertools.groupby(data[at:]):
    n = len(list(run))
    if v == 128 and n >= int(sys.argv[2]): out.append('%d readings at %.2f s' % (n, at / 10000))
    at += n
print(', '.join(out))
PY
}
# The delay the analyser said it settled on at the end of a run (its standard error in $1), or 25 ms.
settled_delay() { sed -n 's/.*read up to .* s behind.*(\(.*\) s at the end)/\1 s/p' "$1" | grep . || echo "0.025 s"; }

start_pulse
# Playing for longer than all the runs below take, even on a busy machine.
play_tone 300

# An unknown device name lists the devices there are.
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio:no-such-card "$exe" 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "unknown device: status $rc"
grep -q 'capture devices are: .*Remapped' "$work/err" || fail "unknown device: $(cat "$work/err")"
pass "an unknown device name is refused with the list of devices"

# --list-devices: one capture device a line, what an output plays marked.
rc=0
"$exe" --list-devices >"$work/out" 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "--list-devices: status $rc: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "--list-devices said: $(cat "$work/err")"
grep -q '^Monitor of .* (monitor)$' "$work/out" || fail "--list-devices marks no monitor: $(cat "$work/out")"
grep -v '(monitor)$' "$work/out" | grep -q 'Remapped' || fail "--list-devices: the remapped source: $(cat "$work/out")"
pass "--list-devices lists the capture devices, monitors marked"

# A sound server that cannot be reached is named as such, not blamed on the
# plain driver SDL fell back to.
rc=0
env -u SDL_AUDIODRIVER PULSE_SERVER="unix:$work/gone.sock" PYRLAN_DISPLAY=none PYRLAN_ADC=audio:monitor "$exe" \
  2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "unreachable server: status $rc"
grep -q "no sound server answered (SDL tried .*pulseaudio at unix:$work/gone.sock" "$work/err" ||
  fail "unreachable server: $(cat "$work/err")"
pass "an unreachable sound server is named in the error"

# Judges the last frame of a live run: the tone's bin is the tallest bar and
# every bin more than two away stands below a quarter of it.
judge() {
  local j
  read -r -a h < <("$bars" "$1")
  tallest=0
  for j in "${!h[@]}"; do [ "${h[j]}" -gt "${h[tallest]}" ] && tallest=$j; done
  [ "$tallest" = 20 ] || fail "$2: tallest bar is bin $tallest, not 20: ${h[*]}"
  for j in "${!h[@]}"; do
    if [ "$j" -lt 18 ] || [ "$j" -gt 22 ]; then
      [ $((h[j] * 4)) -lt "${h[20]}" ] || fail "$2: bin $j stands ${h[j]} against the tone's ${h[20]}"
    fi
  done
}

# The 40th frame, about a second after the start key, on the default (paced) clock.
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=40 PYRLAN_SNAPSHOT="$work/live.png" "$exe" -m1 \
  2>"$work/err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "live run ended with $rc: $(cat "$work/err")"
judge "$work/live.png" "frame 40"
pass "by frame 40 the tone's bin 20 stands ${h[20]} high, every bin more than two away below a quarter of it"

# What the machine plays, straight from the default output's monitor.
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio:monitor PYRLAN_FRAMES=40 PYRLAN_SNAPSHOT="$work/monitor.png" "$exe" -m1 \
  2>"$work/err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "audio:monitor ended with $rc: $(cat "$work/err")"
judge "$work/monitor.png" "audio:monitor"
pass "audio:monitor shows what the default output plays"

# A live run recorded on either clock live input runs on, and replayed through
# bytes on every clock: the same frames, bit for bit.
for clock in paced real; do
  rc=0
  PYRLAN_DISPLAY=none PYRLAN_CLOCK=$clock PYRLAN_ADC=audio PYRLAN_FRAMES=40 PYRLAN_RECORD="$work/live.bin" \
    PYRLAN_SNAPSHOT="$work/recorded.png" "$exe" -m1 2>"$work/err" </dev/null || rc=$?
  [ "$rc" = 0 ] || fail "the live run recorded on the $clock clock ended with $rc: $(cat "$work/err")"
  [ "$(stat -c %s "$work/live.bin")" = $((40 * 256)) ] || fail "the recording holds $(stat -c %s "$work/live.bin") bytes"
  for replay in virtual paced real; do
    PYRLAN_DISPLAY=none PYRLAN_CLOCK=$replay PYRLAN_ADC="bytes:$work/live.bin" PYRLAN_FRAMES=40 \
      PYRLAN_SNAPSHOT="$work/replayed.png" "$exe" -m1 </dev/null
    cmp -s "$work/recorded.png" "$work/replayed.png" ||
      fail "the replay on the $replay clock differs from the live run on the $clock clock"
  done
done
pass "a live run on the paced or the real clock replays bit for bit from its recording, on every clock"

# On a busy machine (four busy loops on two cores) the capture thread's bursts
# come late now and then; the reads wait for them, or the delay grows to cover
# them, so once the tone has arrived the input never goes silent. parec records
# the same input beside it: silence it records too is the fixture's (the
# player or the server starved of the CPU), not the analyser's.
start_hogs 4
start_control pyrlan_mic "$PULSE_SERVER" "$work/control.raw"
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=200 PYRLAN_RECORD="$work/busy.bin" "$exe" \
  2>"$work/err" </dev/null || rc=$?
stop_control
stop_hogs
[ "$rc" = 0 ] || fail "the run under load ended with $rc: $(cat "$work/err")"
stretches=$(silent_stretches "$work/busy.bin" 32)
control=$(control_stretches "$work/control.raw" 32)
if [ "$stretches" != 0 ] && [ "$stretches" -le "$control" ]; then
  pass "under four busy loops the fixture itself went silent: the control recorded $control silent stretches, the analyser $stretches"
else
  [ "$stretches" = 0 ] ||
    fail "under load the recording holds $stretches silent stretches of 32 readings or more ($(stretch_list "$work/busy.bin" 32)), the control $control; $(cat "$work/err")"
  pass "under four busy loops the live tone never drops to silence (the control's silent stretches: $control; delay $(settled_delay "$work/err"))"
fi

# A source that hands over 2 s of samples every 2 s: read about 2 s late, and
# never silent once its cadence is learnt (two blocks, within the first 4 s).
sine=$(pactl load-module module-sine-source source_name=pyrlan_sine rate=48000 frequency=1176)
cleanups+=("pactl unload-module $sine 2>/dev/null")
pactl set-default-source pyrlan_sine
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=400 PYRLAN_RECORD="$work/blocks.bin" \
  PYRLAN_SNAPSHOT="$work/blocks.png" "$exe" -m1 2>"$work/err" </dev/null || rc=$?
pactl set-default-source pyrlan_mic
pactl unload-module "$sine"
[ "$rc" = 0 ] || fail "the source in 2 s blocks ended with $rc: $(cat "$work/err")"
stretches=$(stretches_after "$work/blocks.bin" 32 40000)
[ "$stretches" = 0 ] || fail "the source in 2 s blocks: $stretches silent stretches after the first 4 s"
read -r -a h < <("$bars" "$work/blocks.png")
tallest=0
for j in "${!h[@]}"; do [ "${h[j]}" -gt "${h[tallest]}" ] && tallest=$j; done
# 1176 Hz at 10026.7 Hz over 256 points: bin 30.
[ "$tallest" = 30 ] || fail "the source in 2 s blocks: tallest bar is bin $tallest, not 30: ${h[*]}"
pass "a source in 2 s blocks reads with no silent stretch after the first 4 s, $(settled_delay "$work/err") behind"

# Stopped for a second mid-run and continued: the frames after it read fresh input.
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=100 PYRLAN_SNAPSHOT="$work/stopped.png" "$exe" -m1 \
  2>"$work/err" </dev/null &
run=$!
started "$run"
sleep 1
kill -STOP "$run"
sleep 1
kill -CONT "$run"
wait_for "$run" 60
[ "$rc" = 0 ] || fail "the stopped run ended with $rc: $(cat "$work/err")"
judge "$work/stopped.png" "after a stop"
pass "after a second stopped the run reads the live tone again"

# With no display and live input, SIGINT and SIGTERM still end the run the
# normal way: SDL's own signal handlers, which only queue an event, are off.
for sig in INT TERM; do
  PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=100000 "$exe" 2>"$work/err" </dev/null &
  run=$!
  started "$run"
  sleep 1
  kill -"$sig" "$run"
  wait_for "$run" 5
  [ "$rc" = 0 ] || fail "SIG$sig with live input and no display: $rc $(cat "$work/err")"
done
pass "SIGINT and SIGTERM end a live run with no display"

# Started from the desktop's menu: the entry's command, no terminal at all
# (a session of its own, no standard input or output), the default settings.
# auto opens the window with the live input. Only a snapshot is asked for, to judge it.
entry="$(dirname "$0")/../../packaging/io.github.pyrlan.Pyrlan.desktop"
command=$(sed -n 's/^Exec=//p' "$entry")
[ "$command" = pyrlan ] || fail "the desktop entry runs \"$command\""
grep -qx 'Terminal=false' "$entry" || fail "the desktop entry asks for a terminal"
mkdir "$work/menu"
ln -s "$(realpath "$exe")" "$work/menu/pyrlan"
start_xvfb
PATH="$work/menu:$PATH" PYRLAN_SNAPSHOT="$work/menu.png" setsid "$command" -m1 </dev/null >/dev/null 2>"$work/err" &
run=$!
started "$run"
win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$run" --name '^Pyrlan - live input' | head -n 1) || true
[ -n "$win" ] || fail "no window with live input appeared: $(xdotool search --name '^Pyrlan' getwindowname %@ 2>&1) $(cat "$work/err")"
xdotool key --window "$win" space
sleep 2
xdotool keydown --window "$win" q
wait_for "$run" 10
[ "$rc" = 0 ] || fail "the run from the menu ended with $rc: $(cat "$work/err")"
judge "$work/menu.png" "from the menu"
pass "from the menu with no terminal, auto opens the window on the live input and reads the tone"

# The sound server freezes mid-run: the input goes silent, and SIGTERM still
# ends the run at once with its snapshot, the capture left behind rather than
# waited for.
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=100000 PYRLAN_SNAPSHOT="$work/frozen.png" "$exe" -m1 \
  2>"$work/err" </dev/null &
run=$!
started "$run"
sleep 2
kill -STOP "$pulse_pid"
cleanups+=("kill -CONT $pulse_pid 2>/dev/null")
sleep 1
asked=$(date +%s%N)
kill -TERM "$run"
wait_for "$run" 20
took=$((($(date +%s%N) - asked) / 1000000))
kill -CONT "$pulse_pid"
[ "$rc" = 0 ] || fail "SIGTERM with the sound server frozen: $rc $(cat "$work/err")"
[ -s "$work/frozen.png" ] || fail "SIGTERM with the sound server frozen: no snapshot"
pass "with the sound server frozen, SIGTERM ends the run with status 0 and the snapshot (in $took ms)"

# A stopped (or hung) sound server takes a connection and then says nothing:
# auto says so and shows the demo, and audio is refused, each within a few
# seconds rather than libpulse's half a minute.
kill -STOP "$pulse_pid"
cleanups+=("kill -CONT $pulse_pid 2>/dev/null")
for adc in auto audio; do
  PYRLAN_DISPLAY=none PYRLAN_FRAMES=1 PYRLAN_ADC=$adc "$exe" </dev/null >/dev/null 2>"$work/err" &
  run=$!
  started "$run"
  wait_for "$run" 15
  want=$([ $adc = auto ] && echo 0 || echo 1)
  [ "$rc" = "$want" ] || fail "$adc with a stopped sound server ended with $rc: $(cat "$work/err")"
  said=$([ $adc = auto ] && echo 'no live input (the sound server did not answer within 2 s); showing the demo signal' ||
    echo 'did not answer within 2 s (stopped or hung?)')
  grep -qF "$said" "$work/err" || fail "$adc with a stopped sound server said: $(cat "$work/err")"
done
kill -CONT "$pulse_pid"
pass "a stopped sound server is named within seconds: auto shows the demo, audio is refused"

# The sound server goes away mid-run: the ADC reads silence and the run goes on
# to its scripted end.
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=150 PYRLAN_SNAPSHOT="$work/lost.png" "$exe" -m1 \
  2>"$work/err" </dev/null &
run=$!
started "$run"
sleep 1
kill -9 "$pulse_pid"
wait_for "$run" 60
[ "$rc" = 0 ] || fail "losing the device ended the run with $rc: $(cat "$work/err")"
read -r -a h < <("$bars" "$work/lost.png")
[ "${h[*]}" = "$(printf '0 %.0s' $(seq 128) | sed 's/ $//')" ] || fail "after the device was lost the bars are ${h[*]}"
pass "a lost device reads as silence and the run goes on"

# PipeWire, with its PulseAudio service, as many desktops run it: a private one
# in a session bus of its own, at a quantum of 8192 (170 ms blocks).
export XDG_RUNTIME_DIR="$work/pw-run" PULSE_SERVER="unix:$work/pw-run/pulse/native"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The group is ended as a whole, whether setsid had to fork or not.
setsid dbus-run-session -- sh -c 'ps -o pgid= -p $$ >"$1"; pipewire & pipewire-pulse & sleep 0.5; wireplumber & wait' \
  sh "$work/pw.group" >"$work/pipewire.log" 2>&1 &
for _ in $(seq 50); do [ -s "$work/pw.group" ] && break; sleep 0.1; done
pw_group=$(tr -d ' ' <"$work/pw.group")
[ -n "$pw_group" ] || fail "dbus-run-session did not start: $(cat "$work/pipewire.log")"
cleanups+=("kill -- -$pw_group 2>/dev/null")
# The pulse service answers before the session manager has set the graph up; until then modules are refused.
sink_loaded=
for _ in $(seq 100); do
  pactl load-module module-null-sink sink_name=pyrlan_sink rate=48000 >/dev/null 2>&1 && sink_loaded=1 && break
  sleep 0.1
done
[ -n "$sink_loaded" ] || fail "PipeWire did not start or took no null sink: $(cat "$work/pipewire.log")"
pactl info | grep -q 'on PipeWire' || fail "the pulse service is not PipeWire's: $(pactl info 2>&1)"
# The sink is made a moment after the module is loaded.
for _ in $(seq 100); do pactl set-default-sink pyrlan_sink 2>/dev/null && break; sleep 0.1; done
pactl set-default-sink pyrlan_sink
pw-metadata -n settings 0 clock.force-quantum 8192 >/dev/null
paplay --latency-msec=1000 --device=pyrlan_sink "$work/tone.wav" 2>"$work/paplay.log" &
cleanups+=("kill $! 2>/dev/null")
start_control pyrlan_sink.monitor "$PULSE_SERVER" "$work/pw-control.raw"
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio:monitor PYRLAN_FRAMES=240 PYRLAN_RECORD="$work/pw.bin" \
  PYRLAN_SNAPSHOT="$work/pw.png" "$exe" -m1 2>"$work/err" </dev/null || rc=$?
stop_control
[ "$rc" = 0 ] || fail "audio:monitor on PipeWire ended with $rc: $(cat "$work/err")"
judge "$work/pw.png" "on PipeWire"
stretches=$(stretches_after "$work/pw.bin" 32 40000)
control=$(control_stretches "$work/pw-control.raw" 32)
if [ "$stretches" != 0 ] && [ "$stretches" -le "$control" ]; then
  pass "on PipeWire the fixture itself went silent: the control recorded $control silent stretches, the analyser $stretches"
else
  [ "$stretches" = 0 ] ||
    fail "on PipeWire at a quantum of 8192: $stretches silent stretches after the first 4 s, the control $control; $(cat "$work/err")"
  pass "on PipeWire at a quantum of 8192, audio:monitor reads the tone with no silent stretch after the first 4 s, $(settled_delay "$work/err") behind"
fi
