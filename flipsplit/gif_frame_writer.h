// GIF87a writer for flipsplit's frames: colour values are mapped back to a 256-entry
// palette and LZW-coded at 8 bits per pixel. No local colour table, no interlacing, no
// extensions; an empty image is refused.
#pragma once
#include <cstdint>
#include <cstdio>

// Colour values are red * 65536 + green * 256 + blue.

// Writes a complete GIF file of width x height pixels (row by row, top row first) with
// palette as its global colour table to file, which is open for binary writing at its
// start; the caller closes it. Prints nothing. Returns false when the image is empty
// (nothing is written) or a write kept failing (the file ends where the writing stopped).
bool WriteGifFrame(std::FILE* file, const uint32_t* pixels, uint16_t width, uint16_t height,
                   const uint32_t palette[256]);

// The first entry equal to value; failing that, the lowest entry within the smallest
// distance reached (distances 0 and 1 counting alike); index 0 when none lies within 254.
int NearestPaletteIndex(uint32_t value, const uint32_t* palette, int count);

// Mean absolute difference of the red, green and blue components, rounded down (0..255).
int ColourDistance(uint32_t a, uint32_t b);
