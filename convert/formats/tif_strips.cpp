// Streaming decoders of large TIFF strips (see tif_strips.h). The stored bytes are read in
// blocks through the file layer; every decoder stops at the strip's byte count.
#include "formats/tif_strips.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace {

const uint16_t kCompressionNone = 1;
const uint16_t kCompressionLzw = 5;
const uint16_t kCompressionDeflate = 8;
const uint16_t kCompressionOldDeflate = 32946;
const uint16_t kCompressionPackBits = 32773;

const int32_t kBlockBytes = 64 << 10;

// LZW as TIFF writes it: codes of 9 to 12 bits, the width growing one code early.
const int32_t kLzwClear = 256;
const int32_t kLzwEnd = 257;
const int32_t kLzwFirst = 258;
const int32_t kLzwCodes = 4096;
// libtiff goes on counting entries past the full table, up to this many, and takes a
// stream that would need more as damaged.
const int32_t kLzwCountLimit = 4096 + 1023;

}  // namespace

struct StripStream {
  int16_t handle;
  StripCoding coding;
  int64_t next, end;  // file position of the next unread stored byte, and the strip's end
  uint8_t block[kBlockBytes];
  int32_t blockAt, blockHave;
  // LZW
  uint32_t bitBuffer;
  int32_t bitCount, codeBits, freeEntry, oldCode;
  bool ended;
  uint16_t prefix[kLzwCodes], length[kLzwCodes];
  uint8_t suffix[kLzwCodes], first[kLzwCodes];
  uint8_t string[kLzwCodes];  // the string being handed out, and how much of it is left
  int32_t stringAt, stringLength;
  // Deflate
  z_stream z;
  bool zOpen;
};

namespace {

// The next block of the strip's stored bytes; false at its end or on a read error.
bool Refill(StripStream& s) {
  const int64_t left = s.end - s.next;
  if (left <= 0) return false;
  const int32_t want = left < kBlockBytes ? static_cast<int32_t>(left) : kBlockBytes;
  if (s.next > INT32_MAX || FileSeek(s.handle, static_cast<int32_t>(s.next), kSeekSet) < 0) return false;
  int32_t got = 0;
  while (got < want) {
    const int32_t n = FileRead(s.handle, s.block + got, want - got);
    if (n <= 0) return false;
    got += n;
  }
  s.next += got;
  s.blockAt = 0;
  s.blockHave = got;
  return true;
}

bool NextByte(StripStream& s, uint8_t& b) {
  if (s.blockAt == s.blockHave && !Refill(s)) return false;
  b = s.block[s.blockAt++];
  return true;
}

bool CopyStored(StripStream& s, uint8_t* out, int32_t n) {
  while (n > 0) {
    if (s.blockAt == s.blockHave && !Refill(s)) return false;
    int32_t k = s.blockHave - s.blockAt;
    if (k > n) k = n;
    memcpy(out, s.block + s.blockAt, k);
    s.blockAt += k;
    out += k;
    n -= k;
  }
  return true;
}

// PackBits a row at a time as libtiff decodes it: a run that would pass the row's end is
// cut there, and a literal run's bytes beyond it are read as the next headers.
bool PackBitsRow(StripStream& s, uint8_t* row, int32_t rowBytes) {
  int32_t at = 0;
  while (at < rowBytes) {
    uint8_t header;
    if (!NextByte(s, header)) return false;
    const int32_t n = static_cast<int8_t>(header);
    if (n == -128) continue;
    if (n < 0) {
      int32_t count = 1 - n;
      if (count > rowBytes - at) count = rowBytes - at;
      uint8_t b;
      if (!NextByte(s, b)) return false;
      memset(row + at, b, count);
      at += count;
    } else {
      int32_t count = n + 1;
      if (count > rowBytes - at) count = rowBytes - at;
      if (!CopyStored(s, row + at, count)) return false;
      at += count;
    }
  }
  return true;
}

bool NextLzwCode(StripStream& s, int32_t& code) {
  while (s.bitCount < s.codeBits) {
    uint8_t b;
    if (!NextByte(s, b)) return false;
    s.bitBuffer = (s.bitBuffer << 8 | b) & 0xffffff;
    s.bitCount += 8;
  }
  s.bitCount -= s.codeBits;
  code = static_cast<int32_t>((s.bitBuffer >> s.bitCount) & ((1u << s.codeBits) - 1));
  return true;
}

// Spells code's string into s.string; `extra` (when >= 0) is appended as its last byte.
void SpellLzw(StripStream& s, int32_t code, int32_t extra) {
  const int32_t n = s.length[code];
  int32_t at = n;
  for (int32_t c = code; at > 0; c = s.prefix[c]) s.string[--at] = s.suffix[c];
  s.stringLength = n;
  if (extra >= 0) s.string[s.stringLength++] = static_cast<uint8_t>(extra);
  s.stringAt = 0;
}

void ResetLzw(StripStream& s) {
  s.codeBits = 9;
  s.freeEntry = kLzwFirst;
  s.oldCode = -1;
}

bool LzwRow(StripStream& s, uint8_t* row, int32_t rowBytes) {
  int32_t at = 0;
  while (at < rowBytes) {
    if (s.stringAt < s.stringLength) {
      int32_t k = s.stringLength - s.stringAt;
      if (k > rowBytes - at) k = rowBytes - at;
      memcpy(row + at, s.string + s.stringAt, k);
      s.stringAt += k;
      at += k;
      continue;
    }
    int32_t code;
    // A strip without its end code ends where its bytes do.
    if (s.ended || !NextLzwCode(s, code) || code == kLzwEnd) {
      s.ended = true;
      return false;
    }
    if (code == kLzwClear) {
      ResetLzw(s);
      continue;
    }
    if (s.oldCode < 0) {
      if (code > 255) return false;
      SpellLzw(s, code, -1);
      s.oldCode = code;
      continue;
    }
    if (code > s.freeEntry || code >= kLzwCodes) return false;
    if (s.freeEntry >= kLzwCountLimit) return false;
    if (code < s.freeEntry) {
      SpellLzw(s, code, -1);
    } else {  // the string being defined: the previous one and its own first byte
      SpellLzw(s, s.oldCode, s.first[s.oldCode]);
    }
    if (s.freeEntry < kLzwCodes) {
      const int32_t e = s.freeEntry;
      s.prefix[e] = static_cast<uint16_t>(s.oldCode);
      s.suffix[e] = s.string[0];
      s.first[e] = s.first[s.oldCode];
      s.length[e] = static_cast<uint16_t>(s.length[s.oldCode] + 1);
    }
    ++s.freeEntry;
    if (s.freeEntry >= (1 << s.codeBits) - 1 && s.codeBits < 12) ++s.codeBits;
    s.oldCode = code;
  }
  return true;
}

bool DeflateRow(StripStream& s, uint8_t* row, int32_t rowBytes) {
  s.z.next_out = row;
  s.z.avail_out = static_cast<uInt>(rowBytes);
  while (s.z.avail_out > 0) {
    if (s.z.avail_in == 0) {
      if (!Refill(s)) return false;
      s.z.next_in = s.block;
      s.z.avail_in = static_cast<uInt>(s.blockHave);
      s.blockAt = s.blockHave;
    }
    const int r = inflate(&s.z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) return s.z.avail_out == 0;
    if (r != Z_OK && r != Z_BUF_ERROR) return false;
  }
  return true;
}

// What libtiff does to a decoded row: 16-bit samples into the machine's order, then the
// differences added up along the row, sample by sample of the same channel.
void FinishRow(const StripCoding& c, uint8_t* row, int32_t rowBytes) {
  if (c.bits == 16 && c.swapped)
    for (int32_t i = 0; i + 1 < rowBytes; i += 2) {
      const uint8_t t = row[i];
      row[i] = row[i + 1];
      row[i + 1] = t;
    }
  if (c.predictor != 2) return;
  const int32_t stride = c.samples;
  if (c.bits == 8) {
    for (int32_t i = stride; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    return;
  }
  const int32_t count = rowBytes / 2;
  for (int32_t i = stride; i < count; ++i) {
    uint16_t a, b;
    memcpy(&a, row + 2 * i, 2);
    memcpy(&b, row + 2 * (i - stride), 2);
    a = static_cast<uint16_t>(a + b);
    memcpy(row + 2 * i, &a, 2);
  }
}

}  // namespace

bool StripCodingStreams(const StripCoding& c) {
  const bool codec = c.compression == kCompressionNone || c.compression == kCompressionPackBits ||
                     c.compression == kCompressionLzw || c.compression == kCompressionDeflate ||
                     c.compression == kCompressionOldDeflate;
  const bool bits = (c.bits >= 1 && c.bits <= 8) || c.bits == 16;
  const bool predictor = c.predictor == 1 || (c.predictor == 2 && (c.bits == 8 || c.bits == 16));
  return codec && bits && predictor && c.samples > 0;
}

StripStream* OpenStripStream(int16_t handle, const StripCoding& coding, int64_t offset, int64_t bytes, bool* oldLzw) {
  *oldLzw = false;
  StripStream* s = static_cast<StripStream*>(calloc(1, sizeof(StripStream)));
  if (!s) return nullptr;
  s->handle = handle;
  s->coding = coding;
  s->next = offset;
  s->end = offset + bytes;
  if (coding.compression == kCompressionLzw) {
    ResetLzw(*s);
    for (int32_t i = 0; i < 256; ++i) {
      s->suffix[i] = s->first[i] = static_cast<uint8_t>(i);
      s->length[i] = 1;
    }
    // The old codes begin with a Clear code of 9 bits from the least significant bit.
    if (Refill(*s) && s->blockHave >= 2 && s->block[0] == 0 && (s->block[1] & 1)) {
      *oldLzw = true;
      free(s);
      return nullptr;
    }
  }
  if (coding.compression == kCompressionDeflate || coding.compression == kCompressionOldDeflate) {
    if (inflateInit(&s->z) != Z_OK) {
      free(s);
      return nullptr;
    }
    s->zOpen = true;
  }
  return s;
}

bool ReadStripRow(StripStream* s, uint8_t* row, int32_t rowBytes) {
  bool ok = false;
  switch (s->coding.compression) {
    case kCompressionNone:
      ok = CopyStored(*s, row, rowBytes);
      break;
    case kCompressionPackBits:
      ok = PackBitsRow(*s, row, rowBytes);
      break;
    case kCompressionLzw:
      ok = LzwRow(*s, row, rowBytes);
      break;
    default:
      ok = DeflateRow(*s, row, rowBytes);
      break;
  }
  if (ok) FinishRow(s->coding, row, rowBytes);
  return ok;
}

void CloseStripStream(StripStream* s) {
  if (!s) return;
  if (s->zOpen) inflateEnd(&s->z);
  free(s);
}
