#!/usr/bin/env bash
# Installs the Debian packages a command needs and lacks: deps.sh build|test
set -euo pipefail

build_packages=(cmake make g++ pkg-config zlib1g-dev libpng-dev libsndfile1-dev libsdl2-dev libchafa-dev
                console-setup-linux libgtest-dev libbenchmark-dev)
test_packages=(libfftw3-dev libkissfft-dev xvfb xdotool x11-utils imagemagick tmux pulseaudio pulseaudio-utils
               python3 procps bsdutils)

wanted=("${build_packages[@]}")
[ "${1:-build}" = test ] && wanted+=("${test_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
