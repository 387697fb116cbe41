// The optimised palette of a 24-bit raster being reduced to 8 bits: black, the 254 most
// frequent 12-bit colours of the image, white.
#pragma once

#include "job/job.h"

// Counts the colours of the raster at sourceHandle (leaving it where the raster began)
// and fills palette. On failure (memory, read error, an abort) a message has been shown,
// failed is set and palette is not filled.
void OptimizePalette(Palette& palette);
