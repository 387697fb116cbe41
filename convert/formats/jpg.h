// JPEG files through libjpeg. Read: baseline, extended and progressive files; grey
// becomes 8 bits with a grey ramp, YCbCr and RGB 24 bits; CMYK and YCCK are refused with
// "Unsupported Input Bit Depth". A library warning (premature end, corrupt data) counts
// as a bad file. The orientation tag is not applied. Written baseline at quality 90 with
// 4:2:0 chroma and the standard Huffman tables: a picture of 8 bits whose palette is the
// grey ramp as one grey component, everything else as RGB through the output palette.
#pragma once
#include <cstdint>

// What a header step found for its image step.
struct JpgFacts {
  int32_t start;   // the reader's: position of the file's first byte
  bool writeGrey;  // the writer's: the output is one grey component
};

void ReadJpgHeader(JpgFacts& facts);
void ReadJpgImage(const JpgFacts& facts);
// Checks the row and sets its length; the whole file is written by WriteJpgImage.
void WriteJpgHeader(JpgFacts& facts);
void WriteJpgImage(const JpgFacts& facts);
