#!/usr/bin/env bash
# Builds the analyser (installing what it needs) and runs it: ./run.sh [flags]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target pyrlan >&2
exec build/pyrlan "$@"
