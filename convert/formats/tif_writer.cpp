// TIFF files written little-endian as one uncompressed strip: 1 bit grey (or with a
// 2-entry colour map when the two colours are not black then white), 4 and 8 bits with a
// colour map, 24 bits red-green-blue.
#include "formats/tif.h"

#include <cstdlib>
#include <cstring>

#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// File header: 0 "II", 2 the number 42, 4 offset of the first directory (8).
// Directory: entry count (16 bits), entries of 12 bytes, next directory offset (32 bits).
// Entry: 0 tag, 2 type, 4 count, 8 value, or the offset of the values when they need
// more than four bytes.
const int kFileHeaderBytes = 8;
const int kEntryBytes = 12;
const uint16_t kTypeShort = 3;
const uint16_t kTypeLong = 4;

const uint16_t kNewSubfileType = 254;
const uint16_t kImageWidth = 256;
const uint16_t kImageLength = 257;
const uint16_t kBitsPerSample = 258;
const uint16_t kCompression = 259;
const uint16_t kPhotometric = 262;
const uint16_t kStripOffsets = 273;
const uint16_t kSamplesPerPixel = 277;
const uint16_t kStripByteCounts = 279;
const uint16_t kColorMap = 320;

const int kMinIsBlack = 1, kRgb = 2, kPaletteColour = 3;

}  // namespace

void WriteTifHeader() {
  ImageInfo& image = job.image;
  const int32_t bits = image.bitsPerPixel;
  const int32_t outRowBytes = PackedRowBytes(image.width, bits);
  if (!RowBytesFit(outRowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outRowBytes);
  // Two colours other than black then white keep them in a 2-entry colour map.
  const Palette& palette = image.outputPalette;
  const bool blackThenWhite = palette[0][0] == 0 && palette[0][1] == 0 && palette[0][2] == 0 && palette[1][0] == 255 &&
                              palette[1][1] == 255 && palette[1][2] == 255;
  const bool mapped = bits == 4 || bits == 8 || (bits == 1 && !blackThenWhite);
  const uint32_t entries = mapped ? 10 : 9;
  const uint32_t extra = 14 + kEntryBytes * entries;  // D: after the directory and its end mark
  const uint32_t extraBytes = bits == 24 ? 6 : mapped ? 6u << bits : 0;
  uint32_t photometric = kPaletteColour;
  if (bits > 8)
    photometric = kRgb;
  else if (bits == 1 && blackThenWhite)
    photometric = kMinIsBlack;
  else if (bits != 1 && image.paletteSource != kPaletteFromFile)
    photometric = kMinIsBlack;

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } const list[] = {
      {kNewSubfileType, kTypeLong, 1, 0},
      {kImageWidth, kTypeShort, 1, static_cast<uint32_t>(image.width)},
      {kImageLength, kTypeShort, 1, static_cast<uint32_t>(image.height)},
      {kBitsPerSample, kTypeShort, bits == 24 ? 3u : 1u, bits == 24 ? extra : static_cast<uint32_t>(bits)},
      {kCompression, kTypeShort, 1, 1},
      {kPhotometric, kTypeShort, 1, photometric},
      {kStripOffsets, kTypeLong, 1, extra + extraBytes},
      {kSamplesPerPixel, kTypeShort, 1, bits > 8 ? 3u : 1u},
      {kStripByteCounts, kTypeLong, 1, static_cast<uint32_t>(outRowBytes) * static_cast<uint32_t>(image.height)},
      {kColorMap, kTypeShort, 3u << bits, extra},  // only with a colour map
  };

  uint8_t out[14 + kEntryBytes * 10 + 6 * kPaletteEntries] = {};
  memcpy(out, "II", 2);
  PutLe16(out + 2, 42);
  PutLe32(out + 4, kFileHeaderBytes);
  PutLe16(out + 8, entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t* p = out + 10 + kEntryBytes * i;
    PutLe16(p, list[i].tag);
    PutLe16(p + 2, list[i].type);
    PutLe32(p + 4, list[i].count);
    PutLe32(p + 8, list[i].value);  // a SHORT sits in the first two bytes
  }
  // The directory's end mark (no next directory) is already 0.
  uint8_t* data = out + extra;
  if (bits == 24) {
    for (int i = 0; i < 3; ++i) PutLe16(data + 2 * i, static_cast<uint32_t>(bits / 3));
  } else if (mapped) {
    const int32_t n = 1 << bits;
    for (int c = 0; c < 3; ++c)
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t v = image.outputPalette[i][c];  // v * 257: the byte twice
        data[2 * (c * n + i)] = v;
        data[2 * (c * n + i) + 1] = v;
      }
  }
  CheckedWrite(job.files.outputHandle, out, extra + extraBytes);
}

void WriteTifImage() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t rowBytes = image.rowBytes;
  const int32_t outRowBytes = image.outRowBytes;
  const int32_t height = image.height;
  // Several rows per read and write; each row is cut to its written length in place.
  int32_t rowsPerBlock = rowBytes > 0 ? kMaxRowBytes / rowBytes : 1;
  if (rowsPerBlock < 1) rowsPerBlock = 1;
  if (rowsPerBlock > height) rowsPerBlock = height;
  const int32_t widest = rowBytes > outRowBytes ? rowBytes : outRowBytes;
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(rowsPerBlock) * widest + 1));
  if (!block) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  for (int32_t r = 0; r < height && !job.failed;) {
    const int32_t rows = height - r < rowsPerBlock ? height - r : rowsPerBlock;
    if (!ReadFully(f.sourceHandle, block, rows * rowBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    if (outRowBytes < rowBytes)
      for (int32_t k = 1; k < rows; ++k) memmove(block + k * outRowBytes, block + k * rowBytes, outRowBytes);
    else if (outRowBytes > rowBytes)
      for (int32_t k = rows - 1; k >= 0; --k) {
        memmove(block + k * outRowBytes, block + k * rowBytes, rowBytes);
        memset(block + k * outRowBytes + rowBytes, 0, outRowBytes - rowBytes);
      }
    if (!CheckedWrite(f.outputHandle, block, rows * outRowBytes)) break;
    r += rows;
    ShowProgress(PercentOf(r, height));
  }
  free(block);
}
