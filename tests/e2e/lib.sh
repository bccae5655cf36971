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

# A private X server on a free display.
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    local pid=$!
    cleanups+=("kill $pid")
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  done
  fail "no free X display"
}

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
