#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "colour/colour_stage.h"
#include "geometry/clip_pad.h"
#include "geometry/mirror.h"
#include "geometry/resize.h"
#include "geometry/rotate.h"
#include "job/job.h"
#include "raster.h"
#include "recorder.h"

namespace {

// Sixteen colours far apart; the rest of the palette is black, as a 16-colour file leaves it.
const uint8_t kColours[16][3] = {
    {0, 0, 0},     {255, 0, 0},     {0, 255, 0},     {0, 0, 255},   {255, 255, 0}, {255, 0, 255},
    {0, 255, 255}, {255, 255, 255}, {128, 0, 0},     {0, 128, 0},   {0, 0, 128},   {128, 128, 0},
    {128, 0, 128}, {0, 128, 128},   {128, 128, 128}, {64, 192, 32},
};

// A 13 x 7 4-bit image (rows of 8 bytes, padded like a BMP row) and its palette.
Raster FourBitImage() {
  Raster r;
  r.width = 13;
  r.height = 7;
  r.bits = 4;
  r.rowBytes = 8;
  r.bytes.assign(56, 0);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      uint8_t v = static_cast<uint8_t>((x * 3 + y * 5 + x * y) % 16);
      r.bytes[y * 8 + x / 2] |= x % 2 ? v : static_cast<uint8_t>(v << 4);
    }
  memset(job.image.inputPalette, 0, sizeof job.image.inputPalette);
  memcpy(job.image.inputPalette, kColours, sizeof kColours);
  return r;
}

int Nibble(const Raster& r, int32_t x, int32_t y) {
  uint8_t b = r.bytes[y * r.rowBytes + x / 2];
  return x % 2 ? b & 15 : b >> 4;
}

std::vector<uint8_t> Colour(const uint8_t (&c)[3]) { return std::vector<uint8_t>(c, c + 3); }

}  // namespace

// Every stage that works on whole bytes widens a 4-bit image to 8 bits with its own
// colours, marks it as widened from 16 colours and leaves the requested depth, palette and
// dithering to the final colour stage.
TEST(Widening, FourBitImageKeepsItsColoursThroughEveryStage) {
  struct Case {
    const char* what;
    void (*setUp)();
    void (*stage)();
    int16_t width, height;
    bool widens;
    // Source pixel of output pixel (x, y).
    void (*source)(int32_t x, int32_t y, int32_t& sx, int32_t& sy);
  } cases[] = {
      {"clip",
       [] {
         CopyText(job.clipLeftText, "2"), CopyText(job.clipTopText, "1"), CopyText(job.clipWidthText, "9"),
             CopyText(job.clipHeightText, "5");
       },
       ClipPad, 9, 5, true, [](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = x + 2, sy = y + 1; }},
      {"pad", [] { CopyText(job.clipWidthText, "15"), CopyText(job.clipHeightText, "7"); }, ClipPad, 15, 7, true,
       [](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = x < 13 ? x : -1, sy = y; }},
      {"resize", [] { CopyText(job.resizeWidthText, "26"), CopyText(job.resizeHeightText, "7"); }, ResizeImage, 26, 7,
       true, [](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = (2 * x * 12 + 25) / 50, sy = y; }},
      {"rotate", [] { job.rotation = 90; }, RotateImage, 7, 13, true,
       [](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = y, sy = 6 - x; }},
      {"mirror left-right", [] { job.mirrorLeftRight = 1; }, MirrorImage, 13, 7, true,
       [](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = 12 - x, sy = y; }},
      {"mirror top-bottom", [] { job.mirrorTopBottom = 1; }, MirrorImage, 13, 7, false,
       [](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = x, sy = 6 - y; }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Raster in = FourBitImage();
    LoadRaster(in);
    job.outputBits = 4;
    job.paletteKind = PaletteGray;
    job.dither = 1;
    c.setUp();
    c.stage();
    ASSERT_FALSE(job.failed) << c.what;
    EXPECT_EQ(job.outputBits, 4) << c.what;
    EXPECT_EQ(job.paletteKind, PaletteGray) << c.what;
    EXPECT_EQ(job.dither, 1) << c.what;
    EXPECT_EQ(job.expandedFrom16, c.widens ? 1 : 0) << c.what;
    Raster out = SourceRaster();
    ASSERT_EQ(out.bits, c.widens ? 8 : 4) << c.what;
    ASSERT_EQ(out.width, c.width) << c.what;
    ASSERT_EQ(out.height, c.height) << c.what;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        int32_t sx, sy;
        c.source(x, y, sx, sy);
        int index = c.widens ? out.bytes[y * out.rowBytes + x] : Nibble(out, x, y);
        std::vector<uint8_t> want = sx < 0 ? std::vector<uint8_t>{0, 0, 0} : Colour(kColours[Nibble(in, sx, sy)]);
        ASSERT_EQ(Colour(job.image.inputPalette[index]), want) << c.what << " at " << x << "," << y;
        // The widening copies the index itself; a pad is index 0.
        ASSERT_EQ(index, sx < 0 ? 0 : Nibble(in, sx, sy)) << c.what << " at " << x << "," << y;
      }
  }
}

TEST(Widening, OneBitImageBecomesBlackAndWhiteIndexes) {
  ScratchDir dir;
  Raster in;
  in.width = 10;
  in.height = 3;
  in.bits = 1;
  in.rowBytes = 4;
  in.bytes = {0x80, 0x40, 0, 0, 0xF0, 0x0F, 0, 0, 0x01, 0xC0, 0, 0};
  LoadRaster(in);
  // An inverted ramp, as the grey palette leaves it for a file whose 0 is white: widening
  // keeps the indexes, and the palette still says 0 is white.
  Palette& p = job.image.inputPalette;
  p[0][0] = p[0][1] = p[0][2] = 255;
  p[1][0] = p[1][1] = p[1][2] = 0;
  job.outputBits = 1;
  job.mirrorLeftRight = 1;
  MirrorImage();
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.expandedFrom16, 0);
  Raster out = SourceRaster();
  ASSERT_EQ(out.bits, 8);
  std::vector<uint8_t> got, mirrored;
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 10; ++x) got.push_back(out.bytes[y * out.rowBytes + x]);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      int32_t sx = 9 - x;
      mirrored.push_back((in.bytes[y * 4 + sx / 8] >> (7 - sx % 8)) & 1);
    }
  EXPECT_EQ(got, mirrored);
  EXPECT_EQ(Colour(job.image.inputPalette[0]), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Colour(job.image.inputPalette[1]), (std::vector<uint8_t>{0, 0, 0}));
}

// The final remap to the grey palette sees the colours the widened indexes stand for, so a
// clipped white image comes out as the grey that white always becomes.
TEST(Widening, WhiteFourBitImageClippedToGreyStaysWhite) {
  std::vector<uint8_t> results[2];
  for (int clipped = 0; clipped < 2; ++clipped) {
    ScratchDir dir;
    Raster in = FourBitImage();
    std::fill(in.bytes.begin(), in.bytes.end(), 0x77);  // index 7, white
    LoadRaster(in);
    job.outputBits = 8;
    job.paletteKind = PaletteGray;
    if (clipped) {
      CopyText(job.clipLeftText, "1"), CopyText(job.clipTopText, "1");
      CopyText(job.clipWidthText, "4"), CopyText(job.clipHeightText, "3");
      ClipPad();
    }
    ColourStage();
    ASSERT_FALSE(job.failed);
    Raster out = SourceRaster();
    ASSERT_EQ(out.bits, 8);
    results[clipped] = Colour(job.image.outputPalette[out.bytes[0]]);
    for (int32_t y = 0; y < out.height; ++y)
      for (int32_t x = 0; x < out.width; ++x) ASSERT_EQ(out.bytes[y * out.rowBytes + x], out.bytes[0]);
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[1], (std::vector<uint8_t>{240, 240, 240}));  // white under the grey palette
}

// Colours within one 12-bit key of each other keep their own entries through a widening
// and the way back to 4 bits with the image's own palette.
TEST(Widening, CloseColoursKeepTheirIndexesOnTheWayBackToFourBits) {
  ScratchDir dir;
  Raster in = FourBitImage();
  LoadRaster(in);
  const uint8_t close[16][3] = {{0, 0, 0},    {255, 255, 255}, {250, 250, 250}, {8, 8, 8},
                                {128, 0, 0},  {136, 0, 0},     {0, 128, 0},     {0, 120, 8},
                                {0, 0, 128},  {240, 240, 0},   {248, 232, 8},   {90, 90, 90},
                                {97, 97, 97}, {200, 16, 200},  {15, 15, 15},    {238, 238, 238}};
  memcpy(job.image.inputPalette, close, sizeof close);
  job.outputBits = 4;
  job.paletteKind = PaletteOriginal;
  job.mirrorLeftRight = 1;
  MirrorImage();
  ASSERT_FALSE(job.failed);
  ASSERT_EQ(SourceRaster().bits, 8);
  ColourStage();
  ASSERT_FALSE(job.failed);
  Raster out = SourceRaster();
  ASSERT_EQ(out.bits, 4);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(Nibble(out, x, y), Nibble(in, 12 - x, y)) << x << "," << y;
  for (int i = 0; i < 16; ++i) ASSERT_EQ(Colour(job.image.outputPalette[i]), Colour(close[i])) << i;
}
