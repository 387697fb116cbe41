/*
 * Exercises the error-diffusion code at two levels. The first tests call the error-row helpers
 * directly with hand-worked numbers. The later ones load a 24-bit raster, run the whole colour
 * stage through the global job with dithering on, and unpack the result to one value per pixel.
 * The closing test compares that result with an independent in-memory model, which has to agree on
 * every truncation and clamp because one differing share can change later pixels.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "colour/colour_stage.h"
#include "colour/dither.h"
#include "colour/vga_palette.h"
#include "job/job.h"
#include "raster_file.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// Works only through the global job, so a raster has to be loaded first; the result is then read
// back with CurrentRaster.
void RunDithered(int16_t bits, PaletteKind kind) {
  job.outputBits = bits;
  job.paletteKind = kind;
  job.dither = 1;
  ColourStage();
}

// Unpacks rows of (width*bits+7)/8 bytes into pixel values.
std::vector<int> Unpack(const std::vector<uint8_t>& bytes, int width, int height, int bits) {
  std::vector<int> out;
  const int rowBytes = (width * bits + 7) / 8;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int bit = x * bits;
      // The leftmost pixel sits in the high bits. At 1 bit, x = 9 gives bit 9, so byte 1 is
      // shifted right by 8 - 1 - 1 = 6 before masking.
      out.push_back((bytes[y * rowBytes + bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1));
    }
  return out;
}

// A plain Floyd-Steinberg over a whole picture held in memory: one error plane per row,
// shares truncated toward zero, error leaving the picture dropped. choose(r, g, b, q)
// returns the output value and the colour q it stands for.
template <class Choose>
std::vector<int> ModelDither(const std::vector<Rgb>& pixels, int width, int height, Choose choose) {
  // Column x is kept at slot x + 1. The extra row at the bottom receives what the last picture row
  // sends down, so the loop needs no check for it.
  std::vector<std::vector<int>> err(height + 1, std::vector<int>(3 * (width + 2), 0));
  std::vector<int> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb& p = pixels[y * width + x];
      int c[3] = {p.r, p.g, p.b};
      for (int i = 0; i < 3; ++i) {
        c[i] += err[y][3 * (x + 1) + i];
        // Clamping comes before the choice, and the error below is taken from the clamped value,
        // so carried error beyond 0..255 is lost rather than passed on.
        c[i] = c[i] < 0 ? 0 : c[i] > 255 ? 255 : c[i];
      }
      int q[3];
      out.push_back(choose(c[0], c[1], c[2], q));
      for (int i = 0; i < 3; ++i) {
        const int e = c[i] - q[i];
        // Multiplying before dividing decides the truncation: e = -3 gives -21 / 16 = -1 to the
        // right and 0 to the other three neighbours. What truncation drops is not handed to
        // another neighbour.
        if (x + 1 < width) err[y][3 * (x + 2) + i] += 7 * e / 16;
        if (x > 0) err[y + 1][3 * x + i] += 3 * e / 16;
        err[y + 1][3 * (x + 1) + i] += 5 * e / 16;
        if (x + 1 < width) err[y + 1][3 * (x + 2) + i] += e / 16;
      }
    }
  return out;
}

}  // namespace

TEST(Dither, SharesTruncateTowardZeroPerComponent) {
  struct Case {
    int error, right, belowLeft, below, belowRight;
  } cases[] = {
      {-3, -1, 0, 0, 0},           {2, 0, 0, 0, 0},     {16, 7, 3, 5, 1}, {-17, -7, -3, -5, -1}, {255, 111, 47, 79, 15},
      {-255, -111, -47, -79, -15}, {-6, -2, -1, -1, 0},
  };
  for (const Case& c : cases) {
    ErrorRows rows;
    ASSERT_TRUE(AllocateErrorRows(rows, 4));
    // Red carries the case, green its negation, blue nothing: the components stay apart.
    SpreadError(rows, 1, c.error, -c.error, 0);
    // Entries are offset by one, so column 1 owns entry 2: its right neighbour is current[3], and
    // the row below uses next[1] to next[3].
    EXPECT_EQ(rows.current[3].red, c.right) << c.error;
    EXPECT_EQ(rows.current[3].green, -c.right);
    EXPECT_EQ(rows.next[1].red, c.belowLeft) << c.error;
    EXPECT_EQ(rows.next[2].red, c.below) << c.error;
    EXPECT_EQ(rows.next[3].red, c.belowRight) << c.error;
    EXPECT_EQ(rows.next[3].green, -c.belowRight);
    EXPECT_EQ(rows.current[3].blue + rows.next[1].blue + rows.next[2].blue + rows.next[3].blue, 0);
    FreeErrorRows(rows);
  }
}

TEST(Dither, AdjustClampsAndClearsTheCarriedError) {
  ErrorRows rows;
  ASSERT_TRUE(AllocateErrorRows(rows, 3));
  // Entry 2 belongs to column 1. Red becomes 20 - 50 = -30 and is held at 0, green 200 + 100 = 300
  // is held at 255, and blue is simply 7 + 3.
  rows.current[2] = {-50, 100, 3};
  int r = 20, g = 200, b = 7;
  AdjustColour(rows, 1, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 10);
  // The OR is zero only if all three components are. A leftover here would return as stale error
  // once this row serves as the next row.
  EXPECT_EQ(rows.current[2].red | rows.current[2].green | rows.current[2].blue, 0);
  // The rows exchange roles; the old current row comes back as the next row.
  ErrorEntry* oldCurrent = rows.current;
  NextErrorRow(rows);
  EXPECT_EQ(rows.next, oldCurrent);
  FreeErrorRows(rows);
}

// Grey 128 is just bright enough for 1, leaving an error of -127. The right neighbour gets -889 /
// 16 = -55 and becomes 73, hence 0; its error sends 31 onward, giving 159 and 1 again.
TEST(Dither, MidGreyBecomesACheckerboardAtOneBit) {
  ScratchDir dir;
  MessageRecorder recorder;
  const int width = 9, height = 4;
  LoadRaster(width, height, 24, 27, std::vector<uint8_t>(27 * height, 128));
  RunDithered(1, PaletteOriginal);
  ASSERT_FALSE(job.failed);
  const std::vector<int> bits = Unpack(CurrentRaster(), width, height, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) EXPECT_EQ(bits[y * width + x], (x + y + 1) % 2) << x << "," << y;
}

// An exact palette colour leaves no error to spread. White in 8-bit grey is the exception: level
// 240 leaves 15, but 255 plus any positive share is clamped back to 255, so the value never moves.
TEST(Dither, AColourItsOwnPaletteEntryMakesNoPattern) {
  struct Case {
    Rgb colour;
    int16_t bits;
    PaletteKind kind;
    int value;
  } cases[] = {
      {{255, 255, 255}, 1, PaletteGray, 1}, {{0, 0, 0}, 1, PaletteGray, 0},
      {{0, 0, 168}, 8, PaletteVga, 1},      {{255, 255, 255}, 8, PaletteGray, 240},  // held by the clamp
      {{168, 84, 0}, 4, PaletteVga, 6},     {{0, 0, 0}, 4, PaletteGray, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const int width = 7, height = 5;
    std::vector<Rgb> pixels(width * height, c.colour);
    LoadRaster(width, height, 24, 3 * width, RgbBytes(pixels));
    RunDithered(c.bits, c.kind);
    ASSERT_FALSE(job.failed);
    const std::vector<int> values = Unpack(CurrentRaster(), width, height, c.bits);
    EXPECT_EQ(values, std::vector<int>(width * height, c.value)) << c.bits << " " << c.kind;
  }
}

TEST(Dither, MatchesAPlainFloydSteinbergModel) {
  const int width = 13, height = 7;
  std::vector<Rgb> pixels;
  srand(7);
  for (int i = 0; i < width * height; ++i)
    pixels.push_back(
        {static_cast<uint8_t>(rand() % 256), static_cast<uint8_t>(rand() % 256), static_cast<uint8_t>(rand() % 256)});
  auto toOne = [](int r, int g, int b, int* q) {
    const int v = (5 * r + 9 * g + 2 * b) / 16 >= 128;
    q[0] = q[1] = q[2] = v ? 255 : 0;
    return v;
  };
  // The level is also the colour shown, at most 16 * 15 = 240, so even white leaves an error.
  auto toGrey8 = [](int r, int g, int b, int* q) {
    const int v = 5 * (r >> 4) + 9 * (g >> 4) + 2 * (b >> 4);
    q[0] = q[1] = q[2] = v;
    return v;
  };
  // Level 15 stands for 17 * 15 = 255, so here white is reproduced exactly.
  auto toGrey4 = [](int r, int g, int b, int* q) {
    const int v = (5 * (r >> 4) + 9 * (g >> 4) + 2 * (b >> 4)) / 16;
    q[0] = q[1] = q[2] = 17 * v;
    return v;
  };
  // The index comes from the 4-bit-per-component key, but the error is measured from the full
  // clamped colour to the actual palette entry.
  auto toVga = [](int r, int g, int b, int* q) {
    const int v = VgaIndexTable()[((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)];
    for (int i = 0; i < 3; ++i) q[i] = VgaPalette[v][i];
    return v;
  };
  struct Case {
    int16_t bits;
    PaletteKind kind;
    std::vector<int> expected;
  } cases[] = {
      {1, PaletteVga, ModelDither(pixels, width, height, toOne)},
      {8, PaletteGray, ModelDither(pixels, width, height, toGrey8)},
      {4, PaletteGray, ModelDither(pixels, width, height, toGrey4)},
      {8, PaletteVga, ModelDither(pixels, width, height, toVga)},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(width, height, 24, 3 * width, RgbBytes(pixels));
    RunDithered(c.bits, c.kind);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(Unpack(CurrentRaster(), width, height, c.bits), c.expected) << c.bits << " " << c.kind;
  }
}
