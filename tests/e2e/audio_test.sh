#!/usr/bin/env bash
# Live input end to end, on the default clock: a private PulseAudio server with a null sink and a
# remapped source of its monitor (SDL lists no monitor sources), a tone played
# into the sink, and the analyser reading the default input.
# usage: audio_test.sh PYRLAN SNAPSHOT_BARS
source "$(dirname "$0")/lib.sh"
exe=$1
bars=$2

start_pulse
# Playing for longer than all the runs below take.
play_tone 90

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

# A live run recorded and replayed through bytes: on the virtual clock gives the same frames.
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=40 PYRLAN_RECORD="$work/live.bin" \
  PYRLAN_SNAPSHOT="$work/recorded.png" "$exe" -m1 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 0 ] || fail "the recorded live run ended with $rc: $(cat "$work/err")"
[ "$(stat -c %s "$work/live.bin")" = $((40 * 256)) ] || fail "the recording holds $(stat -c %s "$work/live.bin") bytes"
PYRLAN_DISPLAY=none PYRLAN_CLOCK=virtual PYRLAN_ADC="bytes:$work/live.bin" PYRLAN_FRAMES=40 \
  PYRLAN_SNAPSHOT="$work/replayed.png" "$exe" -m1 </dev/null
cmp -s "$work/recorded.png" "$work/replayed.png" || fail "the replay differs from the live run"
pass "a live run replays bit for bit from its recording"

# On a busy machine (four busy loops on two cores) the capture thread's bursts
# come late now and then; the reads wait for them, so once the tone has arrived
# the input never goes silent.
start_hogs 4
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=200 PYRLAN_RECORD="$work/busy.bin" "$exe" \
  2>"$work/err" </dev/null || rc=$?
stop_hogs
[ "$rc" = 0 ] || fail "the run under load ended with $rc: $(cat "$work/err")"
stretches=$(silent_stretches "$work/busy.bin" 32)
[ "$stretches" = 0 ] || fail "under load the recording holds $stretches silent stretches of 32 readings or more"
pass "under four busy loops the live tone never drops to silence"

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
