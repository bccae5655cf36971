# Shared by the end-to-end tests. Each test gets its own scratch folder and
# cleans up whatever it started, however it ends.
set -euo pipefail

work=$(mktemp -d)
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# Only the settings a test names reach the program.
for v in $(env | grep -o '^PYRLAN_[A-Z_]*' || true); do unset "$v"; done

# A private X server on a free display, $1 bits a pixel (default 24); sets DISPLAY and xvfb_pid.
# The server picks the number itself (-displayfd), so tests running side by
# side never share one.
start_xvfb() {
  local out="$work/xvfb.display.$RANDOM" n=
  : >"$out"
  Xvfb -displayfd 3 -screen 0 "1600x1200x${1:-24}" -nolisten tcp 3>"$out" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  cleanups+=("kill $xvfb_pid 2>/dev/null")
  for _ in $(seq 100); do
    n=$(head -n1 "$out")
    [ -n "$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$n" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$n"
}

# Ends a process this test started, by its PID, however the test ends.
started() { cleanups+=("kill -9 $1 2>/dev/null"); }

# Waits for a child to end, at most $2 seconds; sets rc to its status, or "timeout".
# (Not in a subshell: only the parent shell can wait for its child.)
wait_for() {
  local pid=$1 limit=${2:-20} i
  for ((i = 0; i < limit * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      rc=0
      wait "$pid" || rc=$?
      return 0
    fi
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rc=timeout
}

# A private PulseAudio server as the default input: a null sink and a remapped
# source of its monitor (SDL lists no monitor sources; the remap needs explicit
# channel maps to deliver anything). Sets pulse_pid.
start_pulse() {
  export HOME="$work" XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/pulse.sock" SDL_AUDIODRIVER=pulseaudio
  mkdir -p "$XDG_RUNTIME_DIR"
  pulseaudio -n -F /dev/null --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.sock" \
    -L "module-null-sink sink_name=pyrlan_sink rate=48000" \
    -L "module-remap-source source_name=pyrlan_mic master=pyrlan_sink.monitor channels=2 master_channel_map=front-left,front-right channel_map=front-left,front-right remix=no" \
    >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  cleanups+=("kill $pulse_pid 2>/dev/null")
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || fail "PulseAudio did not start: $(cat "$work/pulse.log")"
  pactl set-default-source pyrlan_mic
}

# Plays a tone into the private server's sink for $1 seconds (the player's PID in player_pid): bin 20 of the
# rate the timer really gives at 10000 Hz (1193180 / 119). The player keeps a
# second in hand, so a busy machine never makes it run dry; the sink still
# renders in short blocks while a client captures with a short latency. On a
# busy machine the player and the server take a while to get going: returns
# once the tone reaches the input, so what follows judges the analyser alone.
play_tone() {
  tone_wav "$work/tone.wav" "$1"
  paplay --latency-msec=1000 --device=pyrlan_sink "$work/tone.wav" 2>"$work/paplay.log" &
  player_pid=$!
  cleanups+=("kill $player_pid 2>/dev/null")
  for _ in $(seq 10); do tone_heard && return 0; done
  fail "the tone never reached the input: $(cat "$work/pulse.log")"
}

# Writes $2 seconds of that tone to the WAV file $1.
tone_wav() {
  python3 - "$1" "$2" <<'PY'
import array, math, sys, wave
f = 20 * (1193180 / 119) / 256
w = 2 * math.pi * f / 48000
with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(48000)
    out.writeframes(array.array('h', (int(20000 * math.sin(w * n)) for n in range(48000 * int(sys.argv[2])))).tobytes())
PY
}

# Writes $1 seconds of a chirp to $work/chirp.wav: a sweep from 50 Hz to
# 4900 Hz and back to 50 every second, as moving a picture as music gets.
write_chirp() {
  python3 - "$work/chirp.wav" "$1" <<'PY'
import array, math, sys, wave
rate, phase, out = 48000, 0.0, array.array('h')
for n in range(rate * int(sys.argv[2])):
    f = 50 + 4850 * (n % rate) / rate
    phase += 2 * math.pi * f / rate
    out.append(int(20000 * math.sin(phase)))
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(out.tobytes())
PY
}

# Plays the chirp into the private server's sink for $1 seconds. Returns once
# it reaches the input.
play_chirp() {
  write_chirp "$1"
  paplay --latency-msec=1000 --device=pyrlan_sink "$work/chirp.wav" 2>"$work/paplay.log" &
  player_pid=$!
  cleanups+=("kill $player_pid 2>/dev/null")
  for _ in $(seq 10); do tone_heard && return 0; done
  fail "the chirp never reached the input: $(cat "$work/pulse.log")"
}

tone_heard() {
  python3 -c 'import sys; sys.exit(0 if any(sys.stdin.buffer.read()) else 1)' \
    < <(timeout 3 parec --device=pyrlan_mic --latency-msec=20 --raw 2>/dev/null | head -c 19200)
}

# $1 busy loops, ended by their PIDs with stop_hogs or however the test ends.
hog_pids=()
start_hogs() {
  local i
  for ((i = 0; i < $1; i++)); do
    sh -c 'while :; do :; done' &
    hog_pids+=($!)
  done
  cleanups+=("stop_hogs")
}
stop_hogs() {
  [ ${#hog_pids[@]} -eq 0 ] || kill "${hog_pids[@]}" 2>/dev/null || true
  hog_pids=()
}

# Stretches of $2 or more readings at exactly 128 (silence) in the recording
# $1, counted from the first reading that is not.
silent_stretches() {
  python3 - "$1" "$2" <<'PY'
import itertools, sys
data = open(sys.argv[1], 'rb').read()
start = next((i for i, b in enumerate(data) if b != 128), len(data))
print(sum(1 for v, run in itertools.groupby(data[start:]) if v == 128 and len(list(run)) >= int(sys.argv[2])))
PY
}
