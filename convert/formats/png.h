// PNG files through libpng. Read: every colour type, bit depth and interlace. Palette
// images keep their indexes (2 bits become 4), grey images their levels with a grey ramp
// (2 bits become 4 with level v at index 5v, 16 bits keep the top byte), grey with alpha
// is grey, true colour becomes 24 bits; alpha and transparency are dropped, gamma and
// other ancillary chunks ignored. Rows stream into the work file; an interlaced file is
// assembled there pass by pass. The writer is png_writer.h.
#pragma once
#include <cstdint>

// What the header step found for the image step.
struct PngFacts {
  int32_t start;  // position of the signature in the input file
};

void ReadPngHeader(PngFacts& facts);
void ReadPngImage(const PngFacts& facts);
