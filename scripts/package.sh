#!/usr/bin/env bash
# Builds the Debian package in build-deb/ (or the folder given) and prints where it is.
# usage: package.sh [BUILD_DIR]
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../build-deb}")
cd "$(dirname "$0")/.."
log="$out.log"
scripts/deps.sh package
# Debian's hardening flags, as a package built by debhelper would have them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DPYRLAN_TESTS=OFF -DPYRLAN_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >"$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }
cmake --build "$out" -j"$(nproc)" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
(cd "$out" && cpack -G DEB) >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
rm -f "$log"
ls "$out"/pyrlan_*.deb
