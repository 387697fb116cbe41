#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail
packages=(
  build-essential cmake pkg-config       # the build
  libgtest-dev googletest                # unit tests
  libsdl2-dev                            # the interactive window
  imagemagick graphicsmagick netpbm libtiff-tools giflib-tools python3 python3-pil  # oracles
  xvfb xdotool                           # the window test
  clang libclang-rt-14-dev               # fuzzing and sanitizers
  hyperfine time strace libvips-tools    # the benchmark
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
