/*
 * Holds the error rows that carry dithering error down an image, and turns one source row at a
 * time into packed black and white pixels. The rows are allocated once per image, and their
 * contents pass from each call to the next, so rows must be dithered in order from the top.
 */
#include "colour/dither.h"

#include <cstdlib>

namespace {
// Entries beyond width + 1 are spare.
const int32_t kSpareEntries = 34;
}  // namespace

bool AllocateErrorRows(ErrorRows& rows, int32_t width) {
  if (width < 0) width = 0;
  // The last pixel spreads error as far as entry width + 1, so width + 2 entries are the least
  // that will do.
  const size_t entries = static_cast<size_t>(width) + kSpareEntries;
  rows.width = width;
  rows.current = static_cast<ErrorEntry*>(calloc(entries, sizeof(ErrorEntry)));
  rows.next = static_cast<ErrorEntry*>(calloc(entries, sizeof(ErrorEntry)));
  if (rows.current && rows.next) return true;
  // One row may have been allocated; free ignores the null one.
  FreeErrorRows(rows);
  return false;
}

void FreeErrorRows(ErrorRows& rows) {
  free(rows.current);
  free(rows.next);
  rows.current = rows.next = nullptr;
}

void NextErrorRow(ErrorRows& rows) {
  ErrorEntry* old = rows.current;
  rows.current = rows.next;
  rows.next = old;
  // The margins are never read; clearing them only keeps them from piling up over many rows.
  const ErrorEntry zero = {0, 0, 0};
  rows.next[0] = zero;
  rows.next[rows.width + 1] = zero;
}

namespace {

template <int SourceBits>
void DitherPixelsTo1(const uint8_t* source, const Palette& palette, int32_t width, ErrorRows& rows, uint8_t* out) {
  unsigned pending = 0;  // pixels of the output byte being built
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* colour = SourceColour<SourceBits>(source, x, palette);
    int r = colour[0], g = colour[1], b = colour[2];
    AdjustColour(rows, x, r, g, b);
    // The weights add up to 16, so 2048 is grey 128: an even 127 gives 2032, black.
    const unsigned white = 5 * r + 9 * g + 2 * b >= 2048 ? 1 : 0;
    const int q = white ? 255 : 0;
    // Grey 100 turned black leaves 100, shared as 43, 18, 31 and 6; truncation drops the other 2.
    SpreadError(rows, x, r - q, g - q, b - q);
    pending = (pending << 1) | white;
    if (((x + 1) & 7) == 0) {
      *out++ = static_cast<uint8_t>(pending);
      pending = 0;
    }
  }
  // With width 10, two pixels are pending and move up by 6 bits.
  if (width & 7) *out = static_cast<uint8_t>(pending << (8 - (width & 7)));
}

}  // namespace

void DitherRowTo1Plain(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width, ErrorRows& rows,
                       uint8_t* out) {
  switch (sourceBits) {
    case 4:
      DitherPixelsTo1<4>(source, palette, width, rows, out);
      break;
    case 8:
      DitherPixelsTo1<8>(source, palette, width, rows, out);
      break;
    default:
      DitherPixelsTo1<24>(source, palette, width, rows, out);
  }
  NextErrorRow(rows);
}

const DitherRowTo1Version kDitherRowTo1Versions[] = {
    {"plain", DitherRowTo1Plain},
#if IMAGETOOLS_FAST_PATHS
    {"masked", DitherRowTo1Masked},
#ifdef IMAGETOOLS_DITHER_TO1_SSE2
    {"sse2", DitherRowTo1Sse2},
#endif
#endif
};
const int kDitherRowTo1VersionCount = sizeof kDitherRowTo1Versions / sizeof kDitherRowTo1Versions[0];
