// IFF pictures: FORM ILBM (planar, format LBM) and FORM "PBM " (one byte per pixel), and
// for reading FORM RGB8 (runs of 24-bit colours). LBM and PBM share the readers and the
// header writer.
#pragma once
#include <cstdint>

// What a header step found for its image step.
struct IffFacts {
  // The reader's.
  bool planar;         // ILBM; otherwise PBM or RGB8
  bool colourRecords;  // RGB8: runs of red, green, blue records
  bool maskPlane;
  uint8_t compression;
  uint8_t pixels;   // an ILBM's PlanarPixels: indexes, hold-and-modify or deep colour
  int16_t planes;   // BMHD planes, the mask plane not counted
  int16_t colours;  // palette entries an index may take
  int32_t bodyOffset;
  int32_t bodySize;
  // The writer's: the running FORM size, from WriteLbmHeader to the end of the image writer.
  int64_t formSize;
};

// Finds the BMHD, BODY and (when there is one) CMAP and CAMG chunks of the file on
// sourceHandle (at its start) and fills the image facts and inputPalette: 1 to 8 planes
// (a CMAP's colours, else a grey ramp; Extra-Half-Brite's upper 32); hold-and-modify of
// 5 to 8 planes, deep colour of 9 to 48 planes and grey of 9 to 16 as 24 bits. "Error in Input File" for a damaged file,
// "Unsupported Input Bit Depth" for planes no pass here reads.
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
