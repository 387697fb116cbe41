#!/usr/bin/env bash
# Regenerates docs/screenshot.png: the main screen after the headless test has clicked a
# conversion through it, saved from the framebuffer and turned into a PNG by ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DIMAGETOOLS_TESTS=ON
picture="$(pwd)/build/main-screen.ppm"
rm -f "$picture"
MAIN_SCREEN_PICTURE="$picture" build/tests/unit_tests --gtest_filter=Screen.ClickedThroughAConversionToGif >/dev/null
mkdir -p docs
/usr/bin/convert "$picture" docs/screenshot.png
echo "Wrote $(pwd)/docs/screenshot.png"
