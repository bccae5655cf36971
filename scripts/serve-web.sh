#!/usr/bin/env bash
# Serves the browser build on this machine only, to try it: serve-web.sh [PORT]
set -euo pipefail
dir=$(realpath "$(dirname "$0")/../build-web")
[ -f "$dir/pyrlan.wasm" ] || { echo "no browser build in $dir; run scripts/web.sh first" >&2; exit 1; }
port=${1:-8000}
echo "Pyrlan in a browser: http://127.0.0.1:$port/  (Ctrl-C stops serving)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir"
