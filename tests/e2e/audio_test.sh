#!/usr/bin/env bash
# Live input end to end: a private PulseAudio server with a null sink and a
# remapped source of its monitor (SDL lists no monitor sources), a tone played
# into the sink, and the analyser reading the default input.
# usage: audio_test.sh PYRLAN SNAPSHOT_BARS
source "$(dirname "$0")/lib.sh"
exe=$1
bars=$2

export HOME="$work" XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/pulse.sock" SDL_AUDIODRIVER=pulseaudio
mkdir -p "$XDG_RUNTIME_DIR"
pulseaudio -n -F /dev/null --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.sock" \
  -L "module-null-sink sink_name=pyrlan_sink rate=48000" \
  -L "module-remap-source source_name=pyrlan_mic master=pyrlan_sink.monitor channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no" \
  >"$work/pulse.log" 2>&1 &
pulse=$!
cleanups+=("kill $pulse 2>/dev/null")
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "PulseAudio did not start: $(cat "$work/pulse.log")"
pactl set-default-source pyrlan_mic

# A tone on bin 20 of the rate the timer really gives at 10000 Hz (1193180 / 119).
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
f = 20 * (1193180 / 119) / 256
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b''.join(struct.pack('<h', int(20000 * math.sin(2 * math.pi * f * n / 48000))) for n in range(48000 * 20)))
PY
paplay --device=pyrlan_sink "$work/tone.wav" &
cleanups+=("kill $! 2>/dev/null")
sleep 0.5

# An unknown device name lists the devices there are.
rc=0
PYRLAN_DISPLAY=none PYRLAN_ADC=audio:no-such-card "$exe" 2>"$work/err" </dev/null || rc=$?
[ "$rc" = 1 ] || fail "unknown device: status $rc"
grep -q 'capture devices are: .*Remapped' "$work/err" || fail "unknown device: $(cat "$work/err")"
pass "an unknown device name is refused with the list of devices"

# Judges the last frame of about 6 s of live frames (a sound server takes a
# second or two to start a capture stream and settle its pace).
live_run() {
  local rc=0 j
  PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=240 PYRLAN_SNAPSHOT="$work/live.png" "$exe" -m1 \
    2>"$work/err" </dev/null || rc=$?
  [ "$rc" = 0 ] || fail "live run ended with $rc: $(cat "$work/err")"
  read -r -a h < <("$bars" "$work/live.png")
  tallest=0
  for j in "${!h[@]}"; do [ "${h[j]}" -gt "${h[tallest]}" ] && tallest=$j; done
  [ "$tallest" = 20 ] || { why="tallest bar is bin $tallest, not 20: ${h[*]}"; return 1; }
  for j in "${!h[@]}"; do
    if [ "$j" -lt 18 ] || [ "$j" -gt 22 ]; then
      [ $((h[j] * 4)) -lt "${h[20]}" ] || { why="bin $j stands ${h[j]} against the tone's ${h[20]}"; return 1; }
    fi
  done
}

# The sampling is real time on a shared machine: when the sound server needs
# the CPU the busy capture loop gives way for a few milliseconds now and then,
# and a frame it happens in is smeared, as it would be on a busy PC. So the
# live run gets three tries; a fault in the pipeline fails all three.
for try in 1 2 3; do
  live_run && break
  echo "try $try: $why"
  [ "$try" = 3 ] && fail "$why"
done
pass "the tone's bin 20 stands ${h[20]} high, every bin more than two away below a quarter of it"

# The sound server goes away mid-run: the ADC reads silence and the run goes on
# to its scripted end.
PYRLAN_DISPLAY=none PYRLAN_ADC=audio PYRLAN_FRAMES=150 PYRLAN_SNAPSHOT="$work/lost.png" "$exe" -m1 \
  2>"$work/err" </dev/null &
run=$!
sleep 1
kill -9 "$pulse"
wait_for "$run" 60
[ "$rc" = 0 ] || fail "losing the device ended the run with $rc: $(cat "$work/err")"
read -r -a h < <("$bars" "$work/lost.png")
[ "${h[*]}" = "$(printf '0 %.0s' $(seq 128) | sed 's/ $//')" ] || fail "after the device was lost the bars are ${h[*]}"
pass "a lost device reads as silence and the run goes on"
