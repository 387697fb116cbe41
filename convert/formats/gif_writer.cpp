// GIF writer: one GIF87a image of 1, 4 or 8 bits that fills the logical screen, with a
// global colour table, not interlaced and without extensions. Other depths are refused.
#include <cstdlib>
#include <cstring>

#include "formats/gif.h"
#include "io/buffered_io.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

const uint16_t kNoNode = 0xFFFF;
// The last code assigned before the dictionary is cleared; 4094 and 4095 stay unused.
const int32_t kLastCodeBeforeClear = 4093;

bool WritableDepth(int16_t bits) { return bits == 1 || bits == 4 || bits == 8; }

// 1-bit images use the smallest code size the format allows.
int32_t CodeSizeFor(int16_t bits) { return bits == 1 ? 2 : bits; }

// The dictionary: for every code a list of the strings one byte longer.
struct LzwEncoder {
  uint16_t* head;      // by code: first node, or kNoNode
  uint16_t* tail;      // by code: last node
  uint16_t* next;      // by node
  uint8_t* nodeByte;   // by node: the byte appended
  uint16_t* nodeCode;  // by node: the code of the longer string
  int32_t nodesUsed;
  int32_t clear;
  int32_t end;
  int32_t last;
  int32_t initialWidth;
  int32_t width;
  uint32_t accumulator;
  int32_t bitsHeld;
  uint8_t block[kGifMaxSubBlock];
  int32_t blockCount;
  bool writeFailed;  // the disk is full: nothing more is written
};

// Data goes out through the buffered writer; a flush that comes back short has shown
// its message and ends the writing.
void PutBytes(LzwEncoder& e, const void* data, int16_t n) {
  if (e.writeFailed) return;
  const uint8_t failedBefore = job.failed;
  BufferedWrite(job.files.outputHandle, data, n);
  if (!failedBefore && job.failed) e.writeFailed = true;
}

void PutBlock(LzwEncoder& e) {
  const uint8_t count = static_cast<uint8_t>(e.blockCount);
  PutBytes(e, &count, 1);
  PutBytes(e, e.block, static_cast<int16_t>(e.blockCount));
  e.blockCount = 0;
}

inline void Emit(LzwEncoder& e, int32_t code) {
  e.accumulator |= static_cast<uint32_t>(code) << e.bitsHeld;
  e.bitsHeld += e.width;
  while (e.bitsHeld >= 8) {
    e.block[e.blockCount++] = static_cast<uint8_t>(e.accumulator & 0xFF);
    e.accumulator >>= 8;
    e.bitsHeld -= 8;
    if (e.blockCount == kGifMaxSubBlock) PutBlock(e);
  }
}

void ResetDictionary(LzwEncoder& e) {
  e.width = e.initialWidth;
  e.last = e.end;
  memset(e.head, 0xFF, kGifTableSize * sizeof(uint16_t));
  e.nodesUsed = 0;
}

inline void AddEntry(LzwEncoder& e, int32_t prefix, uint8_t p) {
  ++e.last;
  const uint16_t n = static_cast<uint16_t>(e.nodesUsed++);
  e.nodeByte[n] = p;
  e.nodeCode[n] = static_cast<uint16_t>(e.last);
  e.next[n] = kNoNode;
  if (e.head[prefix] == kNoNode)
    e.head[prefix] = n;
  else
    e.next[e.tail[prefix]] = n;
  e.tail[prefix] = n;
  // Code 2^k needs one more bit; a decoder, one entry behind, widens at 2^k - 1.
  if (e.last >= 8 && e.last <= 2048 && (e.last & (e.last - 1)) == 0) ++e.width;
  if (e.last >= kLastCodeBeforeClear) {
    Emit(e, e.clear);
    ResetDictionary(e);
  }
}

// Takes the pixels first .. width-1 of one row into the string matched so far.
template <int Bits>
void EncodeRow(LzwEncoder& e, const uint8_t* row, int32_t first, int32_t width, int32_t& prefix) {
  int32_t code = prefix;
  for (int32_t x = first; x < width && !e.writeFailed; ++x) {
    uint8_t p;
    if (Bits == 8)
      p = row[x];
    else if (Bits == 4)
      p = static_cast<uint8_t>((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
    else
      p = static_cast<uint8_t>(row[x >> 3] >> (7 - (x & 7)) & 1);
    uint16_t node = e.head[code];
    while (node != kNoNode && e.nodeByte[node] != p) node = e.next[node];
    if (node != kNoNode) {
      code = e.nodeCode[node];
    } else {
      Emit(e, code);
      AddEntry(e, code, p);
      code = p;
    }
  }
  prefix = code;
}

void EncodeRowOfDepth(LzwEncoder& e, int16_t bits, const uint8_t* row, int32_t first, int32_t width, int32_t& prefix) {
  if (bits == 8)
    EncodeRow<8>(e, row, first, width, prefix);
  else if (bits == 4)
    EncodeRow<4>(e, row, first, width, prefix);
  else
    EncodeRow<1>(e, row, first, width, prefix);
}

// The raster's first pixel.
int32_t FirstPixel(int16_t bits, const uint8_t* row) {
  if (bits == 8) return row[0];
  if (bits == 4) return row[0] >> 4;
  return row[0] >> 7;
}

// A short raster (an input file read in place may end early) is a bad input file.
bool ReadRow(uint8_t* row, int32_t rowBytes) {
  if (ReadFully(job.files.sourceHandle, row, rowBytes)) return true;
  ShowMessage(kErrorInInputFile);
  return false;
}

void Encode(LzwEncoder& e, uint8_t* row, int32_t rowBytes) {
  ImageInfo& image = job.image;
  const int16_t bits = image.bitsPerPixel;
  e.initialWidth = CodeSizeFor(bits) + 1;
  e.clear = 1 << CodeSizeFor(bits);
  e.end = e.clear + 1;
  e.accumulator = 0;
  e.bitsHeld = 0;
  e.blockCount = 0;
  e.writeFailed = false;
  ResetBufferedWriter();

  ReadRow(row, rowBytes);  // a short first row has said so; the loop stops at once and the file is still ended
  int32_t prefix = FirstPixel(bits, row);
  ResetDictionary(e);
  Emit(e, e.clear);
  EncodeRowOfDepth(e, bits, row, 1, image.width, prefix);
  for (int32_t r = 1; r < image.height && !e.writeFailed; ++r) {
    if (job.failed) break;  // abort or a short raster: the file is still ended properly
    if (!ReadRow(row, rowBytes)) break;
    ShowProgress(PercentOf(r + 1, image.height));
    EncodeRowOfDepth(e, bits, row, 0, image.width, prefix);
  }
  Emit(e, prefix);
  Emit(e, e.end);
  if (e.bitsHeld > 0) {
    e.block[e.blockCount++] = static_cast<uint8_t>(e.accumulator & 0xFF);
    if (e.blockCount == kGifMaxSubBlock) PutBlock(e);
  }
  if (e.blockCount > 0) PutBlock(e);
  const uint8_t tail[2] = {0x00, kGifTrailer};  // block terminator, trailer
  PutBytes(e, tail, 2);
  if (!e.writeFailed) FlushWrites(job.files.outputHandle);
}

}  // namespace

// File layout written (little-endian, b = bits per pixel):
//   0  6  "GIF87a"
//   6  2  width
//   8  2  height
//  10  1  0x80 + 0x11 x (b - 1): global table, colour resolution and table size b - 1
//  11  1  background colour 0
//  12  1  pixel aspect ratio 0
//  13     global colour table, 3 x 2^b bytes of red, green, blue
//  then ',' left 0, top 0, width, height, packed b - 1 (no local table, not interlaced),
//  the LZW minimum code size (b, 2 for 1 bit), data sub-blocks, 0x00 and ';'.
void WriteGifHeader() {
  ImageInfo& image = job.image;
  const int16_t bits = image.bitsPerPixel;
  const int16_t out = job.files.outputHandle;
  if (!WritableDepth(bits)) {
    ShowMessage(kNo24BitGif);
    return;
  }
  if (image.width <= 0 || image.height <= 0) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  const int32_t rowBytes = PackedRowBytes(image.width, bits);
  if (!RowBytesFit(rowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(rowBytes);

  uint8_t screen[7];
  PutLe16(screen, image.width);
  PutLe16(screen + 2, image.height);
  screen[4] = static_cast<uint8_t>(0x80 + 0x11 * (bits - 1));
  screen[5] = 0;
  screen[6] = 0;
  uint8_t descriptor[10];
  descriptor[0] = kGifImageSeparator;
  PutLe16(descriptor + 1, 0);
  PutLe16(descriptor + 3, 0);
  PutLe16(descriptor + 5, image.width);
  PutLe16(descriptor + 7, image.height);
  descriptor[9] = static_cast<uint8_t>(bits - 1);
  const uint8_t codeSize = static_cast<uint8_t>(CodeSizeFor(bits));

  if (!CheckedWrite(out, "GIF87a", 6)) return;
  if (!CheckedWrite(out, screen, sizeof screen)) return;
  if (!CheckedWrite(out, image.outputPalette, 3 << bits)) return;
  if (!CheckedWrite(out, descriptor, sizeof descriptor)) return;
  CheckedWrite(out, &codeSize, 1);
}

void WriteGifImage() {
  ImageInfo& image = job.image;
  const int16_t bits = image.bitsPerPixel;
  if (!WritableDepth(bits)) {
    ShowMessage(kNo24BitGif);
    return;
  }
  if (image.width <= 0 || image.height <= 0) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  // The row as the raster stores it; never shorter than its pixels need.
  int32_t rowBytes = image.rowBytes;
  const int32_t pixelBytes = PackedRowBytes(image.width, bits);
  const int32_t bufferBytes = rowBytes > pixelBytes ? rowBytes : pixelBytes;
  if (rowBytes < 0) rowBytes = 0;

  LzwEncoder e;
  e.head = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  e.tail = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  e.next = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  e.nodeByte = static_cast<uint8_t*>(malloc(kGifTableSize));
  e.nodeCode = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  uint8_t* row = static_cast<uint8_t*>(calloc(bufferBytes, 1));
  if (e.head && e.tail && e.next && e.nodeByte && e.nodeCode && row)
    Encode(e, row, rowBytes);
  else
    ShowMessage(kInsufficientBaseMemory);
  free(e.head);
  free(e.tail);
  free(e.next);
  free(e.nodeByte);
  free(e.nodeCode);
  free(row);
}
