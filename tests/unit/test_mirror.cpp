/*
 * Checks MirrorImage end to end: a small raster is loaded as the job's source, the mirror flags
 * are set on the shared job, and the source raster is read back afterwards and compared. Expected
 * pixels come from index arithmetic or hand-written bytes, with row padding checked as well as
 * pixels.
 */
#include <gtest/gtest.h>

#include <vector>

#include "geometry/mirror.h"
#include "job/job.h"
#include "raster.h"
#include "recorder.h"

TEST(MirrorImage, LeftRightKeepsPadBytesAndTheMiddlePixel) {
  ScratchDir dir;
  Raster in;
  in.width = 5;
  in.height = 2;
  in.rowBytes = 8;  // three pad bytes, as a BMP row leaves them
  in.bytes = {1, 2, 3, 4, 5, 0xA1, 0xA2, 0xA3, 6, 7, 8, 9, 10, 0xB1, 0xB2, 0xB3};
  LoadRaster(in);
  job.mirrorLeftRight = 1;
  MirrorImage();
  Raster out = SourceRaster();
  EXPECT_EQ(out.rowBytes, 8);
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{5, 4, 3, 2, 1, 0xA1, 0xA2, 0xA3, 10, 9, 8, 7, 6, 0xB1, 0xB2, 0xB3}));
}

TEST(MirrorImage, FlipsEveryPixelWhereItBelongs) {
  struct Case {
    int16_t bits, width;
    int16_t leftRight, topBottom;
  } cases[] = {{8, 13, 1, 0},  {24, 13, 1, 0}, {24, 6, 1, 0}, {8, 13, 0, 1},
               {24, 13, 0, 1}, {24, 13, 1, 1}, {8, 6, 2, 1}};  // button state 2 is off
  for (const Case& c : cases) {
    ScratchDir dir;
    // The row is three bytes wider than its pixels, so width 13 at 24 bits gives 39 + 3 = 42
    // bytes.
    Raster in = PatternRaster(c.width, 7, c.bits, static_cast<int16_t>(c.width * c.bits / 8 + 3));
    LoadRaster(in, 11);
    job.mirrorLeftRight = c.leftRight;
    job.mirrorTopBottom = c.topBottom;
    MirrorImage();
    ASSERT_FALSE(job.failed);
    Raster out = SourceRaster();
    ASSERT_EQ(out.rowBytes, in.rowBytes);
    ASSERT_EQ(out.bytes.size(), in.bytes.size());
    const bool leftRight = c.leftRight == 1;
    for (int32_t y = 0; y < 7; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // With both flags at 1 the left-right flip wins and rows keep their order, so the {24, 13,
        // 1, 1} case expects no vertical flip.
        int32_t sx = leftRight ? c.width - 1 - x : x, sy = leftRight ? y : 6 - y;
        ASSERT_EQ(out.Pixel(x, y), in.Pixel(sx, sy)) << c.bits << " " << c.leftRight << c.topBottom;
      }
      // Looks at the first pad byte of the row: padding stays in its row for left-right and
      // travels with the row for top-bottom.
      const int32_t pad = y * in.rowBytes + c.width * c.bits / 8;
      const int32_t from = (leftRight ? y : 6 - y) * in.rowBytes + c.width * c.bits / 8;
      EXPECT_EQ(out.bytes[pad], in.bytes[from]);
    }
  }
}

TEST(MirrorImage, TopBottomKeepsOneBitRows) {
  ScratchDir dir;
  Raster in;
  in.width = 10;
  in.height = 3;
  in.bits = 1;
  in.rowBytes = 4;
  in.bytes = {0x80, 0x40, 0, 0, 0xF0, 0x0F, 0, 0, 0x01, 0xC0, 0, 0};
  LoadRaster(in);
  job.mirrorTopBottom = 1;
  MirrorImage();
  Raster out = SourceRaster();
  EXPECT_EQ(out.bits, 1);
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x01, 0xC0, 0, 0, 0xF0, 0x0F, 0, 0, 0x80, 0x40, 0, 0}));
}

TEST(MirrorImage, NeitherFlagDoesNothing) {
  ScratchDir dir;
  LoadRaster(PatternRaster(13, 7, 8));
  // State 2 counts as off, so no work file may appear.
  job.mirrorTopBottom = 2;
  MirrorImage();
  EXPECT_FALSE(AnyWorkFile());
}
