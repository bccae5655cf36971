#!/usr/bin/env bash
# ./run.sh from a fresh clone on a machine with only the run packages: the
# libraries only the tests and benchmarks use are hidden from pkg-config.
# usage: fresh_clone_test.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
src=$1

git clone -q "$src" "$work/clone" || fail "cannot clone $src"
mkdir "$work/bin"
cat >"$work/bin/pkg-config" <<'SH'
#!/bin/sh
for a in "$@"; do
  case "$a" in fftw3* | kissfft*) exit 1 ;; esac
done
exec /usr/bin/pkg-config "$@"
SH
chmod +x "$work/bin/pkg-config"
PATH="$work/bin:$PATH" pkg-config --exists fftw3 && fail "the wrapper does not hide fftw3"

rc=0
PATH="$work/bin:$PATH" "$work/clone/run.sh" -h >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "./run.sh -h ended with $rc: $(cat "$work/err")"
grep -q '^Pyrlan v1.0  by Kesmarin' "$work/out" || fail "./run.sh -h printed: $(cat "$work/out")"
[ "$(cat "$work/err")" = "building Pyrlan in build-run/, about a minute the first time" ] ||
  fail "a first build said: $(cat "$work/err")"
grep -qE '^(GTest|benchmark)_DIR:' "$work/clone/build-run/CMakeCache.txt" && fail "the run build looked for test libraries"
PATH="$work/bin:$PATH" "$work/clone/run.sh" -h >"$work/out" 2>"$work/err" || true
[ ! -s "$work/err" ] || fail "with nothing to build, ./run.sh said: $(cat "$work/err")"
pass "a fresh clone builds (saying so in one line) and runs with the test libraries hidden"

# The README's quick start, each command as it stands there, run from the
# clone: unattended (no display, a few frames), with live input from a private
# PulseAudio playing a tone, and a song.wav of its own. A command this test
# cannot run must be one another test runs.
start_pulse
play_tone 120
cp "$work/tone.wav" "$work/clone/song.wav"
awk '/^<!-- Each command of this block is run by tests\/e2e\/fresh_clone_test.sh/ {on = 1; next}
     on && /^    / {print; n++; next} on && /^$/ && !n {next} on {exit}' "$work/clone/README.md" >"$work/quick"
[ "$(wc -l <"$work/quick")" -ge 5 ] || fail "the README's quick start is not where this test looks: $(cat "$work/quick")"
echo "    ./run.sh --help" >>"$work/quick"
while IFS= read -r line; do
  cmd=$(sed -e 's/^ *//' -e 's/ *#.*$//' <<<"$line")
  case "$cmd" in
  "./run.sh --help")
    rc=0
    (cd "$work/clone" && PATH="$work/bin:$PATH" ./run.sh --help) >"$work/out" 2>"$work/err" </dev/null || rc=$?
    [ "$rc" = 0 ] && grep -q '^More: man pyrlan$' "$work/out" || fail "$cmd: status $rc: $(cat "$work/out" "$work/err")"
    ;;
  ./run.sh*)
    rc=0
    # shellcheck disable=SC2086 # the README's words, split as a shell splits them
    (cd "$work/clone" && PATH="$work/bin:$PATH" PYRLAN_DISPLAY=none PYRLAN_FRAMES=20 $cmd) \
      >"$work/out" 2>"$work/err" </dev/null || rc=$?
    # Silence on stderr: auto found the live input, and each source opened.
    [ "$rc" = 0 ] && [ ! -s "$work/err" ] && [ ! -s "$work/out" ] || fail "$cmd: status $rc: $(cat "$work/err")"
    ;;
  "scripts/web.sh && scripts/serve-web.sh")
    # e2e.browser builds the page with scripts/web.sh; here the server is run
    # on a stand-in build, at a free port.
    grep -q 'build_page(' "$src/tests/e2e/browser_test.py" && grep -q '"scripts/web.sh"' "$src/tests/e2e/page_fixture.py" ||
      fail "no test runs scripts/web.sh"
    mkdir -p "$work/clone/build-web"
    echo '<title>stand-in</title>' >"$work/clone/build-web/index.html"
    : >"$work/clone/build-web/pyrlan.wasm"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "$work/clone/scripts/serve-web.sh" "$port" >"$work/serve.out" 2>&1 &
    serve_pid=$!
    cleanups+=("kill $serve_pid 2>/dev/null")
    page=
    for _ in $(seq 50); do
      page=$(python3 -c "import urllib.request as u; print(u.urlopen('http://127.0.0.1:$port/').read().decode())" 2>/dev/null) && break
      sleep 0.2
    done
    kill "$serve_pid" 2>/dev/null || true
    [[ "$page" == *stand-in* ]] || fail "scripts/serve-web.sh served nothing: $(cat "$work/serve.out")"
    ;;
  scripts/package.sh)
    grep -q '"$src/scripts/package.sh"' "$src/tests/e2e/package_test.sh" || fail "no test runs scripts/package.sh"
    ;;
  *) fail "the README's quick start has a command no test runs: $cmd" ;;
  esac
done <"$work/quick"
pass "every command of the README's quick start runs ($(wc -l <"$work/quick") commands)"

# A configure error reaches the user whole.
echo 'message(FATAL_ERROR "planted configure error")' >>"$work/clone/CMakeLists.txt"
rm -rf "$work/clone/build-run"
rc=0
PATH="$work/bin:$PATH" "$work/clone/run.sh" -h >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" != 0 ] || fail "a failed configure still ran the program"
grep -q 'planted configure error' "$work/err" || fail "the configure error was not shown: $(cat "$work/err")"
pass "a configure error is shown in full"
