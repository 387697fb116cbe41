// The geometry stages work on whole bytes per pixel. This widens a 1- or 4-bit raster to
// 8 bits through the colour stage before clip/pad, resize, rotation and left-right mirroring.
#pragma once

// For a 1- or 4-bit raster: runs the colour stage to 8 bits with the image's own palette
// and no dithering, which copies every index as it is; afterwards inputPalette is the
// palette the indexes refer to, and a 4-bit image sets expandedFrom16 (the final colour
// stage then packs the 16 indexes back for a 4-bit output with the original palette). outputBits, paletteKind and dither are left as they were.
// Other depths are left alone. True when the raster now has whole bytes per pixel and the
// run has not failed; false means the calling stage stops.
bool WidenToWholeBytes();
