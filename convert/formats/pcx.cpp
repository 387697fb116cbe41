// PCX files: read 1 bit x 1 or 4 (or 8) planes, 4 bits x 1 plane, 8 bits x 1 plane (with
// the trailing 256-colour palette of version 5) and 8 bits x 3 planes (joined to red-
// green-blue here); run-length coded or stored. Other plane layouts are refused.
// Written run-length coded: one plane of 1, 4 or 8 bits, or three 8-bit planes for 24 bits.
#include "formats/pcx.h"

#include <cstdlib>
#include <cstring>

#include "formats/deplanarize.h"
#include "formats/pcx_encode.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// The 128-byte header, read and written (little-endian words):
//   0  1  manufacturer (10)            65  1  number of planes
//   1  1  version (5: trailing palette) 66  2  bytes per plane line
//   2  1  encoding (1 run-length)       68  2  palette information (written 1)
//   3  1  bits per pixel per plane      70  2  horizontal screen size
//   4  8  x min, y min, x max, y max    72  2  vertical screen size
//  12  4  resolutions (ignored)         74 54  filler
//  16 48  16-colour map, red, green, blue per entry; 64 1 reserved
const int kHeaderBytes = 128;
const int kVersion = 1, kEncoding = 2, kBitsPerPlane = 3;
const int kXMin = 4, kYMin = 6, kXMax = 8, kYMax = 10;
const int kColourMap = 16, kPlanes = 65, kBytesPerLine = 66, kPaletteInfo = 68;
const int kScreenWidth = 70, kScreenHeight = 72;

const uint8_t kPaletteMark = 12;  // before the 768 bytes of a trailing palette
const int32_t kTrailingPaletteBytes = 1 + 3 * kPaletteEntries;
const int32_t kInputBlock = 16384;

// The plane layouts this reader turns into a raster.
bool KnownLayout(int32_t bits, int32_t planes) {
  return (bits == 1 && (planes == 1 || planes == 4 || planes == 8)) || (bits == 4 && planes == 1) ||
         (bits == 8 && (planes == 1 || planes == 3));
}

bool DepthPassesCheck(int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Scan-line bytes from the file in blocks, never past dataEnd.
struct ScanInput {
  uint8_t* block;
  int32_t at;
  int32_t held;
  int32_t left;  // bytes of the file not yet in the block
  int16_t handle;
};

bool Refill(ScanInput& in) {
  if (in.left <= 0) return false;
  int32_t want = in.left < kInputBlock ? in.left : kInputBlock;
  int32_t got = FileRead(in.handle, in.block, want);
  if (got <= 0) return false;
  in.at = 0;
  in.held = got;
  in.left -= got;
  return true;
}

inline bool TakeByte(ScanInput& in, uint8_t& b) {
  if (in.at == in.held && !Refill(in)) return false;
  b = in.block[in.at++];
  return true;
}

// One scan line of n bytes; a run past its end is cut there. False when the data ends.
bool DecodeLine(ScanInput& in, uint8_t* line, int32_t n) {
  int32_t stored = 0;
  while (stored < n) {
    uint8_t b;
    if (!TakeByte(in, b)) return false;
    int32_t count = 1;
    if ((b & 0xC0) == 0xC0) {
      count = b & 0x3F;
      if (!TakeByte(in, b)) return false;
    }
    if (count > n - stored) count = n - stored;
    memset(line + stored, b, count);
    stored += count;
  }
  return true;
}

bool CopyLine(ScanInput& in, uint8_t* line, int32_t n) {
  int32_t stored = 0;
  while (stored < n) {
    if (in.at == in.held && !Refill(in)) return false;
    int32_t take = in.held - in.at;
    if (take > n - stored) take = n - stored;
    memcpy(line + stored, in.block + in.at, take);
    in.at += take;
    stored += take;
  }
  return true;
}

}  // namespace

int32_t EncodePcxBytesPlain(const uint8_t* in, int32_t n, uint8_t* out) {
  int32_t o = 0;
  for (int32_t i = 0; i < n;) {
    const uint8_t v = in[i];
    int32_t run = 1;
    while (run < kPcxMaxRun && i + run < n && in[i + run] == v) ++run;
    if (run > 1 || (v & 0xC0) == 0xC0) out[o++] = static_cast<uint8_t>(0xC0 | run);
    out[o++] = v;
    i += run;
  }
  return o;
}

const PcxEncoderVersion kPcxEncoderVersions[] = {
    {"plain", EncodePcxBytesPlain},
#if IMAGETOOLS_FAST_PATHS
    {"marked", EncodePcxBytesMarked},
#endif
};
const int kPcxEncoderVersionCount = sizeof kPcxEncoderVersions / sizeof kPcxEncoderVersions[0];

int32_t EncodePcxBytes(const uint8_t* in, int32_t n, uint8_t* out) {
  return kPcxEncoderVersions[kPcxEncoderVersionCount - 1].encode(in, n, out);
}

void ReadPcxHeader(PcxFacts& pcx) {
  ImageInfo& image = job.image;
  const int16_t handle = job.files.sourceHandle;
  memset(image.inputPalette, 0, sizeof image.inputPalette);
  image.paletteSource = kPaletteFromFile;
  uint8_t h[kHeaderBytes];
  if (!ReadFully(handle, h, kHeaderBytes)) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  memcpy(image.inputPalette, h + kColourMap, 3 * 16);  // a trailing palette replaces it
  // A 2-colour picture whose header gives one colour twice (often an all-zero palette)
  // means black and white.
  if (h[kBitsPerPlane] == 1 && h[kPlanes] == 1 && memcmp(h + kColourMap, h + kColourMap + 3, 3) == 0) {
    memset(image.inputPalette, 0, 3);
    memset(image.inputPalette[1], 255, 3);
  }
  const int32_t width = GetLe16(h + kXMax) - GetLe16(h + kXMin) + 1;
  const int32_t height = GetLe16(h + kYMax) - GetLe16(h + kYMin) + 1;
  pcx.bitsPerPlane = h[kBitsPerPlane];
  pcx.planes = h[kPlanes];
  pcx.bytesPerLine = GetLe16(h + kBytesPerLine);
  pcx.encoded = h[kEncoding] == 1;
  pcx.dataEnd = FileLength(handle);
  const int32_t bits = pcx.bitsPerPlane * pcx.planes;
  image.bitsPerPixel = static_cast<int16_t>(bits > 255 ? 255 : bits);
  if (width < 1 || width > 32767 || height < 1 || height > 32767) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  image.width = static_cast<int16_t>(width);
  image.height = static_cast<int16_t>(height);
  if (!KnownLayout(pcx.bitsPerPlane, pcx.planes)) {
    // Depths the pipeline refuses get its own message; layouts it would let through
    // (two 4-bit planes, four 8-bit planes ...) are not ones this reader can lay out.
    if (DepthPassesCheck(bits)) ShowMessage(kErrorInInputFile);
    return;
  }
  // Every plane line must hold the width.
  if (pcx.bytesPerLine * 8 < width * pcx.bitsPerPlane) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  const int32_t rowBytes = pcx.planes * pcx.bytesPerLine;
  if (!RowBytesFit(rowBytes)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);

  if (h[kVersion] == 5 && pcx.bitsPerPlane == 8 && pcx.planes == 1) {
    uint8_t trailer[kTrailingPaletteBytes];
    if (pcx.dataEnd < kHeaderBytes + kTrailingPaletteBytes ||
        FileSeek(handle, pcx.dataEnd - kTrailingPaletteBytes, kSeekSet) < 0 ||
        !ReadFully(handle, trailer, kTrailingPaletteBytes) || trailer[0] != kPaletteMark) {
      ShowMessage(kErrorInInputFile);
      return;
    }
    memcpy(image.inputPalette, trailer + 1, 3 * kPaletteEntries);
    pcx.dataEnd -= kTrailingPaletteBytes;
  }
}

void ReadPcxImage(const PcxFacts& pcx) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t width = image.width;
  const int32_t height = image.height;
  const int32_t planes = pcx.planes;
  const int32_t bpl = pcx.bytesPerLine;
  const bool join = pcx.bitsPerPlane == 8 && planes == 3;
  const bool planar = pcx.bitsPerPlane == 1 && planes > 1;
  if (FileSeek(f.sourceHandle, kHeaderBytes, kSeekSet) < 0) {
    ShowMessage(kErrorInInputFile);
    return;
  }

  if (!pcx.encoded && !join && !planar) {
    // Stored single-plane lines already are the raster: the file stays the source.
    if (static_cast<int64_t>(height) * bpl > pcx.dataEnd - kHeaderBytes) ShowMessage(kErrorInInputFile);
    return;
  }

  // The deplanarizer takes plane lines of s bytes; the file's own length may differ.
  const int32_t s = (width + 15) / 16 * 2;
  const int32_t outBytes = join ? 3 * width : planar ? planes * s : bpl;
  if (!RowBytesFit(outBytes)) return;
  ScanInput in = {static_cast<uint8_t*>(malloc(kInputBlock)), 0, 0, pcx.dataEnd - kHeaderBytes, f.sourceHandle};
  uint8_t* lines = static_cast<uint8_t*>(malloc(planes * bpl));
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes));
  if (!in.block || !lines || !out) {
    free(in.block);
    free(lines);
    free(out);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  if (planar) memset(out, 0, outBytes);
  const int32_t keep = bpl < s ? bpl : s;

  NextWorkFile();
  for (int32_t r = 0; r < height && !job.failed; ++r) {
    // A scan line is coded as one stream: runs may pass from one plane into the next.
    const bool whole = pcx.encoded ? DecodeLine(in, lines, planes * bpl) : CopyLine(in, lines, planes * bpl);
    if (!whole) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    const uint8_t* row = lines;
    if (join) {
      const uint8_t* red = lines;
      const uint8_t* green = lines + bpl;
      const uint8_t* blue = lines + 2 * bpl;
      for (int32_t i = 0; i < width; ++i) {
        out[3 * i] = red[i];
        out[3 * i + 1] = green[i];
        out[3 * i + 2] = blue[i];
      }
      row = out;
    } else if (planar) {
      for (int32_t p = 0; p < planes; ++p) memcpy(out + p * s, lines + p * bpl, keep);
      row = out;
    }
    if (!CheckedWrite(f.workHandle, row, outBytes)) break;
    ShowProgress(PercentOf(r + 1, height));
  }
  free(in.block);
  free(lines);
  free(out);
  HandOverWorkFile();

  if (join) {
    image.rowBytes = static_cast<int16_t>(outBytes);
  } else if (planar) {
    image.rowBytes = static_cast<int16_t>(PackedRowBytes(width, planes));
    if (!job.failed) DeplanarizeRows(false);
  } else {
    image.rowBytes = static_cast<int16_t>(bpl);
  }
}

void WritePcxHeader() {
  ImageInfo& image = job.image;
  const int32_t bits = image.bitsPerPixel;
  const int32_t width = image.width;
  const int32_t bpl = bits == 24 ? (width + 1) & ~1 : (width * bits + 15) / 16 * 2;
  const int32_t outRowBytes = bits == 24 ? 3 * bpl : bpl;
  if (!RowBytesFit(outRowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outRowBytes);

  uint8_t h[kHeaderBytes] = {};
  h[0] = 10;  // manufacturer
  h[kVersion] = 5;
  h[kEncoding] = 1;
  h[kBitsPerPlane] = static_cast<uint8_t>(bits == 24 ? 8 : bits);
  PutLe16(h + kXMax, width - 1);
  PutLe16(h + kYMax, image.height - 1);
  memcpy(h + kColourMap, image.outputPalette, 3 * 16);
  h[kPlanes] = static_cast<uint8_t>(bits == 24 ? 3 : 1);
  PutLe16(h + kBytesPerLine, bpl);
  PutLe16(h + kPaletteInfo, 1);
  PutLe16(h + kScreenWidth, width);
  PutLe16(h + kScreenHeight, image.height);
  CheckedWrite(job.files.outputHandle, h, kHeaderBytes);
}

void WritePcxImage() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t bits = image.bitsPerPixel;
  const int32_t width = image.width;
  const int32_t outRowBytes = image.outRowBytes;
  const int32_t bpl = bits == 24 ? outRowBytes / 3 : outRowBytes;
  const int32_t rowBytes = image.rowBytes;
  const int32_t rowRoom = rowBytes > outRowBytes ? rowBytes : outRowBytes;
  uint8_t* row = static_cast<uint8_t*>(malloc(rowRoom));
  uint8_t* planes = static_cast<uint8_t*>(calloc(outRowBytes, 1));
  uint8_t* encoded = static_cast<uint8_t*>(malloc(2 * static_cast<size_t>(outRowBytes)));
  if (!row || !planes || !encoded) {
    free(row);
    free(planes);
    free(encoded);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  // Bytes past the last pixel are written as 0.
  const int32_t used = PackedRowBytes(width, bits);
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, row, rowBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    const uint8_t* line = row;
    if (bits == 24) {
      for (int32_t i = 0; i < width; ++i) {
        planes[i] = row[3 * i];
        planes[bpl + i] = row[3 * i + 1];
        planes[2 * bpl + i] = row[3 * i + 2];
      }
      line = planes;
    } else if (used < outRowBytes) {
      memset(row + used, 0, outRowBytes - used);
    }
    const int32_t n = EncodePcxBytes(line, outRowBytes, encoded);
    if (!CheckedWrite(f.outputHandle, encoded, n)) break;
    ShowProgress(PercentOf(r + 1, image.height));
  }
  free(row);
  free(planes);
  free(encoded);
  if (bits == 8 && !job.failed) {
    uint8_t trailer[kTrailingPaletteBytes];
    trailer[0] = kPaletteMark;
    memcpy(trailer + 1, image.outputPalette, 3 * kPaletteEntries);
    CheckedWrite(f.outputHandle, trailer, kTrailingPaletteBytes);
  }
}
