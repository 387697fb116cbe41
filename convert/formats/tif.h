// TIFF files: read uncompressed, chunky, stripped images of the first directory in either
// byte order (1, 4, 8 bits grey or palette; 8-8-8 red-green-blue), straight from the file
// when the strips follow each other, otherwise copied strip by strip into a work file;
// compressed files and other layouts are refused. Written as one strip.
#pragma once
#include <cstdint>

// One 12-byte directory entry in the machine's order. value is the first SHORT of the
// value field for a SHORT with count 1 or 2, otherwise the field as one LONG; raw keeps
// the four bytes of the field as stored.
struct TifEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
  uint8_t raw[4];
};
TifEntry DecodeTifEntry(const uint8_t* bytes, bool bigEndian);

// What the header step found for the image step.
struct TifFacts {
  bool bigEndian;
  int32_t stripOffset;    // of the first strip
  bool oneBlock;          // the strips follow each other without gaps
  TifEntry offsets;       // StripOffsets, for copying strips that do not
  uint32_t strips;        // strips that hold the image's rows
  uint32_t rowsPerStrip;  // rows of every strip but the last
};

void ReadTifHeader(TifFacts& tif);
void ReadTifImage(const TifFacts& tif);
void WriteTifHeader();
void WriteTifImage();
