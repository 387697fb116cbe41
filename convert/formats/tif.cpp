// TIFF files: read the first directory of "II" and "MM" files that are uncompressed,
// chunky, in normal bit order and stored in strips: 1, 4 or 8 bits of grey or palette,
// or 8-8-8 red-green-blue. Strips that follow each other without a gap are the raster,
// read in place; others (padded, gapped, out of order) are copied into a work file in
// order. Refused: compression, tiles, separate planes, reversed bits, other sample layouts.
// Written little-endian, one strip: 1 bit grey, 4 and 8 bits with a colour map, 24 bits RGB.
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

// File header: 0 "II" or "MM", 2 the number 42, 4 offset of the first directory.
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
const uint16_t kFillOrder = 266;
const uint16_t kStripOffsets = 273;
const uint16_t kSamplesPerPixel = 277;
const uint16_t kRowsPerStrip = 278;
const uint16_t kStripByteCounts = 279;
const uint16_t kPlanarConfiguration = 284;
const uint16_t kColorMap = 320;
const uint16_t kTileWidth = 322;  // 322..325: a tiled image, whose blocks are not rows
const uint16_t kTileByteCounts = 325;

const int kMinIsWhite = 0, kMinIsBlack = 1, kRgb = 2, kPaletteColour = 3;

const uint32_t kStripChunk = 256;  // strip table elements compared at a time

uint32_t Get16(const uint8_t* p, bool big) { return big ? GetBe16(p) : GetLe16(p); }
uint32_t Get32(const uint8_t* p, bool big) { return big ? GetBe32(p) : GetLe32(p); }

// Elements first .. first + n - 1 (n at most kStripChunk) of a SHORT or LONG array,
// from the value field itself when the whole array fits there. False for another type,
// elements past the count, or a short read.
bool ReadElements(const TifEntry& e, bool bigEndian, uint32_t first, uint32_t n, uint32_t* out) {
  const int16_t handle = job.files.sourceHandle;
  const uint32_t size = e.type == kTypeShort ? 2 : e.type == kTypeLong ? 4 : 0;
  if (size == 0 || n > kStripChunk || first > e.count || n > e.count - first) return false;
  uint8_t bytes[4 * kStripChunk];
  if (static_cast<uint64_t>(e.count) * size <= 4) {
    memcpy(bytes, e.raw + first * size, n * size);
  } else {
    const uint64_t at = Get32(e.raw, bigEndian) + static_cast<uint64_t>(first) * size;
    if (at > INT32_MAX || FileSeek(handle, static_cast<int32_t>(at), kSeekSet) < 0 ||
        !ReadFully(handle, bytes, n * size))
      return false;
  }
  for (uint32_t i = 0; i < n; ++i)
    out[i] = size == 2 ? Get16(bytes + 2 * i, bigEndian) : Get32(bytes + 4 * i, bigEndian);
  return true;
}

bool ReadColorMap(const TifEntry& e, bool bigEndian) {
  const uint32_t n = e.count / 3;
  if (e.type != kTypeShort || n == 0 || n > kPaletteEntries) return false;
  uint8_t bytes[6 * kPaletteEntries];
  const uint32_t at = Get32(e.raw, bigEndian);
  if (at > INT32_MAX || FileSeek(job.files.sourceHandle, static_cast<int32_t>(at), kSeekSet) < 0 ||
      !ReadFully(job.files.sourceHandle, bytes, 6 * n))
    return false;
  for (uint32_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)  // red values, then green, then blue; the high byte counts
      job.image.inputPalette[i][c] = static_cast<uint8_t>(Get16(bytes + 2 * (c * n + i), bigEndian) >> 8);
  return true;
}

// Every strip holds RowsPerStrip rows (the last one the rest) at its own offset, inside
// the file; a byte count, where there is one, must cover the strip's rows. Notes the first
// offset and whether the strips are one block. False for a layout that does not hold the
// image.
bool CheckStrips(TifFacts& tif, const TifEntry& offsets, const TifEntry* counts, int32_t rowBytes, int32_t height,
                 int64_t fileLength) {
  const uint32_t perStrip = tif.rowsPerStrip < static_cast<uint32_t>(height) ? tif.rowsPerStrip : height;
  if (perStrip == 0) return false;
  tif.strips = (static_cast<uint32_t>(height) + perStrip - 1) / perStrip;
  tif.rowsPerStrip = perStrip;
  if (offsets.count < tif.strips || (counts && counts->count < tif.strips)) return false;
  tif.oneBlock = true;
  uint32_t at[kStripChunk], size[kStripChunk];
  int64_t next = 0;
  for (uint32_t i = 0; i < tif.strips; i += kStripChunk) {
    const uint32_t n = tif.strips - i < kStripChunk ? tif.strips - i : kStripChunk;
    if (!ReadElements(offsets, tif.bigEndian, i, n, at) ||
        (counts && !ReadElements(*counts, tif.bigEndian, i, n, size)))
      return false;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t strip = i + k;
      const uint32_t rows = strip + 1 < tif.strips ? perStrip : height - strip * perStrip;
      const int64_t bytes = static_cast<int64_t>(rows) * rowBytes;
      if (at[k] == 0 || at[k] + bytes > fileLength || (counts && size[k] < bytes)) return false;
      if (strip == 0)
        tif.stripOffset = static_cast<int32_t>(at[k]);
      else if (at[k] != next)
        tif.oneBlock = false;
      next = at[k] + bytes;
    }
  }
  tif.offsets = offsets;
  return true;
}

// Copies the strips, each from its own offset, into a new work file in row order; the
// work file becomes the source.
void CopyStrips(const TifFacts& tif) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t rowBytes = image.rowBytes;
  const int32_t rowsPerBlock = kMaxRowBytes / rowBytes > 0 ? kMaxRowBytes / rowBytes : 1;
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(rowsPerBlock) * rowBytes));
  if (!block) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  int32_t row = 0;
  uint32_t at[kStripChunk];
  for (uint32_t i = 0; i < tif.strips && !job.failed; i += kStripChunk) {
    const uint32_t n = tif.strips - i < kStripChunk ? tif.strips - i : kStripChunk;
    if (!ReadElements(tif.offsets, tif.bigEndian, i, n, at)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    for (uint32_t k = 0; k < n && !job.failed; ++k) {
      const int32_t stripEnd = row + static_cast<int32_t>(tif.rowsPerStrip) < image.height
                                   ? row + static_cast<int32_t>(tif.rowsPerStrip)
                                   : image.height;
      if (FileSeek(f.sourceHandle, static_cast<int32_t>(at[k]), kSeekSet) < 0) {
        ShowMessage(kErrorInInputFile);
        break;
      }
      while (row < stripEnd && !job.failed) {
        const int32_t rows = stripEnd - row < rowsPerBlock ? stripEnd - row : rowsPerBlock;
        if (!ReadFully(f.sourceHandle, block, rows * rowBytes)) {
          ShowMessage(kErrorInInputFile);
          break;
        }
        if (!CheckedWrite(f.workHandle, block, rows * rowBytes)) break;
        row += rows;
        ShowProgress(PercentOf(row, image.height));
      }
    }
  }
  free(block);
  HandOverWorkFile();
}

}  // namespace

TifEntry DecodeTifEntry(const uint8_t* bytes, bool bigEndian) {
  TifEntry e;
  e.tag = static_cast<uint16_t>(Get16(bytes, bigEndian));
  e.type = static_cast<uint16_t>(Get16(bytes + 2, bigEndian));
  e.count = Get32(bytes + 4, bigEndian);
  memcpy(e.raw, bytes + 8, 4);
  e.value = e.type == kTypeShort && e.count <= 2 ? Get16(bytes + 8, bigEndian) : Get32(bytes + 8, bigEndian);
  return e;
}

void ReadTifHeader(TifFacts& tif) {
  ImageInfo& image = job.image;
  const int16_t handle = job.files.sourceHandle;
  image.width = image.height = image.bitsPerPixel = 0;
  tif.stripOffset = 0;
  tif.rowsPerStrip = 0xFFFFFFFF;  // one strip unless the file says otherwise
  uint8_t h[kFileHeaderBytes];
  if (!ReadFully(handle, h, kFileHeaderBytes) || h[0] != h[1] || (h[0] != 'I' && h[0] != 'M')) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  tif.bigEndian = h[0] == 'M';
  const uint32_t directory = Get32(h + 4, tif.bigEndian);
  uint8_t countBytes[2];
  if (Get16(h + 2, tif.bigEndian) != 42 || directory > INT32_MAX - 2 ||
      FileSeek(handle, static_cast<int32_t>(directory), kSeekSet) < 0 || !ReadFully(handle, countBytes, 2)) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  const uint32_t entries = Get16(countBytes, tif.bigEndian);

  uint32_t width = 0, height = 0, samples = 0;
  uint32_t bitsCount = 0, bits[3] = {0, 0, 0};
  int32_t photometric = -1;
  uint32_t planar = 1, fillOrder = 1;
  TifEntry offsets = {}, counts = {};
  bool haveOffsets = false, haveCounts = false, haveMap = false;
  bool bad = false;
  for (uint32_t i = 0; i < entries && !bad; ++i) {
    uint8_t raw[kEntryBytes];
    // Entries are addressed from the directory, so reading at an offset needs no return.
    if (FileSeek(handle, static_cast<int32_t>(directory + 2 + i * kEntryBytes), kSeekSet) < 0 ||
        !ReadFully(handle, raw, kEntryBytes)) {
      bad = true;
      break;
    }
    const TifEntry e = DecodeTifEntry(raw, tif.bigEndian);
    switch (e.tag) {
      // One line a tag.
      // clang-format off
      case kImageWidth: width = e.value; break;
      case kImageLength: height = e.value; break;
      case kBitsPerSample:
        bitsCount = e.count;
        if (e.count == 1) bits[0] = e.value;
        else if (e.count == 3) bad = !ReadElements(e, tif.bigEndian, 0, 3, bits);
        break;
      case kCompression:
        if (e.value != 1) {
          ShowMessage(kTifCompressionNotSupported);
          return;
        }
        break;
      case kPhotometric: photometric = static_cast<int32_t>(e.value); break;
      case kFillOrder: fillOrder = e.value; break;
      case kStripOffsets: offsets = e; haveOffsets = true; break;
      case kSamplesPerPixel: samples = e.value; break;
      case kRowsPerStrip: tif.rowsPerStrip = e.value; break;
      case kStripByteCounts: counts = e; haveCounts = true; break;
      case kPlanarConfiguration: planar = e.value; break;
      // clang-format on
      case kColorMap:
        haveMap = ReadColorMap(e, tif.bigEndian);
        bad = !haveMap;
        break;
      default:
        if (e.tag >= kTileWidth && e.tag <= kTileByteCounts) bad = true;
        break;
    }
  }
  if (samples == 0) samples = bitsCount == 3 ? 3 : 1;
  // 15 bits would pass the depth check as 16, a depth a TGA pixel has, not a grey sample.
  if (!bad && samples == 1 && bitsCount == 1 && bits[0] == 15) {
    image.bitsPerPixel = 15;
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }

  // The sample layouts that already are a work raster.
  uint32_t depth = 0;
  if (samples == 1 && bitsCount == 1 && bits[0] != 16 && bits[0] != 24 && bits[0] != 32) depth = bits[0];
  if (samples == 3 && bitsCount == 3 && bits[0] == 8 && bits[1] == 8 && bits[2] == 8) depth = 24;
  if (samples == 3 && bitsCount == 1 && bits[0] == 8) depth = 24;
  const bool grey = photometric == kMinIsWhite || photometric == kMinIsBlack || photometric == -1;
  const bool photometricFits = samples == 3 ? photometric == kRgb || photometric == -1
                                            : grey || (photometric == kPaletteColour && haveMap);
  if (bad || width == 0 || width > 32767 || height == 0 || height > 32767 || depth == 0 || depth > 32767 ||
      !haveOffsets || (planar == 2 && samples > 1) || fillOrder == 2 || !photometricFits) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  image.width = static_cast<int16_t>(width);
  image.height = static_cast<int16_t>(height);
  image.bitsPerPixel = static_cast<int16_t>(depth);
  image.paletteSource = photometric == kMinIsWhite                      ? kPaletteInvertedGrayRamp
                        : samples == 1 && photometric != kPaletteColour ? kPaletteGrayRamp
                                                                        : kPaletteFromFile;
  const int32_t rowBytes = PackedRowBytes(image.width, image.bitsPerPixel);
  if (!RowBytesFit(rowBytes)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);
  if (rowBytes == 0 ||
      !CheckStrips(tif, offsets, haveCounts ? &counts : nullptr, rowBytes, image.height, FileLength(handle))) {
    ShowMessage(kErrorInInputFile);
    tif.stripOffset = 0;
  }
}

void ReadTifImage(const TifFacts& tif) {
  if (!tif.oneBlock) {
    CopyStrips(tif);
    return;
  }
  // The strips are the raster: the file stays the source, at its first strip.
  if (FileSeek(job.files.sourceHandle, tif.stripOffset, kSeekSet) < 0) ShowMessage(kErrorInInputFile);
}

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
