// Floyd-Steinberg error diffusion for the reducing workers of the colour stage. Rows go
// top to bottom, pixels left to right; the error of a pixel goes 7/16 to the right,
// 3/16 below left, 5/16 below and 1/16 below right, every share truncated toward zero.
#pragma once
#include <cstdint>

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
