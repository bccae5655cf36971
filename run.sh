#!/usr/bin/env bash
# Builds the analyser alone (installing what it needs) and runs it: ./run.sh [flags]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
# A folder of its own, so the test build keeps its settings; quiet unless
# something fails, and then everything it said.
quietly() {
  local log
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
  fi
}
# One line before a build, so the first one (about a minute) does not look hung;
# nothing when the program is up to date.
if [ ! -x build-run/pyrlan ] || [ -n "$(find CMakeLists.txt src tools -newer build-run/pyrlan -print -quit)" ]; then
  echo "building Pyrlan in build-run/, about a minute the first time" >&2
fi
[ -f build-run/CMakeCache.txt ] ||
  quietly cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DPYRLAN_TESTS=OFF -DPYRLAN_BENCHMARKS=OFF
quietly cmake --build build-run -j"$(nproc)" --target pyrlan
exec build-run/pyrlan "$@"
