#!/usr/bin/env bash
# Installs, with apt-get, what this machine lacks for:
#   build  building the programs and running them (scripts/demo.sh);
#   test   the build, and everything the tests, the install and package checks, the
#          fuzzing and the benchmark use (scripts/test.sh);
# (default: test).
set -euo pipefail
what=${1:-test}
build=(
  build-essential cmake pkg-config       # the build
  libpng-dev libjpeg62-turbo-dev         # the PNG and JPEG codecs
  zlib1g-dev                             # the PNG writer's deflate
  libtiff-dev                            # the TIFF reader
  libsdl2-dev                            # the interactive window
  python3                                # the demo's sample picture
)
test=(
  libgtest-dev googletest                # unit tests
  imagemagick graphicsmagick netpbm libtiff-tools giflib-tools python3-pil pngcheck  # oracles
  xvfb xdotool                           # the window tests
  clang libclang-rt-14-dev               # fuzzing and sanitizers
  clang-format                           # the format check
  dpkg-dev groff-base man-db             # the package and the manual pages
  hyperfine time strace libvips-tools    # the benchmark
)
case $what in
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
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
