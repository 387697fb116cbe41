// Rows of palette indexes between their packed forms and one index a byte, and the depth a
// raster holds a file's depth at. Shared by the readers of every indexed format.
#pragma once
#include <cstdint>

// The raster depth that holds pixels stored at bits per pixel: 2 and 3 bits are held as 4,
// 5 to 7 as 8; every other depth as it is.
int16_t HeldBits(int32_t storedBits);

// width indexes of bits (1 to 8) each, packed from the most significant bit of each byte
// (so the leftmost pixel is in the high bits), to one index a byte.
void UnpackIndexes(const uint8_t* packed, int32_t width, int32_t bits, uint8_t* indexes);
// width indexes, one a byte, to a raster row of 1, 4 or 8 bits a pixel; the bits past the
// last pixel of the row's last byte are 0. Indexes are cut to the depth. row may be the
// indexes' own buffer: each byte is written after the pixels it holds are read.
void PackIndexes(const uint8_t* indexes, int32_t width, int32_t bits, uint8_t* row);
