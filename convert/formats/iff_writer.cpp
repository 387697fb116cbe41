// Writes IFF pictures: FORM ILBM of 1, 4 or 8 planes, ByteRun1-compressed, without mask,
// and FORM "PBM " of 8 bits with stored rows padded to an even width. Other depths are
// refused; both size fields are filled in by seeking back once the body is written.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/iff.h"
#include "io/buffered_io.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// File written (b = bits, P = 3 * 2^b):
//   0 "FORM"   4 size of everything after this field (0, filled in at the end)   8 "ILBM" / "PBM "
//  12 "BMHD"  16 20
//  20 width (2)  22 height (2)  24 x origin 0 (2)  26 y origin 0 (2)  28 planes b  29 masking 0
//  30 compression (1 ILBM, 0 PBM)  31 pad 0  32 transparent colour 0 (2)  34 x aspect 0
//  35 y aspect 0  36 page width 0 (2)  38 page height 0 (2)
//  40 "CMAP"  44 P  48 the palette, P bytes of red, green, blue
//  48 + P "BODY"  52 + P body size (without the pad byte)  56 + P body, a 0 pad byte when odd
const int kFormSizeOffset = 4;
const int kHeaderBytes = 40;  // FORM, form type and the BMHD chunk
const int kChunkHeaderBytes = 8;
const int32_t kBmhdChunkBytes = 28;
const int32_t kLineCodeRoom = 2;  // ByteRun1 code of a line never exceeds twice the line

int32_t PlaneLineBytes(int32_t width) { return (width + 15) / 16 * 2; }
int32_t PbmRowBytes(int32_t width, int32_t bits) { return (((width + 1) & ~1) * bits + 7) / 8; }

// Writes a chunk header (or the FORM size alone) at position at of the output.
bool WriteSizeAt(int32_t at, const char* id, int64_t size) {
  const int16_t out = job.files.outputHandle;
  uint8_t field[kChunkHeaderBytes];
  int n = 0;
  if (id) {
    memcpy(field, id, 4);
    n = 4;
  }
  PutBe32(field + n, static_cast<uint32_t>(size));
  if (FileSeek(out, at, kSeekSet) < 0) {
    ShowMessage(kInsufficientDiskSpace);
    return false;
  }
  return CheckedWrite(out, field, n + 4);
}

// Pixel p of eight (p = 0 leftmost) sits in bits 56 - 8p .. 63 - 8p. Gathers bit j of all
// eight into one plane byte, pixel 0 in bit 7: the mask leaves one bit per byte, and the
// multiplication moves the bit of byte q to bit 56 + q without carries.
inline uint8_t PlaneByte(uint64_t pixels, int32_t j) {
  return static_cast<uint8_t>((((pixels >> j) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
}

// A work row (pixels beyond the width already 0, at least 8 * s or 4 * s bytes) to b plane
// lines of s bytes, plane 0 first.
void PlanarizeRow(const uint8_t* row, int32_t bits, int32_t s, uint8_t* planar) {
  if (bits == 1) {
    memcpy(planar, row, s);
    return;
  }
  for (int32_t k = 0; k < s; ++k) {
    uint64_t pixels = 0;
    if (bits == 8) {
      for (int32_t p = 0; p < 8; ++p) pixels |= static_cast<uint64_t>(row[8 * k + p]) << (56 - 8 * p);
    } else {
      for (int32_t m = 0; m < 4; ++m) {
        const uint8_t two = row[4 * k + m];
        pixels |= static_cast<uint64_t>(two >> 4) << (56 - 16 * m) | static_cast<uint64_t>(two & 15) << (48 - 16 * m);
      }
    }
    for (int32_t j = 0; j < bits; ++j) planar[j * s + k] = PlaneByte(pixels, j);
  }
}

// The planarizing pass: the rows on sourceHandle to plane rows in a new work file.
void PlanarizeRows() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  ShowStatus(kStatusPlanarizing);
  ShowProgress(0);
  const int32_t bits = image.bitsPerPixel;
  const int32_t s = PlaneLineBytes(image.width);
  const int32_t used = PackedRowBytes(image.width, bits);  // bytes that hold pixels
  const int32_t tailBits = (static_cast<int32_t>(image.width) * bits) % 8;
  int32_t rowRoom = s * 8 / (bits == 1 ? 8 : bits == 4 ? 2 : 1);  // whole groups of 8 pixels
  if (rowRoom < image.rowBytes) rowRoom = image.rowBytes;
  uint8_t* row = static_cast<uint8_t*>(malloc(rowRoom));
  uint8_t* planar = static_cast<uint8_t*>(malloc(s * bits));
  if (!row || !planar) {
    free(row);
    free(planar);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  int16_t shown = 0;
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, row, image.rowBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    // Pixels beyond the width contribute 0 bits, whatever the row's padding held.
    memset(row + used, 0, rowRoom - used);
    if (tailBits) row[used - 1] &= static_cast<uint8_t>(0xFF << (8 - tailBits));
    PlanarizeRow(row, bits, s, planar);
    if (!CheckedWrite(f.workHandle, planar, s * bits)) break;
    const int16_t percent = PercentOf(r + 1, image.height);
    if (percent != shown) ShowProgress(shown = percent);
  }
  free(row);
  free(planar);
  HandOverWorkFile();
}

// The compressing pass: every plane line ByteRun1-coded by itself; returns the body size.
int64_t CompressPlaneLines() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  ShowStatus(kStatusCompressing);
  ShowProgress(0);
  const int32_t bits = image.bitsPerPixel;
  const int32_t s = PlaneLineBytes(image.width);
  uint8_t* lines = static_cast<uint8_t*>(malloc(s * bits));
  uint8_t* code = static_cast<uint8_t*>(malloc(kLineCodeRoom * s));
  if (!lines || !code) {
    free(lines);
    free(code);
    ShowMessage(kInsufficientBaseMemory);
    return 0;
  }
  ResetBufferedWriter();
  int64_t bodySize = 0;
  int16_t shown = 0;
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, lines, s * bits)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    for (int32_t j = 0; j < bits && !job.failed; ++j) {
      const int32_t n = PackByteRun1(lines + j * s, s, code);
      BufferedWrite(f.outputHandle, code, static_cast<int16_t>(n));
      bodySize += n;
    }
    const int16_t percent = PercentOf(r + 1, image.height);
    if (percent != shown) ShowProgress(shown = percent);
  }
  if (!job.failed) FlushWrites(f.outputHandle);
  free(lines);
  free(code);
  return bodySize;
}

}  // namespace

int32_t PackByteRun1(const uint8_t* line, int32_t n, uint8_t* code) {
  int32_t at = 0;
  int32_t out = 0;
  while (at < n) {
    const int32_t rem = n - at;
    int32_t count;
    if (rem <= 2) {
      count = rem;
      code[out++] = static_cast<uint8_t>(count - 1);
      memcpy(code + out, line + at, count);
      out += count;
    } else if (line[at] == line[at + 1] && line[at + 1] == line[at + 2]) {
      count = 2;
      int32_t pos = at + 1;
      while (count < 128 && count < rem && line[pos] == line[pos + 1]) {
        ++pos;
        ++count;
      }
      code[out++] = static_cast<uint8_t>(1 - count);
      code[out++] = line[at];
    } else {
      count = 0;
      while (count < 128 && count < rem) {
        const int32_t p = at + count;
        if (rem - count >= 3 && line[p] == line[p + 1] && line[p + 1] == line[p + 2]) break;
        ++count;
      }
      code[out++] = static_cast<uint8_t>(count - 1);
      memcpy(code + out, line + at, count);
      out += count;
    }
    at += count;
  }
  return out;
}

void WriteLbmHeader(IffFacts& facts) {
  ImageInfo& image = job.image;
  const int16_t bits = image.bitsPerPixel;
  const bool pbm = job.outputFormat == FormatPbm;
  if (pbm && bits != 8) {
    ShowMessage(kOnly256ColourPbm);
    return;
  }
  if (!pbm && bits != 1 && bits != 4 && bits != 8) {
    ShowMessage(bits == 24 ? kNo24BitLbm : kOutputBitsAllowed);
    return;
  }
  if (pbm && !RowBytesFit(PbmRowBytes(image.width, bits))) return;

  const int32_t paletteBytes = 3 << bits;
  uint8_t header[kHeaderBytes + kChunkHeaderBytes] = {};
  memcpy(header, "FORM", 4);
  memcpy(header + 8, pbm ? "PBM " : "ILBM", 4);
  memcpy(header + 12, "BMHD", 4);
  PutBe32(header + 16, kBmhdChunkBytes - kChunkHeaderBytes);
  PutBe16(header + 20, static_cast<uint16_t>(image.width));
  PutBe16(header + 22, static_cast<uint16_t>(image.height));
  header[28] = static_cast<uint8_t>(bits);
  header[30] = pbm ? 0 : 1;
  memcpy(header + 40, "CMAP", 4);
  PutBe32(header + 44, static_cast<uint32_t>(paletteBytes));
  const int16_t out = job.files.outputHandle;
  if (!CheckedWrite(out, header, kHeaderBytes)) return;
  if (!CheckedWrite(out, header + kHeaderBytes, kChunkHeaderBytes)) return;
  if (!CheckedWrite(out, image.outputPalette, paletteBytes)) return;
  facts.formSize = 4 + kBmhdChunkBytes + kChunkHeaderBytes + paletteBytes;
}

void WriteLbmImage(IffFacts& facts) {
  const int16_t out = job.files.outputHandle;
  const int32_t bodyAt = FileTell(out);
  const uint8_t bodyHeader[kChunkHeaderBytes] = {'B', 'O', 'D', 'Y', 0, 0, 0, 0};
  if (!CheckedWrite(out, bodyHeader, kChunkHeaderBytes)) return;
  PlanarizeRows();
  if (job.failed) return;
  const int64_t bodySize = CompressPlaneLines();
  if (job.failed) return;
  if (bodySize & 1) {
    const uint8_t pad = 0;
    if (!CheckedWrite(out, &pad, 1)) return;
    facts.formSize += 1;
  }
  facts.formSize += bodySize + kChunkHeaderBytes;
  if (!WriteSizeAt(bodyAt, "BODY", bodySize)) return;
  WriteSizeAt(kFormSizeOffset, nullptr, facts.formSize);
}

void WritePbmImage(IffFacts& facts) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t bits = image.bitsPerPixel;
  const int32_t outRow = PbmRowBytes(image.width, bits);
  const int32_t used = PackedRowBytes(image.width, bits);
  image.outRowBytes = static_cast<int16_t>(outRow);
  const int64_t bodySize = static_cast<int64_t>(outRow) * image.height;
  uint8_t bodyHeader[kChunkHeaderBytes] = {'B', 'O', 'D', 'Y'};
  PutBe32(bodyHeader + 4, static_cast<uint32_t>(bodySize));
  if (!CheckedWrite(f.outputHandle, bodyHeader, kChunkHeaderBytes)) return;
  facts.formSize += kChunkHeaderBytes;

  const int32_t room = image.rowBytes > outRow ? image.rowBytes : outRow;
  uint8_t* row = static_cast<uint8_t*>(calloc(room, 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  ResetBufferedWriter();
  int16_t shown = 0;
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, row, image.rowBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    if (outRow > used) memset(row + used, 0, outRow - used);  // the pad byte of an odd width
    BufferedWrite(f.outputHandle, row, static_cast<int16_t>(outRow));
    facts.formSize += outRow;
    const int16_t percent = PercentOf(r + 1, image.height);
    if (percent != shown) ShowProgress(shown = percent);
  }
  if (!job.failed) FlushWrites(f.outputHandle);
  free(row);
  if (job.failed) return;
  WriteSizeAt(kFormSizeOffset, nullptr, facts.formSize);
}
