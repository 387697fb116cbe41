// Targa files: read colour-mapped (15/16/24/32-bit map entries), true-colour (16, 24, 32
// bits, turned into 24) and grey images (8 bits, or grey and alpha read as grey), stored
// or run-length coded, in every origin. Written uncompressed at 8 bits (colour-mapped) and
// 24 bits.
#pragma once
#include <cstdint>

// What the header step found for the image step.
struct TgaFacts {
  uint8_t imageType;
  uint8_t depth;  // as stored, 15 already taken as 16
  bool topFirst;
  bool rightToLeft;
};

void ReadTgaHeader(TgaFacts& tga);
void ReadTgaImage(const TgaFacts& tga);
void WriteTgaHeader();
void WriteTgaImage();

// Widens a row of width 16-bit pixels (little-endian x1r5g5b5) in place to red, green,
// blue bytes; row must hold 3 * width bytes.
void ExpandTga16Row(uint8_t* row, int32_t width);
