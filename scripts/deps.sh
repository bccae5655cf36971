#!/usr/bin/env bash
# Installs the Debian packages a command needs and lacks: deps.sh run|package|web|test
# (run: what building and running the analyser takes; package: that and what
# making its Debian package takes; web: what the browser build takes; test:
# all that and what the tests and benchmarks take).
set -euo pipefail

run_packages=(cmake make g++ pkg-config zlib1g-dev libpng-dev libsndfile1-dev libsdl2-dev libx11-dev libgif-dev libpulse-dev
              libchafa-dev libncurses-dev console-setup-linux)
package_packages=(dpkg-dev file)
web_packages=(emscripten nodejs g++ zlib1g-dev console-setup-linux cmake make python3 dpkg-dev bzip2 xz-utils)
browser_test_packages=(chromium chromium-driver python3-selenium imagemagick)
test_packages=(libgtest-dev libbenchmark-dev libfftw3-dev libkissfft-dev xvfb xdotool x11-utils
               imagemagick tmux pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus
               python3 procps bsdutils groff-base git lintian desktop-file-utils appstream openbox ncurses-term)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  package) wanted=("${run_packages[@]}" "${package_packages[@]}") ;;
  web) wanted=("${web_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${package_packages[@]}" "${web_packages[@]}" "${browser_test_packages[@]}"
                 "${test_packages[@]}") ;;
  *) echo "usage: deps.sh run|package|web|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "Missing: ${missing[*]} (Debian package names). This machine has no apt-get: see \"Other systems\" in docs/install.md." >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
