// The GIF codec: the reader takes the first image of a GIF87a or GIF89a file into the
// first work file; the writer writes the last work file as a GIF87a file.
#pragma once
#include <cstdint>

// What the header step found for the image step.
struct GifFacts {
  int16_t minimumCodeSize;  // the LZW minimum code size byte, 2 to 11
  int16_t colours;          // entries of the colour table; a larger index is a damaged file
  bool interlaced;
};

// Reads the file up to the LZW minimum code size byte of the first image; sets width and
// height (the image's own, wherever the image lies on the logical screen), bitsPerPixel
// (the bits of the image's colour table), rowBytes, inputPalette (as far as the file has
// a table) and paletteSource.
void ReadGifHeader(GifFacts& facts);
// Decodes the image data into a work file (repacked to 1 or 4 bits, interlaced rows put
// in order) and makes it the source.
void ReadGifImage(const GifFacts& facts);
// Writes everything from the signature to the minimum code size byte.
void WriteGifHeader();
// Encodes the raster on sourceHandle and ends the file.
void WriteGifImage();

// Constants of the format, shared by the reader and the writer.
const uint8_t kGifExtensionIntroducer = 0x21;  // '!'
const uint8_t kGifImageSeparator = 0x2C;       // ','
const uint8_t kGifTrailer = 0x3B;              // ';'
const int32_t kGifMaxCodeWidth = 12;           // LZW codes are at most 12 bits wide
const int32_t kGifTableSize = 4096;            // so there are at most 4096 codes
const int32_t kGifMaxSubBlock = 255;           // data bytes in one sub-block
const uint8_t kGifGlobalTableFlag = 0x80;      // screen descriptor, and local table flag
const uint8_t kGifInterlacedFlag = 0x40;       // image descriptor

// The four passes in which an interlaced image stores its rows: first row, step.
struct GifInterlacePass {
  int16_t first;
  int16_t step;
};
const GifInterlacePass kGifInterlacePasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
