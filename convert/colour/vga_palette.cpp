#include "colour/vga_palette.h"

#include "colour/colour_key.h"

namespace {

struct PaletteData {
  uint8_t rgb[kPaletteEntries][3];
};

// Entries 0-15: the sixteen text-mode colours.
constexpr uint8_t kStandardColours[16][3] = {
    {0, 0, 0},     {0, 0, 168},    {0, 168, 0},    {0, 168, 168},    // black, blue, green, cyan
    {168, 0, 0},   {168, 0, 168},  {168, 84, 0},   {168, 168, 168},  // red, magenta, brown, light grey
    {84, 84, 84},  {84, 84, 252},  {84, 252, 84},  {84, 252, 252},   // dark grey, bright blue, green, cyan
    {252, 84, 84}, {252, 84, 252}, {252, 252, 84}, {252, 252, 252},  // bright red, magenta, yellow, white
};

// Entries 16-31: a grey ramp.
constexpr uint8_t kGreyRamp[16] = {0, 20, 32, 44, 56, 68, 80, 96, 112, 128, 144, 160, 180, 200, 224, 252};

// Entries 32-247: nine runs of 24 hues, each run made of five levels a0..a4: three
// intensities, each at high, medium and low saturation.
constexpr uint8_t kRunLevels[9][5] = {
    {0, 64, 124, 188, 252}, {124, 156, 188, 220, 252}, {180, 196, 216, 232, 252},  // bright
    {0, 28, 56, 84, 112},   {56, 68, 84, 96, 112},     {80, 88, 96, 104, 112},     // medium
    {0, 16, 32, 48, 64},    {32, 40, 48, 56, 64},      {44, 48, 52, 60, 64},       // dark
};

// The 24 hues of a run as level numbers (red, green, blue), round the colour circle from
// blue through magenta, red, yellow, green and cyan.
constexpr uint8_t kHueLevels[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

constexpr PaletteData BuildVgaPalette() {
  PaletteData p{};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) p.rgb[i][c] = kStandardColours[i][c];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) p.rgb[16 + i][c] = kGreyRamp[i];
  for (int run = 0; run < 9; ++run)
    for (int hue = 0; hue < 24; ++hue)
      for (int c = 0; c < 3; ++c) p.rgb[32 + 24 * run + hue][c] = kRunLevels[run][kHueLevels[hue][c]];
  // Entries 248-255 stay black.
  return p;
}

constexpr PaletteData kVgaPalette = BuildVgaPalette();

}  // namespace

const Palette& VgaPalette = kVgaPalette.rgb;

const uint8_t* VgaIndexTable() {
  static uint8_t table[kColourKeys];
  static bool built = false;
  if (!built) {
    for (int key = 0; key < kColourKeys; ++key) {
      // The table measures from the full-range value of each 4-bit component.
      const int32_t r = 17 * KeyRed(key), g = 17 * KeyGreen(key), b = 17 * KeyBlue(key);
      int32_t best = 0x1FFFFFFF;
      int nearest = 0;
      for (int j = 0; j < kPaletteEntries; ++j) {
        const int32_t dr = r - kVgaPalette.rgb[j][0], dg = g - kVgaPalette.rgb[j][1], db = b - kVgaPalette.rgb[j][2];
        const int32_t d = dr * dr + dg * dg + db * db;
        if (d < best) {
          best = d;
          nearest = j;
        }
      }
      table[key] = static_cast<uint8_t>(nearest);
    }
    built = true;
  }
  return table;
}
