// IFF pictures: FORM ILBM (planar, format LBM) and FORM "PBM " (one byte per pixel).
// LBM and PBM share the readers and the header writer.
#pragma once
#include <cstdint>

// What a header step found for its image step.
struct IffFacts {
  // The reader's.
  bool planar;  // ILBM; otherwise PBM
  bool maskPlane;
  uint8_t compression;
  int32_t bodyOffset;
  int32_t bodySize;
  // The writer's: the running FORM size, from WriteLbmHeader to the end of the image writer.
  int64_t formSize;
};

// Finds the BMHD, CMAP and BODY chunks of the file on sourceHandle (at its start) and
// fills the image facts and inputPalette; "Error in Input File" for anything else.
void ReadLbmHeader(IffFacts& facts);
// Turns the BODY into the first raster: decompresses a ByteRun1 body into a work file and
// deplanarizes ILBM rows. A stored PBM body stays on the input file as the source.
void ReadLbmImage(const IffFacts& facts);

// FORM, BMHD and CMAP for the raster on sourceHandle, to outputHandle.
void WriteLbmHeader(IffFacts& facts);
// The BODY of an ILBM: planes of each row ByteRun1-coded line by line; fills both sizes.
void WriteLbmImage(IffFacts& facts);
// The BODY of a PBM: stored rows padded to an even width; fills the FORM size.
void WritePbmImage(IffFacts& facts);

// ByteRun1 coding of one line of n bytes into code (room for 2 * n bytes); returns the
// number of code bytes. Repeat runs start at three equal bytes; -128 is never written.
int32_t PackByteRun1(const uint8_t* line, int32_t n, uint8_t* code);
