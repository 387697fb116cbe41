// Windows and OS/2 bitmap files of every header version: the header reader, the body
// reader (stored rows bottom-up or top-down, RLE8, RLE4 with deltas) and the writer of
// uncompressed Windows bitmaps.
#pragma once
#include <cstdint>

// Reads the headers and the palette from sourceHandle, positioned at the start of the
// file: width, height, bitsPerPixel, rowBytes (the stored row, padded to 4 bytes),
// paletteSource and inputPalette. A bad or truncated header says "Error in Input File";
// a row too long for the 16-bit row arithmetic says "Image Too Wide to Convert".
void ReadBmpHeader();
// Decodes the pixel data into a work file of rows top row first and makes it the
// source. Run-length files become 8 bits, one index per byte, rowBytes = width; 16- and
// 32-bit files become 24 bits, rowBytes = 3 x width; 2-bit files are held at 4 bits. Bit
// masks that are empty, overlap or have gaps say "Error in Input File" (already in
// ReadBmpHeader), and so do indexes beyond the colours the palette holds.
void ReadBmpImage();
// Writes the 54 header bytes and the palette (outputPalette) to outputHandle; sets
// outRowBytes to the stored row length.
void WriteBmpHeader();
// Writes the rows of sourceHandle bottom row first, each padded to 4 bytes.
void WriteBmpImage();
