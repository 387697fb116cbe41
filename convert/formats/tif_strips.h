// Large chunky TIFF strips decoded as a stream from the source file, a row at a time, so
// that no strip is ever held whole: uncompressed, PackBits, LZW (codes from the most
// significant bit) and Deflate, with the horizontal predictor of 8- and 16-bit samples.
// Each row comes out as libtiff's TIFFReadScanline gives it: 16-bit samples in the
// machine's order, narrower ones packed as stored.
#pragma once
#include <cstdint>

// How the strips of a file are coded.
struct StripCoding {
  uint16_t compression;  // the Compression tag
  uint16_t predictor;    // 1 none, 2 horizontal differencing
  uint16_t bits;         // a sample: 1..8 or 16
  uint16_t samples;      // a pixel, all in the one plane
  bool swapped;          // the file's byte order is not the machine's
};

struct StripStream;

// Whether this decoder reads strips of that coding.
bool StripCodingStreams(const StripCoding& coding);

// Starts reading the strip of `bytes` stored bytes at `offset` of the file `handle`, or
// null when memory is short. *oldLzw is set (and null returned) for an LZW strip of the
// old codes from the least significant bit, which this decoder leaves to libtiff.
StripStream* OpenStripStream(int16_t handle, const StripCoding& coding, int64_t offset, int64_t bytes, bool* oldLzw);

// The strip's next row of `rowBytes` bytes into `row`; false when the data is damaged,
// cut short or cannot be read.
bool ReadStripRow(StripStream* stream, uint8_t* row, int32_t rowBytes);

void CloseStripStream(StripStream* stream);
