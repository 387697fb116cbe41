#!/usr/bin/env bash
# Installs what building and running needs and is missing, builds the programs (without
# the tests, whose tools scripts/test.sh installs), and runs the main job: a generated
# 24-bit picture converted to an 8-bit BMP with the optimised palette.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh build -DIMAGETOOLS_TESTS=OFF
mkdir -p demo
/usr/bin/python3 scripts/make-sample.py demo/sample.bmp
cd demo
rm -f SAMPLE8.BMP
../build/convert sample.bmp sample8.bmp bits 8 palette optimize </dev/null
echo "Wrote $(pwd)/SAMPLE8.BMP"
