// The fast versions of DitherRowTo1Plain. Every pixel waits for the previous one: its
// colour takes 7/16 of the last error, which depends on the last choice. That chain is
// kept to add, clamp, grey test and a select; the errors themselves are stored and turned
// into the next row's carried error afterwards (CarryErrorsDown), away from the chain.
// The same sums as SpreadError, since none comes near the 16-bit limit.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "colour/dither.h"

namespace {

// Below-row share k/16 of an error, truncated toward zero.
inline int BelowShare(int weight, int error) { return weight * error / 16; }

#ifdef __SSE2__
// BelowShare on eight 16-bit errors at once; 5 x 255 stays far inside 16 bits.
inline __m128i SixteenthsTowardZero(__m128i v) {
  return _mm_srai_epi16(_mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(15))), 4);
}
#endif

// The errors of one row (entry x + 1 of errors belongs to pixel x, entries 0 and width + 1
// hold 0) become what the row below carries: 3/16 from the pixel above right, 5/16 from
// the pixel above and 1/16 from the pixel above left, each truncated on its own. The
// entries are taken as one run of 16-bit components, so that whole vectors can be used.
void CarryErrorsDown(const ErrorEntry* errorRow, ErrorEntry* carriedRow, int32_t width) {
  static_assert(sizeof(ErrorEntry) == 3 * sizeof(int16_t), "three packed components");
  const int16_t* errors = &errorRow[0].red;
  int16_t* carried = &carriedRow[0].red;
  const int32_t end = 3 * (width + 1);
  int32_t i = 3;
#ifdef __SSE2__
  // Reads reach entry width + 1 at most; the rows have spare entries beyond it.
  for (; i + 8 <= end; i += 8) {
    const __m128i aboveRight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i + 3));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i));
    const __m128i aboveLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i - 3));
    const __m128i threes = _mm_add_epi16(aboveRight, _mm_add_epi16(aboveRight, aboveRight));
    const __m128i fives = _mm_add_epi16(above, _mm_slli_epi16(above, 2));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(SixteenthsTowardZero(threes), SixteenthsTowardZero(fives)),
                                      SixteenthsTowardZero(aboveLeft));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(carried + i), sum);
  }
#endif
  for (; i < end; ++i)
    carried[i] = static_cast<int16_t>(BelowShare(3, errors[i + 3]) + BelowShare(5, errors[i]) +
                                      BelowShare(1, errors[i - 3]));
}

// After the pixels: the stored errors (rows.next) become the carried error (rows.current)
// and rows.next is cleared for the next row.
void FinishRow(ErrorRows& rows, int32_t width) {
  CarryErrorsDown(rows.next, rows.current, width);
  memset(rows.next, 0, (static_cast<size_t>(width) + 2) * sizeof(ErrorEntry));
}

inline void PutLastByte(uint8_t* out, unsigned pending, int32_t width) {
  if (width & 7) *out = static_cast<uint8_t>(pending << (8 - (width & 7)));
}

template <int SourceBits>
void MaskedPixels(const uint8_t* source, const Palette& palette, int32_t width, ErrorRows& rows, uint8_t* out) {
  const ErrorEntry* carried = rows.current;
  ErrorEntry* errors = rows.next;
  unsigned pending = 0;                    // pixels of the output byte being built
  int rightR = 0, rightG = 0, rightB = 0;  // 7/16 of the last error, for this pixel
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* colour = SourceColour<SourceBits>(source, x, palette);
    const ErrorEntry& c = carried[x + 1];
    const int r = ClampComponent(colour[0] + c.red + rightR);
    const int g = ClampComponent(colour[1] + c.green + rightG);
    const int b = ClampComponent(colour[2] + c.blue + rightB);
    // Black and white come in no predictable order, so the choice is made with a mask,
    // all ones for white, and both candidate shares are ready by the time it is known.
    // 7/16 of the error: black leaves e = v >= 0, (7v) >> 4; white leaves
    // e = v - 255 <= 0, truncated upward: (7e + 15) >> 4, that is (7v - 1770) >> 4.
    const int whiteMask = ~((5 * r + 9 * g + 2 * b - 2048) >> 31);
    const int r7 = 7 * r, g7 = 7 * g, b7 = 7 * b;
    const int blackR = r7 >> 4, blackG = g7 >> 4, blackB = b7 >> 4;
    rightR = blackR ^ ((blackR ^ ((r7 - 1770) >> 4)) & whiteMask);
    rightG = blackG ^ ((blackG ^ ((g7 - 1770) >> 4)) & whiteMask);
    rightB = blackB ^ ((blackB ^ ((b7 - 1770) >> 4)) & whiteMask);
    const int q = whiteMask & 255;
    errors[x + 1] = ErrorEntry{static_cast<int16_t>(r - q), static_cast<int16_t>(g - q), static_cast<int16_t>(b - q)};
    pending = (pending << 1) | (whiteMask & 1);
    if (((x + 1) & 7) == 0) {
      *out++ = static_cast<uint8_t>(pending);
      pending = 0;
    }
  }
  PutLastByte(out, pending, width);
}

#ifdef IMAGETOOLS_DITHER_TO1_SSE2
// The three components side by side in 16-bit lanes, the fourth lane 0 throughout: one
// instruction per step for all three, and a choice needing no move between registers.
// An entry is loaded and stored as 8 bytes; the store's fourth lane, 0, lands on the
// next entry's red, which the next pixel writes, or on the margin.
template <int SourceBits>
void VectorPixels(const uint8_t* source, const Palette& palette, int32_t width, ErrorRows& rows, uint8_t* out) {
  const ErrorEntry* carried = rows.current;
  ErrorEntry* errors = rows.next;
  unsigned pending = 0;  // pixels of the output byte being built
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255);
  const __m128i seven = _mm_set1_epi16(7);
  const __m128i whiteOffset = _mm_set1_epi16(1770);
  const __m128i greyWeights = _mm_setr_epi16(5, 9, 2, 0, 0, 0, 0, 0);
  const __m128i threshold = _mm_set1_epi32(2047);
  const __m128i threeLanes = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
  const __m128i whiteError = _mm_and_si128(top, threeLanes);
  __m128i right = zero;  // 7/16 of the last error, for this pixel
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* colour = SourceColour<SourceBits>(source, x, palette);
    const uint64_t lanes = colour[0] | uint64_t{colour[1]} << 16 | uint64_t{colour[2]} << 32;
    const __m128i c = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&carried[x + 1])), threeLanes);
    const __m128i base = _mm_add_epi16(_mm_cvtsi64_si128(static_cast<int64_t>(lanes)), c);
    const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(base, right), zero), top);
    // 5 r + 9 g + 2 b >= 2048, that is a grey of 128 or more: white, all ones.
    __m128i grey = _mm_madd_epi16(v, greyWeights);
    grey = _mm_add_epi32(grey, _mm_shuffle_epi32(grey, 1));
    const __m128i white = _mm_shufflelo_epi16(_mm_cmpgt_epi32(grey, threshold), 0);
    // 7/16 of the error: black leaves e = v >= 0, (7v) >> 4; white leaves
    // e = v - 255 <= 0, truncated upward: (7e + 15) >> 4, that is (7v - 1770) >> 4.
    const __m128i v7 = _mm_mullo_epi16(v, seven);
    const __m128i black = _mm_srai_epi16(v7, 4);
    right = _mm_xor_si128(
        black, _mm_and_si128(_mm_xor_si128(black, _mm_srai_epi16(_mm_sub_epi16(v7, whiteOffset), 4)), white));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&errors[x + 1]), _mm_sub_epi16(v, _mm_and_si128(white, whiteError)));
    pending = (pending << 1) | (static_cast<unsigned>(_mm_cvtsi128_si32(white)) & 1);
    if (((x + 1) & 7) == 0) {
      *out++ = static_cast<uint8_t>(pending);
      pending = 0;
    }
  }
  PutLastByte(out, pending, width);
}
#endif

}  // namespace

void DitherRowTo1Masked(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width, ErrorRows& rows,
                        uint8_t* out) {
  switch (sourceBits) {
    case 4:
      MaskedPixels<4>(source, palette, width, rows, out);
      break;
    case 8:
      MaskedPixels<8>(source, palette, width, rows, out);
      break;
    default:
      MaskedPixels<24>(source, palette, width, rows, out);
  }
  FinishRow(rows, width);
}

#ifdef IMAGETOOLS_DITHER_TO1_SSE2
void DitherRowTo1Sse2(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width, ErrorRows& rows,
                      uint8_t* out) {
  switch (sourceBits) {
    case 4:
      VectorPixels<4>(source, palette, width, rows, out);
      break;
    case 8:
      VectorPixels<8>(source, palette, width, rows, out);
      break;
    default:
      VectorPixels<24>(source, palette, width, rows, out);
  }
  FinishRow(rows, width);
}
#endif
