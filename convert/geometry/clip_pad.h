// Clip and pad: one rectangle (the four clip texts) either cuts a part out of the image or
// places the image on a larger canvas of zeros; which of the two is decided by the sizes.
#pragma once
#include <cstdint>

// Runs on every conversion; with all four fields 0 (or a clip that does not lie inside the
// image) it changes nothing and writes no work file.
void ClipPad();

// Places the image with its top-left corner at (x, y) on a w x h canvas of zero bytes
// (index 0, or black). Whatever falls outside the canvas is cut off, on every side, so
// negative offsets cut the image at the left or top. A canvas without area is no request.
void PadImage(int16_t x, int16_t y, int16_t w, int16_t h);
