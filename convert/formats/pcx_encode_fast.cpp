// The fast version of EncodePcxBytesPlain: most bytes of a picture go out as they are,
// and finding the few that do not is done for 64 bytes at a time.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "formats/pcx_encode.h"

namespace {

// The coding of every byte as a literal: its one or two bytes (a byte that would read as
// a count goes behind a count of 1, as in a photo every fourth byte or so), first byte
// lowest, and their number above them. One store of two bytes and no branch a literal.
struct LiteralTable {
  uint32_t of[256];
};
constexpr LiteralTable MakeLiteralTable() {
  LiteralTable t{};
  for (uint32_t v = 0; v < 256; ++v) t.of[v] = (v & 0xC0) == 0xC0 ? (2u << 16 | v << 8 | 0xC1) : (1u << 16 | v);
  return t;
}
constexpr LiteralTable kLiterals = MakeLiteralTable();

inline void PutLiteral(uint8_t* out, uint32_t coded) {
  const uint8_t pair[2] = {static_cast<uint8_t>(coded), static_cast<uint8_t>(coded >> 8)};
  memcpy(out, pair, 2);
}

// ---- coding a row by its marks ----
//
// Most bytes of a picture go out as they are; the others begin a run or are a lone byte
// of 0xC0..0xFF, and both go out as a count byte and the byte (a lone high byte being a
// run of 1). So the row is first marked, 64 positions to a word: where a byte equals the
// next, where the plain copy must stop, and which stops begin a run rather than lie in
// the run before them. Then every beginning writes the plain bytes since the last run in
// whole pieces, its count and its byte, with no branch on what kind of stop it is and
// with each beginning found from the marks rather than from the end of the last run. A
// photo has a stop every six bytes or so, in no order a branch could learn.

const int32_t kMarkedRowBytes = 32767;  // the longest row coded by its marks
const int32_t kMarkWords = kMarkedRowBytes / 64 + 2;
const int32_t kCopyPiece = 32;

struct RowMarks {
  uint64_t equal[kMarkWords];  // byte p equals byte p + 1 (never the last byte)
  uint64_t stop[kMarkWords];   // equal, or a byte that would read as a count, or the end n
  uint64_t begin[kMarkWords];  // a stop not in a run that began before it
};

// Bit k of the result is mark p + k; words holds one word past the one of p.
inline uint64_t MarksFrom(const uint64_t* words, int32_t p) {
  const uint64_t low = words[p >> 6] >> (p & 63);
  const uint64_t high = (words[(p >> 6) + 1] << 1) << (63 - (p & 63));
  return low | high;
}

inline bool IsCountLike(uint8_t v) { return (v & 0xC0) == 0xC0; }

void MarkRow(const uint8_t* in, int32_t n, RowMarks& m) {
  const int32_t words = (n >> 6) + 2;
  int32_t w = 0;
#ifdef __SSE2__
  // Whole words while the byte after their last position lies in the row.
  const __m128i top = _mm_set1_epi8(static_cast<char>(0xC0));
  for (; 64 * w + 64 < n; ++w) {
    uint64_t same = 0, high = 0;
    for (int piece = 0; piece < 4; ++piece) {
      const uint8_t* at = in + 64 * w + 16 * piece;
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
      same |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, after))))
              << (16 * piece);
      high |=
          static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(here, top), top))))
          << (16 * piece);
    }
    m.equal[w] = same;
    m.stop[w] = same | high;
  }
#endif
  for (int32_t rest = w; rest < words; ++rest) m.equal[rest] = m.stop[rest] = 0;
  for (int32_t p = 64 * w; p < n; ++p) {
    const uint64_t bit = uint64_t{1} << (p & 63);
    if (p + 1 < n && in[p + 1] == in[p]) m.equal[p >> 6] |= bit;
    if (IsCountLike(in[p])) m.stop[p >> 6] |= bit;
  }
  for (int32_t rest = w; rest < words; ++rest) {
    m.stop[rest] |= m.equal[rest];
    if (rest == n >> 6) m.stop[rest] |= uint64_t{1} << (n & 63);
  }
  uint64_t carry = 0;  // whether the last byte of the word before equals the first here
  for (int32_t i = 0; i < words; ++i) {
    m.begin[i] = m.stop[i] & ~(m.equal[i] << 1 | carry);
    carry = m.equal[i] >> 63;
  }
}

// Codes the row by its marks as far as pieces can be copied without reaching past its
// end (kCopyPiece bytes); returns where the rest begins, o having grown by what was
// written. Every pixel byte becomes at most two, so out's room of 2 n holds the pieces.
int32_t EncodeMarked(const uint8_t* in, int32_t n, uint8_t* out, int32_t& o) {
  RowMarks m;
  MarkRow(in, n, m);
  int32_t coded = 0;  // the bytes before this are written
  int32_t w = 0;
  uint64_t begins = m.begin[0];
  for (;;) {
    while (begins == 0) begins = m.begin[++w];  // the end n always begins
    const int32_t p = 64 * w + __builtin_ctzll(begins);
    begins &= begins - 1;
    if (p + kCopyPiece > n) return coded;
    const int32_t plain = p - coded;
    int32_t done = 0;
    do {
      memcpy(out + o + done, in + coded + done, kCopyPiece);
      done += kCopyPiece;
    } while (done < plain);
    o += plain;
    // The run at p: its byte and the equal ones after it, 63 at most.
    const int32_t run = 1 + __builtin_ctzll(~MarksFrom(m.equal, p) | uint64_t{1} << (kPcxMaxRun - 1));
    out[o] = static_cast<uint8_t>(0xC0 | run);
    out[o + 1] = in[p];
    o += 2;
    coded = p + run;
    if (run == kPcxMaxRun) {
      // A longer run goes on as a new one, which its marks do not show as beginning.
      w = coded >> 6;
      const int32_t bit = coded & 63;
      begins = (m.begin[w] & ~uint64_t{0} << bit) | (m.stop[w] & uint64_t{1} << bit);
    }
  }
}

}  // namespace

int32_t EncodePcxBytesMarked(const uint8_t* in, int32_t n, uint8_t* out) {
  int32_t o = 0;
  int32_t i = n <= kMarkedRowBytes ? EncodeMarked(in, n, out, o) : 0;
  while (i < n) {
    const uint8_t v = in[i];
    if (i + 1 < n && in[i + 1] == v) {
      int32_t run = 2;
      while (run < kPcxMaxRun && i + run < n && in[i + run] == v) ++run;
      out[o++] = static_cast<uint8_t>(0xC0 | run);
      out[o++] = v;
      i += run;
    } else {
      const uint32_t coded = kLiterals.of[v];
      PutLiteral(out + o, coded);
      o += static_cast<int32_t>(coded >> 16);
      ++i;
    }
  }
  return o;
}
