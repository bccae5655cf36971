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

# A configure error reaches the user whole.
echo 'message(FATAL_ERROR "planted configure error")' >>"$work/clone/CMakeLists.txt"
rm -rf "$work/clone/build-run"
rc=0
PATH="$work/bin:$PATH" "$work/clone/run.sh" -h >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" != 0 ] || fail "a failed configure still ran the program"
grep -q 'planted configure error' "$work/err" || fail "the configure error was not shown: $(cat "$work/err")"
pass "a configure error is shown in full"
