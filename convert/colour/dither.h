// Floyd-Steinberg error diffusion for the reducing workers of the colour stage. Rows go
// top to bottom, pixels left to right; the error of a pixel goes 7/16 to the right,
// 3/16 below left, 5/16 below and 1/16 below right, every share truncated toward zero.
#pragma once
#include <cstdint>

#include "job/job.h"

struct ErrorEntry {
  int16_t red, green, blue;
};

// Two rows of width + 34 entries: entry x + 1 belongs to pixel x; entries 0 and
// width + 1 are margins that take error which is never read back.
struct ErrorRows {
  ErrorEntry* current;  // errors carried into the row being converted
  ErrorEntry* next;     // errors for the row below
  int32_t width;
};

// Allocates and zeroes both rows; false when memory is short (nothing stays allocated).
bool AllocateErrorRows(ErrorRows& rows, int32_t width);
void FreeErrorRows(ErrorRows& rows);
// After the last pixel of a row: the rows exchange roles. The old current row was
// cleared pixel by pixel while it was read, so only its margins need clearing.
void NextErrorRow(ErrorRows& rows);

// The four shares of one component's error e (-255..255), each truncated toward zero on
// its own, looked up rather than computed: kErrorShares.of[e + 255].
struct ErrorShares {
  int16_t right, belowLeft, below, belowRight;
};
struct ErrorShareTable {
  ErrorShares of[511];
};
constexpr ErrorShareTable MakeErrorShareTable() {
  ErrorShareTable table{};
  for (int e = -255; e <= 255; ++e)
    table.of[e + 255] = ErrorShares{static_cast<int16_t>(7 * e / 16), static_cast<int16_t>(3 * e / 16),
                                    static_cast<int16_t>(5 * e / 16), static_cast<int16_t>(e / 16)};
  return table;
}
constexpr ErrorShareTable kErrorShares = MakeErrorShareTable();

inline int ClampComponent(int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Adds the error carried to pixel x, clamps each component to 0..255 and clears the entry.
inline void AdjustColour(ErrorRows& rows, int32_t x, int& red, int& green, int& blue) {
  ErrorEntry& e = rows.current[x + 1];
  red = ClampComponent(red + e.red);
  green = ClampComponent(green + e.green);
  blue = ClampComponent(blue + e.blue);
  e.red = e.green = e.blue = 0;
}

inline void AddShare(ErrorEntry& entry, int weight, int red, int green, int blue) {
  // C++ division truncates toward zero, as the shares must.
  entry.red = static_cast<int16_t>(entry.red + weight * red / 16);
  entry.green = static_cast<int16_t>(entry.green + weight * green / 16);
  entry.blue = static_cast<int16_t>(entry.blue + weight * blue / 16);
}

// Spreads the error (adjusted colour minus the colour chosen) of pixel x.
inline void SpreadError(ErrorRows& rows, int32_t x, int red, int green, int blue) {
  AddShare(rows.current[x + 2], 7, red, green, blue);
  AddShare(rows.next[x], 3, red, green, blue);
  AddShare(rows.next[x + 1], 5, red, green, blue);
  AddShare(rows.next[x + 2], 1, red, green, blue);
}

// The colour of pixel x of a source row of the given depth (4, 8 or 24 bits).
template <int Bits>
inline const uint8_t* SourceColour(const uint8_t* row, int32_t x, const Palette& palette) {
  if constexpr (Bits == 24) return row + 3 * x;
  if constexpr (Bits == 8) return palette[row[x]];
  const uint8_t pair = row[x >> 1];
  return palette[(x & 1) ? (pair & 15) : (pair >> 4)];
}

// Dithers one row of width pixels of a 4-, 8- or 24-bit source row (palette giving the
// colours of the first two) to 1 bit: black, or white where the grey 5 r + 9 g + 2 b of
// the adjusted colour is 2048 or more, packed eight pixels a byte, first pixel highest,
// padding bits 0. On entry rows.current holds the error carried into the row (entries 1
// to width; its margins are never read) and rows.next is all 0; on return rows.current
// holds the error carried into the next row and rows.next is all 0 again.
typedef void (*DitherRowTo1Function)(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width,
                                     ErrorRows& rows, uint8_t* out);

// The plain version, pixel by pixel through AdjustColour and SpreadError.
void DitherRowTo1Plain(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width, ErrorRows& rows,
                       uint8_t* out);

#if IMAGETOOLS_FAST_PATHS
// Fast versions (dither_fast.cpp): the errors of the row are stored and carried down
// afterwards, away from the chain of pixel choices. The masked one runs on any machine;
// the vector one where SSE2 and 64-bit moves into vector registers exist.
void DitherRowTo1Masked(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width, ErrorRows& rows,
                        uint8_t* out);
#if defined(__SSE2__) && defined(__x86_64__)
#define IMAGETOOLS_DITHER_TO1_SSE2 1
void DitherRowTo1Sse2(const uint8_t* source, int sourceBits, const Palette& palette, int32_t width, ErrorRows& rows,
                      uint8_t* out);
#endif
#endif

struct DitherRowTo1Version {
  const char* name;
  DitherRowTo1Function dither;
};
// Every version this build has, the plain one first; the colour stage uses the last.
extern const DitherRowTo1Version kDitherRowTo1Versions[];
extern const int kDitherRowTo1VersionCount;
