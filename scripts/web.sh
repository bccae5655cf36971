#!/usr/bin/env bash
# Builds the analyser for a web browser into build-web/ (or the folder given):
# index.html, page.js, pyrlan.js and pyrlan.wasm, for any static web host.
# usage: web.sh [BUILD_DIR]
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build-web}")
cd "$(dirname "$0")/.."
scripts/deps.sh web
mkdir -p "$out"
log="$out.log"
# The snapshot's and the movie's libraries, from Debian's sources of the ones this machine runs.
scripts/debian-source.sh "$out/debian-source" zlib:zlib1g libpng1.6:libpng16-16 giflib:libgif7
# The font converter runs at build time, so it is built for this machine.
g++ -O2 -std=c++20 tools/psf_to_cpp.cpp -lz -o "$out/psf_to_cpp"
# Debian's Emscripten optimises with the machine's node, and finds its modules here.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DPYRLAN_TESTS=OFF -DPYRLAN_BENCHMARKS=OFF \
  -DPYRLAN_PSF_TO_CPP="$out/psf_to_cpp" -DPYRLAN_DEBIAN_SOURCES="$out/debian-source" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build "$out" -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
rm -f "$log"
echo "$out"
