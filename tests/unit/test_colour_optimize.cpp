#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "colour/colour_stage.h"
#include "colour/optimize_palette.h"
#include "job/job.h"
#include "raster_file.h"
#include "recorder.h"
#include "scratch.h"

namespace {

int KeyOf(const Rgb& c) { return ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4); }

// The palette by its definition: counts from 1, saturated, all 4096 keys sorted by count
// (descending) and key; black, the first 254 of them, white.
std::vector<Rgb> ExpectedPalette(const std::vector<Rgb>& pixels) {
  std::vector<long> count(4096, 1);
  for (const Rgb& p : pixels) count[KeyOf(p)]++;
  std::vector<int> keys(4096);
  for (int k = 0; k < 4096; ++k) keys[k] = k;
  auto saturated = [&](int k) { return std::min(count[k], 65535L); };
  std::stable_sort(keys.begin(), keys.end(), [&](int a, int b) { return saturated(a) > saturated(b); });
  std::vector<Rgb> palette = {{0, 0, 0}};
  for (int i = 0; i < 254; ++i) {
    int k = keys[i];
    palette.push_back({static_cast<uint8_t>(16 * (k >> 8)), static_cast<uint8_t>(16 * ((k >> 4) & 15)),
                       static_cast<uint8_t>(16 * (k & 15))});
  }
  palette.push_back({255, 255, 255});
  return palette;
}

void ExpectPalette(const std::vector<Rgb>& expected) {
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(job.image.outputPalette[i][0], expected[i].r) << i;
    ASSERT_EQ(job.image.outputPalette[i][1], expected[i].g) << i;
    ASSERT_EQ(job.image.outputPalette[i][2], expected[i].b) << i;
  }
}

// 13 x 7 with four colours of distinct frequency, laid out unevenly.
std::vector<Rgb> FewColours(Rgb first) {
  std::vector<Rgb> pixels;
  const Rgb others[] = {{250, 3, 20}, {80, 85, 90}, {255, 255, 255}};
  for (int i = 0; i < 91; ++i) {
    const int slot = (i * 37) % 91;
    pixels.push_back(slot < 40 ? first : slot < 70 ? others[0] : slot < 85 ? others[1] : others[2]);
  }
  return pixels;
}

}  // namespace

TEST(OptimizePalette, PopularColoursBetweenBlackAndWhiteThenAbsentKeysInOrder) {
  for (PaletteKind kind : {PaletteOptimize, PaletteOriginal}) {
    ScratchDir dir;
    MessageRecorder recorder;
    const std::vector<Rgb> pixels = FewColours({20, 40, 60});
    // The raster starts 5 bytes into the file: both passes must start there.
    LoadRaster(13, 7, 24, 39, RgbBytes(pixels), 5);
    job.outputBits = 8;
    job.paletteKind = kind;
    ColourStage();
    ASSERT_FALSE(job.failed);
    const std::vector<Rgb> expected = ExpectedPalette(pixels);
    ExpectPalette(expected);
    EXPECT_EQ(expected[1].g, 32);  // the most frequent colour at entry 1
    EXPECT_EQ(expected[5].r, 0);   // then absent keys from key 0 on
    EXPECT_EQ(expected[6].b, 16);
    for (int i = 0; i < 255; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(job.image.outputPalette[i][c] % 16, 0) << i;
    // The remap reads the same rows: each colour lands on its own entry.
    const std::vector<uint8_t> out = CurrentRaster();
    ASSERT_EQ(out.size(), pixels.size());
    std::map<int, int> entryOfKey = {
        {KeyOf({20, 40, 60}), 1}, {KeyOf({250, 3, 20}), 2}, {KeyOf({80, 85, 90}), 3}, {KeyOf({255, 255, 255}), 4}};
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(out[i], entryOfKey[KeyOf(pixels[i])]) << i;
  }
}

TEST(OptimizePalette, FrequentBlackTakesEntryZero) {
  ScratchDir dir;
  MessageRecorder recorder;
  const std::vector<Rgb> pixels = FewColours({5, 0, 9});
  LoadRaster(13, 7, 24, 39, RgbBytes(pixels));
  job.outputBits = 8;
  job.paletteKind = PaletteOptimize;
  ColourStage();
  ASSERT_FALSE(job.failed);
  ExpectPalette(ExpectedPalette(pixels));
  EXPECT_EQ(job.image.outputPalette[1][0] + job.image.outputPalette[1][1] + job.image.outputPalette[1][2], 0);
  const std::vector<uint8_t> out = CurrentRaster();
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i].r == 5) {
      ASSERT_EQ(out[i], 0) << i;
    }
  }
}

TEST(OptimizePalette, CountsStopAt65535AndTiesGoToTheLowerKey) {
  ScratchDir dir;
  MessageRecorder recorder;
  // 400 x 400: 80000 pixels of a high key, 70000 of a lower key, 10000 of a third.
  std::vector<Rgb> pixels;
  for (int i = 0; i < 160000; ++i) {
    const int slot = (i * 7919) % 160000;
    pixels.push_back(slot < 80000 ? Rgb{240, 240, 240} : slot < 150000 ? Rgb{16, 0, 0} : Rgb{100, 100, 100});
  }
  LoadRaster(400, 400, 24, 1200, RgbBytes(pixels));
  OptimizePalette(job.image.outputPalette);
  ASSERT_FALSE(job.failed);
  ExpectPalette(ExpectedPalette(pixels));
  EXPECT_EQ(job.image.outputPalette[1][0], 16);   // the lower key first
  EXPECT_EQ(job.image.outputPalette[2][0], 240);  // though it has more pixels
  EXPECT_EQ(job.image.outputPalette[3][0], 96);
  EXPECT_EQ(FileTell(job.files.sourceHandle), 0);
}

TEST(OptimizePalette, AShortRasterStopsWithoutAPalette) {
  ScratchDir dir;
  MessageRecorder recorder;
  LoadRaster(13, 7, 24, 39, std::vector<uint8_t>(39 * 6 + 10, 77));
  SetEntry(job.image.inputPalette, 0, 1, 2, 3);  // copied to the output palette and kept
  job.outputBits = 8;
  job.paletteKind = PaletteOptimize;
  ColourStage();
  EXPECT_TRUE(job.failed);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Read Error"});
  EXPECT_EQ(job.image.outputPalette[0][2], 3);
  EXPECT_EQ(job.image.bitsPerPixel, 24);
}
