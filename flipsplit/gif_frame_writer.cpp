#include "gif_frame_writer.h"

#include <cstdlib>

namespace {

const uint16_t kClearCode = 256;
const uint16_t kEndCode = 257;
const uint16_t kFirstFreeCode = 258;
const uint16_t kTableFull = 4096;  // the first code 12 bits cannot hold: time to clear
const uint16_t kNoCode = 0xFFFF;
const int kStartWidth = 9;
const int kMaxWidth = 12;
const int kBlockCapacity = 255;  // data sub-blocks carry at most 255 bytes
const int kWriteAttempts = 8;    // writes in a row that move no byte before giving up
const int kFarthestMatch = 254;  // beyond this distance no entry counts as near

// One record per code: the strings are a tree whose children hang off firstExtension
// and are chained through nextSibling.
struct DictionaryRecord {
  uint16_t firstExtension;
  uint16_t nextSibling;
  uint8_t byte;
};

struct Encoder {
  std::FILE* file;
  bool failed;
  uint32_t bits;  // oldest bits lowest
  int held;
  int width;
  uint16_t nextCode;
  int blockCount;
  uint8_t block[kBlockCapacity];
  // Code 4096 gets a record at the moment of the reset, although nothing reaches it.
  DictionaryRecord dictionary[kTableFull + 1];
};

// Writes all n bytes, retrying short writes; a write that keeps moving nothing ends the
// frame rather than being repeated for ever.
void WriteBytes(Encoder& e, const uint8_t* data, size_t n) {
  size_t done = 0;
  int idle = 0;
  while (done < n && !e.failed) {
    const size_t put = std::fwrite(data + done, 1, n - done, e.file);
    done += put;
    if (put > 0) {
      idle = 0;
    } else if (++idle >= kWriteAttempts) {
      e.failed = true;
    } else {
      std::clearerr(e.file);
    }
  }
}

void PutByte(Encoder& e, uint8_t value) { WriteBytes(e, &value, 1); }

void PutWord(Encoder& e, uint16_t value) {
  PutByte(e, static_cast<uint8_t>(value & 0xFF));
  PutByte(e, static_cast<uint8_t>(value >> 8));
}

void PutText(Encoder& e, const char* text) {
  for (int i = 0; i < 255 && text[i] != '\0'; ++i) PutByte(e, static_cast<uint8_t>(text[i]));
}

void WriteBlock(Encoder& e) {
  PutByte(e, static_cast<uint8_t>(e.blockCount));
  WriteBytes(e, e.block, static_cast<size_t>(e.blockCount));
  e.blockCount = 0;
}

void Emit(Encoder& e, uint16_t code) {
  e.bits |= static_cast<uint32_t>(code) << e.held;
  e.held += e.width;
}

// Moves whole bytes of the accumulator into the block; at the end (all) also the last,
// partly filled byte.
void Drain(Encoder& e, bool all) {
  while ((e.held >= 8 || (all && e.held > 0)) && !e.failed) {
    e.block[e.blockCount++] = static_cast<uint8_t>(e.bits & 0xFF);
    e.bits >>= 8;
    e.held = e.held > 8 ? e.held - 8 : 0;
    if (e.blockCount == kBlockCapacity) WriteBlock(e);
  }
}

void ForgetLongStrings(Encoder& e) {
  for (int i = 0; i < 256; ++i) e.dictionary[i].firstExtension = kNoCode;
}

int Component(uint32_t value, int shift) { return static_cast<int>((value >> shift) & 0xFF); }

}  // namespace

int ColourDistance(uint32_t a, uint32_t b) {
  const int sum = std::abs(Component(a, 0) - Component(b, 0)) + std::abs(Component(a, 8) - Component(b, 8)) +
                  std::abs(Component(a, 16) - Component(b, 16));
  return sum / 3;
}

int NearestPaletteIndex(uint32_t value, const uint32_t* palette, int count) {
  if (palette == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (palette[i] == value) return i;
  }
  // Trying the thresholds 1, 2, ... 254 in turn and taking the first entry within one
  // is the same as taking the first entry at the smallest distance, with 0 read as 1.
  int best = 0;
  int bestDistance = kFarthestMatch + 1;
  for (int j = 0; j < count; ++j) {
    int d = ColourDistance(value, palette[j]);
    if (d < 1) d = 1;
    if (d < bestDistance) {
      bestDistance = d;
      best = j;
    }
  }
  return best;
}

bool WriteGifFrame(std::FILE* file, const uint32_t* pixels, uint16_t width, uint16_t height,
                   const uint32_t palette[256]) {
  if (file == nullptr || pixels == nullptr || palette == nullptr || width == 0 || height == 0) return false;
  Encoder e;
  e.file = file;
  e.failed = false;

  // Offset 0 signature, 6 width, 8 height, 10 flags (global table of 256 entries at
  // 8 bits), 11 background, 12 aspect, 13 the 768-byte table, 781 image separator,
  // 782 left, 784 top, 786 width, 788 height, 790 flags, 791 minimum code size.
  PutText(e, "GIF87a");
  PutWord(e, width);
  PutWord(e, height);
  PutByte(e, 0xF7);
  PutByte(e, 0);
  PutByte(e, 0);
  for (int i = 0; i < 256; ++i) {
    PutByte(e, static_cast<uint8_t>(Component(palette[i], 16)));
    PutByte(e, static_cast<uint8_t>(Component(palette[i], 8)));
    PutByte(e, static_cast<uint8_t>(Component(palette[i], 0)));
  }
  PutByte(e, 0x2C);
  PutWord(e, 0);
  PutWord(e, 0);
  PutWord(e, width);
  PutWord(e, height);
  PutByte(e, 0x07);
  PutByte(e, 8);

  for (int i = 0; i < 256; ++i) {
    e.dictionary[i].firstExtension = kNoCode;
    e.dictionary[i].nextSibling = kNoCode;
    e.dictionary[i].byte = static_cast<uint8_t>(i);
  }
  e.nextCode = kFirstFreeCode;
  e.width = kStartWidth;
  e.bits = kClearCode;
  e.held = kStartWidth;
  e.blockCount = 0;

  // Runs of one colour are common; the last lookup is kept for them.
  uint32_t lastValue = pixels[0];
  int lastIndex = NearestPaletteIndex(lastValue, palette, 256);
  uint16_t prefix = static_cast<uint16_t>(lastIndex);
  const uint32_t count = static_cast<uint32_t>(width) * height;
  for (uint32_t p = 1; p < count && !e.failed; ++p) {
    if (pixels[p] != lastValue) {
      lastValue = pixels[p];
      lastIndex = NearestPaletteIndex(lastValue, palette, 256);
    }
    const uint8_t c = static_cast<uint8_t>(lastIndex);

    DictionaryRecord& head = e.dictionary[prefix];
    if (head.firstExtension == kNoCode) {
      head.firstExtension = e.nextCode;
    } else {
      uint16_t code = head.firstExtension;
      bool known = false;
      for (;;) {
        DictionaryRecord& r = e.dictionary[code];
        if (r.byte == c) {
          known = true;
          break;
        }
        if (r.nextSibling == kNoCode) {
          r.nextSibling = e.nextCode;
          break;
        }
        code = r.nextSibling;
      }
      if (known) {
        prefix = code;
        continue;
      }
    }

    Emit(e, prefix);
    DictionaryRecord& added = e.dictionary[e.nextCode];
    added.firstExtension = kNoCode;
    added.nextSibling = kNoCode;
    added.byte = c;
    prefix = c;
    // Widening right after code 2^width is assigned keeps step with a decoder, which
    // widens after defining 2^width - 1; at 4096 the decoder's table is full.
    if (e.nextCode >= (1u << e.width)) {
      if (e.width == kMaxWidth) {
        Emit(e, kClearCode);
        ForgetLongStrings(e);
        e.nextCode = kEndCode;  // incremented to the first free code just below
        e.width = kStartWidth;
      } else {
        ++e.width;
      }
    }
    ++e.nextCode;
    Drain(e, false);
  }

  Emit(e, prefix);
  Emit(e, kEndCode);
  Drain(e, true);
  if (e.blockCount > 0 && !e.failed) WriteBlock(e);
  PutByte(e, 0x00);
  PutByte(e, 0x3B);
  // Buffered bytes that cannot reach the file are a failed write too; the stream may
  // have dropped them, so a second flush proves nothing.
  if (!e.failed && std::fflush(file) != 0) e.failed = true;
  return !e.failed;
}
