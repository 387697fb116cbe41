/*
 * Checks how resizing picks source pixels, first in the mapping functions alone and then through
 * ResizeImage on whole rasters. The mapping ties the first and last output pixels to the first and
 * last source pixels and takes the nearest one in between. The image tests load a raster into the
 * shared job, set the requested size as text, run the stage and read the result back from the job.
 * Requests that must be ignored or refused are checked to leave the job's image as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "geometry/resize.h"
#include "job/job.h"
#include "raster.h"
#include "recorder.h"

namespace {

std::vector<int32_t> Columns(int16_t width, int16_t newWidth) {
  std::vector<int32_t> columns(newWidth);
  ResizeSourceColumns(ResizeScale(width, newWidth), width, newWidth, columns.data());
  return columns;
}

// The source index of output index k with exact arithmetic: k x (n - 1) / (m - 1) rounded,
// halves up. None of the sizes below has a half, so single precision must agree.
int32_t Nearest(int32_t k, int32_t n, int32_t m) { return (2 * k * (n - 1) + (m - 1)) / (2 * (m - 1)); }

void SetResize(const char* w, const char* h) {
  CopyText(job.resizeWidthText, w);
  CopyText(job.resizeHeightText, h);
}

}  // namespace

TEST(ResizeMapping, HundredToFiftyAndTwoToFour) {
  // The scale divides the distances between end pixels, 99 / 49 or about 2.02, not 100 / 50. Row 1
  // therefore reads source row 2, and row 49 lands exactly on 99.
  const float scale = ResizeScale(100, 50);
  EXPECT_EQ(scale, static_cast<float>(99.0 / 49.0));
  EXPECT_EQ(ResizeSourceRow(scale, 0, 100), 0);
  EXPECT_EQ(ResizeSourceRow(scale, 1, 100), 2);
  EXPECT_EQ(ResizeSourceRow(scale, 49, 100), 99);
  // The scale is 1/3, so the positions 0, 0.33, 0.67 and 1 round to 0, 0, 1 and 1.
  EXPECT_EQ(Columns(2, 4), (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(Columns(100, 2), (std::vector<int32_t>{0, 99}));
  std::vector<int32_t> half = Columns(100, 50);
  EXPECT_EQ(half[1], 2);
  EXPECT_EQ(half[49], 99);
}

// On large enlargements the single-precision position drifts: 1184 columns stretched to
// 32767 would reach column 1184 by repeated addition. Such columns take the last one.
TEST(ResizeMapping, DriftedColumnsStayInsideTheRow) {
  for (int16_t width : {1184, 1220, 3, 2}) {
    std::vector<int32_t> columns = Columns(width, 32767);
    EXPECT_EQ(columns.front(), 0);
    EXPECT_EQ(columns.back(), width - 1) << width;
    // Columns must never step back, even where a drifted position is held at the last one.
    for (size_t i = 1; i < columns.size(); ++i) {
      ASSERT_LT(columns[i], width) << width << " at " << i;
      ASSERT_GE(columns[i], columns[i - 1]);
    }
  }
  EXPECT_EQ(ResizeSourceRow(ResizeScale(1184, 32767), 32766, 1184), 1183);
}

TEST(ResizeImage, SamplesNearestPixelsAtEightAndTwentyFourBits) {
  struct Case {
    int16_t bits, newWidth, newHeight;
  } cases[] = {{8, 5, 3}, {8, 26, 14}, {24, 5, 3}, {24, 26, 14}, {24, 2, 2}, {8, 13, 2}};
  for (const Case& c : cases) {
    ScratchDir dir;
    // Source rows carry two bytes beyond their pixels, 15 bytes for 13 pixels at 8 bits, so a
    // stage that took the row length from the width would read the wrong pixels.
    Raster in = PatternRaster(13, 7, c.bits, static_cast<int16_t>(13 * c.bits / 8 + 2));
    LoadRaster(in, 9);
    CopyText(job.resizeWidthText, std::to_string(c.newWidth).c_str());
    CopyText(job.resizeHeightText, std::to_string(c.newHeight).c_str());
    ResizeImage();
    ASSERT_FALSE(job.failed);
    Raster out = SourceRaster();
    ASSERT_EQ(out.width, c.newWidth);
    ASSERT_EQ(out.height, c.newHeight);
    // The padding is dropped on output: 5 pixels at 24 bits make rows of exactly 15 bytes.
    ASSERT_EQ(out.rowBytes, c.newWidth * c.bits / 8);
    ASSERT_EQ(out.bytes.size(), static_cast<size_t>(out.rowBytes) * c.newHeight);
    for (int32_t y = 0; y < c.newHeight; ++y)
      for (int32_t x = 0; x < c.newWidth; ++x)
        ASSERT_EQ(out.Pixel(x, y), in.Pixel(Nearest(x, 13, c.newWidth), Nearest(y, 7, c.newHeight)))
            << c.bits << " bits to " << c.newWidth << "x" << c.newHeight << " at " << x << "," << y;
  }
}

TEST(ResizeImage, NoRequestOrRowsTooLongChangeNothing) {
  struct Case {
    const char* width;
    const char* height;
    int16_t bits;
    const char* message;
  } cases[] = {
      {"", "", 8, nullptr},
      {"0", "0", 24, nullptr},
      {"1", "50", 8, nullptr},
      {"-5", "9", 8, nullptr},
      {"12000", "3", 24, "Image Too Wide to Convert"},
  };
  // The first four requests are ignored silently. The last needs rows of 12000 x 3 = 36000 bytes,
  // more than the 32767 a 16-bit row length can hold, and gets a message.
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(PatternRaster(13, 7, c.bits));
    SetResize(c.width, c.height);
    ResizeImage();
    EXPECT_EQ(recorder.messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{})
        << c.width;
    EXPECT_FALSE(AnyWorkFile()) << c.width;
    EXPECT_EQ(job.image.width, 13);
    EXPECT_EQ(job.image.height, 7);
  }
}

TEST(ResizeImage, TakesAWideTwentyFourBitRow) {
  ScratchDir dir;
  LoadRaster(PatternRaster(3, 2, 24));
  SetResize("6000", "4");
  ResizeImage();
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.image.rowBytes, 18000);
  // Each row fits a 16-bit length, but the four together make 72000 bytes, which would not.
  EXPECT_EQ(SourceRaster().bytes.size(), 18000u * 4);
}
