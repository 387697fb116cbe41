// Targa files: read uncompressed colour-mapped (15/16/24-bit map entries), true-colour
// (16, 24, 32 bits, turned into 24) and grey images, bottom-left or top-left origin;
// run-length types, right-to-left rows and unnamed types are refused.
// Written uncompressed, bottom row first: 8 bits with a 24-bit colour map, or 24 bits.
#include "formats/tga.h"

#include <cstdlib>
#include <cstring>

#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// The 18-byte header (little-endian words):
//   0  1  ID length: bytes of image ID after the header
//   1  1  colour map type: 0 none, 1 present
//   2  1  image type: 1 colour-mapped, 2 true-colour, 3 grey; 9, 10, 11 run-length
//   3  2  first colour map entry: the index of the map's first stored entry
//   5  2  colour map length
//   7  1  colour map entry size in bits: 15, 16 or 24
//   8  4  x and y origin (ignored)
//  12  2  width
//  14  2  height
//  16  1  pixel depth
//  17  1  image descriptor: bit 5 top-left origin, bit 4 right-to-left
const int kHeaderBytes = 18;
const int kIdLength = 0, kMapType = 1, kImageType = 2, kMapFirst = 3, kMapLength = 5, kMapEntryBits = 7;
const int kWidth = 12, kHeight = 14, kDepth = 16, kDescriptor = 17;
const uint8_t kTopLeftOrigin = 0x20;
const uint8_t kRightToLeft = 0x10;

const int kColourMapped = 1, kTrueColour = 2, kGrey = 3;
const int kColourMappedRle = 9, kTrueColourRle = 10, kGreyRle = 11;

// A 5-bit-per-component word to 8-bit red, green, blue.
void Expand16(uint32_t w, uint8_t* rgb) {
  rgb[0] = static_cast<uint8_t>(((w >> 10) & 31) << 3);
  rgb[1] = static_cast<uint8_t>(((w >> 5) & 31) << 3);
  rgb[2] = static_cast<uint8_t>((w & 31) << 3);
}

void SwapRedBlue(uint8_t* row, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    uint8_t t = row[3 * i];
    row[3 * i] = row[3 * i + 2];
    row[3 * i + 2] = t;
  }
}

// Blue, green, red, attribute to red, green, blue, in place from the left.
void Pack32(uint8_t* row, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    const uint8_t b = row[4 * i], g = row[4 * i + 1], r = row[4 * i + 2];
    row[3 * i] = r;
    row[3 * i + 1] = g;
    row[3 * i + 2] = b;
  }
}

// Whether the stored depth belongs to the image type.
bool DepthFitsType(int type, int depth) {
  if (type == kTrueColour || type == kTrueColourRle) return depth == 16 || depth == 24 || depth == 32;
  return depth <= 8;
}

}  // namespace

void ExpandTga16Row(uint8_t* row, int32_t width) {
  // From the last pixel back, so no pixel is overwritten before it is read.
  for (int32_t i = width - 1; i >= 0; --i) Expand16(row[2 * i] | row[2 * i + 1] << 8, row + 3 * i);
}

// Depths the pipeline's depth check lets through.
static bool DepthPasses(int depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

void ReadTgaHeader(TgaFacts& tga) {
  ImageInfo& image = job.image;
  const int16_t handle = job.files.sourceHandle;
  uint8_t h[kHeaderBytes];
  if (!ReadFully(handle, h, kHeaderBytes)) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  const int32_t width = GetLe16(h + kWidth);
  const int32_t height = GetLe16(h + kHeight);
  tga.imageType = h[kImageType];
  tga.depth = static_cast<uint8_t>(h[kDepth] == 15 ? 16 : h[kDepth]);
  tga.topFirst = (h[kDescriptor] & kTopLeftOrigin) != 0;
  image.bitsPerPixel = tga.depth;
  const int type = tga.imageType;
  const bool runLength = type == kColourMappedRle || type == kTrueColourRle || type == kGreyRle;
  // A run-length file is refused for its compression whatever else it holds: when its
  // header would not pass (or its depth would not), at once; otherwise when the image is
  // read, as for any run-length file.
  auto refuse = [runLength]() { ShowMessage(runLength ? kTgaCompressionNotSupported : kErrorInInputFile); };
  const bool named = type == kColourMapped || type == kTrueColour || type == kGrey || runLength;
  const bool mapped = type == kColourMapped || type == kColourMappedRle;
  if (width < 1 || width > 32767 || height < 1 || height > 32767 || !named || (h[kDescriptor] & kRightToLeft) ||
      !DepthFitsType(type, tga.depth) || h[kMapType] > 1 || (mapped && h[kMapType] != 1) ||
      (runLength && !DepthPasses(tga.depth))) {
    refuse();
    return;
  }
  image.width = static_cast<int16_t>(width);
  image.height = static_cast<int16_t>(height);
  const int32_t rowBytes = PackedRowBytes(width, tga.depth);
  if (!RowBytesFit(rowBytes) || !RowBytesFit(tga.depth == 16 ? 3 * width : rowBytes)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);
  image.paletteSource = (type == kGrey || type == kGreyRle) ? kPaletteGrayRamp : kPaletteFromFile;

  if (FileSeek(handle, h[kIdLength], kSeekCurrent) < 0) {
    refuse();
    return;
  }
  if (h[kMapType] == 0) return;
  const int32_t first = GetLe16(h + kMapFirst);
  const int32_t length = GetLe16(h + kMapLength);
  const int entryBits = h[kMapEntryBits];
  if (length > kPaletteEntries || (entryBits != 15 && entryBits != 16 && entryBits != 24)) {
    refuse();
    return;
  }
  uint8_t map[3 * kPaletteEntries];
  const int32_t entryBytes = entryBits == 24 ? 3 : 2;
  if (!ReadFully(handle, map, length * entryBytes)) {
    refuse();
    return;
  }
  // Entry i of the map is palette entry first + i; those past the 256 a pixel can name
  // are read and dropped.
  for (int32_t i = 0; i < length && first + i < kPaletteEntries; ++i) {
    uint8_t* entry = image.inputPalette[first + i];
    if (entryBytes == 2) {
      Expand16(map[2 * i] | map[2 * i + 1] << 8, entry);
    } else {
      entry[0] = map[3 * i + 2];
      entry[1] = map[3 * i + 1];
      entry[2] = map[3 * i];
    }
  }
}

void ReadTgaImage(const TgaFacts& tga) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  if (tga.imageType == kColourMappedRle || tga.imageType == kTrueColourRle || tga.imageType == kGreyRle) {
    ShowMessage(kTgaCompressionNotSupported);
    return;
  }
  const int32_t width = image.width;
  const int32_t height = image.height;
  const int32_t rowBytes = image.rowBytes;
  const int32_t first = FileTell(f.sourceHandle);  // the first stored row
  if (first < 0 || static_cast<int64_t>(height) * rowBytes > static_cast<int64_t>(FileLength(f.sourceHandle)) - first) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  const bool widened = tga.depth == 16 || tga.depth == 32;
  const int32_t outBytes = widened ? 3 * width : rowBytes;
  uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes > 3 * width ? rowBytes : 3 * width));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  for (int32_t r = 0; r < height && !job.failed; ++r) {
    // Bottom-left origin files hold the bottom row first; the raster starts with the top.
    if (!tga.topFirst && FileSeek(f.sourceHandle, first + (height - 1 - r) * rowBytes, kSeekSet) < 0) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    if (!ReadFully(f.sourceHandle, row, rowBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    if (tga.depth == 24)
      SwapRedBlue(row, width);
    else if (tga.depth == 32)
      Pack32(row, width);
    else if (tga.depth == 16)
      ExpandTga16Row(row, width);
    if (!CheckedWrite(f.workHandle, row, outBytes)) break;
    ShowProgress(PercentOf(r + 1, height));
  }
  free(row);
  HandOverWorkFile();
  if (widened) {
    image.bitsPerPixel = 24;
    image.rowBytes = static_cast<int16_t>(outBytes);
  }
}

void WriteTgaHeader() {
  ImageInfo& image = job.image;
  const int32_t bits = image.bitsPerPixel;
  const bool mapped = bits <= 8;
  const int32_t outRowBytes = PackedRowBytes(image.width, bits);
  if (!RowBytesFit(outRowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outRowBytes);

  uint8_t h[kHeaderBytes] = {};
  h[kMapType] = mapped ? 1 : 0;
  h[kImageType] = mapped ? kColourMapped : kTrueColour;
  PutLe16(h + kMapLength, mapped ? 1 << bits : 0);
  h[kMapEntryBits] = 24;
  PutLe16(h + kWidth, image.width);
  PutLe16(h + kHeight, image.height);
  h[kDepth] = static_cast<uint8_t>(bits);
  h[kDescriptor] = 0;  // bottom-left origin, no attribute bits
  if (!CheckedWrite(job.files.outputHandle, h, kHeaderBytes) || !mapped) return;

  uint8_t map[3 * kPaletteEntries];
  const int32_t entries = 1 << bits;
  for (int32_t i = 0; i < entries; ++i) {
    map[3 * i] = image.outputPalette[i][2];
    map[3 * i + 1] = image.outputPalette[i][1];
    map[3 * i + 2] = image.outputPalette[i][0];
  }
  CheckedWrite(job.files.outputHandle, map, 3 * entries);
}

void WriteTgaImage() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t height = image.height;
  const int32_t rowBytes = image.rowBytes;
  const int32_t outRowBytes = image.outRowBytes;
  uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes > outRowBytes ? rowBytes : outRowBytes));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  const int32_t first = FileTell(f.sourceHandle);
  for (int32_t r = 0; r < height && !job.failed; ++r) {
    if (FileSeek(f.sourceHandle, first + (height - 1 - r) * rowBytes, kSeekSet) < 0 ||
        !ReadFully(f.sourceHandle, row, rowBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    if (image.bitsPerPixel == 24) SwapRedBlue(row, image.width);
    if (!CheckedWrite(f.outputHandle, row, outRowBytes)) break;
    ShowProgress(PercentOf(r + 1, height));
  }
  free(row);
}
