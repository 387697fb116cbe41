// GIF writer: one GIF87a image of 1, 4 or 8 bits that fills the logical screen, with a
// global colour table, not interlaced and without extensions. Other depths are refused.
#include <cstdlib>
#include <cstring>

#include "core/job.h"
#include "core/messages.h"
#include "formats/gif.h"
#include "io/buffered_io.h"
#include "io/work_files.h"
#include "platform/files.h"

namespace {

// The last code assigned before the dictionary is cleared; 4094 and 4095 stay unused.
const int32_t kLastCodeBeforeClear = 4093;

bool WritableDepth(int16_t bits) { return bits == 1 || bits == 4 || bits == 8; }

// 1-bit images use the smallest code size the format allows.
int32_t CodeSizeFor(int16_t bits) { return bits == 1 ? 2 : bits; }

void PutLe16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8 & 0xFF);
}

// The dictionary: the code of every string (a prefix code and one byte) in an open
// hash table of (prefix, byte) keys. A lookup looks at a slot or two whatever the image,
// where a list of a prefix's extensions grows to 256 nodes on photographs.
const int32_t kHashBits = 14;
const int32_t kHashSize = 1 << kHashBits;  // four times the codes, so probe runs stay short
const uint32_t kEmptySlot = 0xFFFFFFFF;    // no key reaches it: prefixes stay below 4094

struct LzwEncoder {
  uint32_t* slots;     // key << 12 | code, or kEmptySlot
  uint16_t* filled;    // the slots in use, to empty them when the dictionary is cleared
  int32_t filledCount;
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
  for (int32_t i = 0; i < e.filledCount; ++i) e.slots[e.filled[i]] = kEmptySlot;
  e.filledCount = 0;
}

inline uint32_t KeyOf(int32_t prefix, uint8_t p) { return static_cast<uint32_t>(prefix) << 8 | p; }
inline uint32_t SlotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }

// The code of the string prefix + p, or -1; `slot` is left where a new entry would go.
inline int32_t FindEntry(const LzwEncoder& e, uint32_t key, uint32_t& slot) {
  slot = SlotOf(key);
  for (;;) {
    const uint32_t entry = e.slots[slot];
    if (entry == kEmptySlot) return -1;
    if (entry >> 12 == key) return static_cast<int32_t>(entry & 0xFFF);
    slot = (slot + 1) & (kHashSize - 1);
  }
}

inline void AddEntry(LzwEncoder& e, uint32_t slot, uint32_t key) {
  ++e.last;
  e.slots[slot] = key << 12 | static_cast<uint32_t>(e.last);
  e.filled[e.filledCount++] = static_cast<uint16_t>(slot);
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
    const uint32_t key = KeyOf(code, p);
    uint32_t slot;
    const int32_t found = FindEntry(e, key, slot);
    if (found >= 0) {
      code = found;
    } else {
      Emit(e, code);
      AddEntry(e, slot, key);
      code = p;
    }
  }
  prefix = code;
}

void EncodeRowOfDepth(LzwEncoder& e, int16_t bits, const uint8_t* row, int32_t first, int32_t width,
                      int32_t& prefix) {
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
  ShowMessage("Error in Input File");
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
  e.filledCount = 0;
  for (int32_t i = 0; i < kHashSize; ++i) e.slots[i] = kEmptySlot;
  ResetBufferedWriter();

  ReadRow(row, rowBytes);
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
    ShowMessage("24 bit GIFs are not supported");
    return;
  }
  if (image.width <= 0 || image.height <= 0) {
    ShowMessage("Error in Input File");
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
    ShowMessage("24 bit GIFs are not supported");
    return;
  }
  if (image.width <= 0 || image.height <= 0) {
    ShowMessage("Error in Input File");
    return;
  }
  // The row as the raster stores it; never shorter than its pixels need.
  int32_t rowBytes = image.rowBytes;
  const int32_t pixelBytes = PackedRowBytes(image.width, bits);
  const int32_t bufferBytes = rowBytes > pixelBytes ? rowBytes : pixelBytes;
  if (rowBytes < 0) rowBytes = 0;

  LzwEncoder e;
  e.slots = static_cast<uint32_t*>(malloc(kHashSize * sizeof(uint32_t)));
  e.filled = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  uint8_t* row = static_cast<uint8_t*>(calloc(bufferBytes, 1));
  if (e.slots && e.filled && row)
    Encode(e, row, rowBytes);
  else
    ShowMessage("Insufficient Base Memory");
  free(e.slots);
  free(e.filled);
  free(row);
}
