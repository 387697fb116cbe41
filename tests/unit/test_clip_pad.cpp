/*
 * Runs ClipPad on small pattern images and checks the picture, messages and work files it leaves.
 * Each test loads a raster, writes the rectangle into the global job as text, calls ClipPad and
 * reads the outcome back. The rectangle's numbers select a clip, a pad or no change; an unusable
 * rectangle is passed over silently, while a short source or an overlong row produces a message.
 */
#include <gtest/gtest.h>

#include <vector>

#include "geometry/clip_pad.h"
#include "job/job.h"
#include "raster.h"
#include "recorder.h"

namespace {

void SetRectangle(int16_t x, int16_t y, int16_t w, int16_t h) {
  CopyText(job.clipLeftText, std::to_string(x).c_str());
  CopyText(job.clipTopText, std::to_string(y).c_str());
  CopyText(job.clipWidthText, std::to_string(w).c_str());
  CopyText(job.clipHeightText, std::to_string(h).c_str());
}

enum Expect { Unchanged, Clipped, Padded };

}  // namespace

// A 13 x 7 image. A clip shows source pixel (X + dx, Y + dy) at (X, Y); a pad places the
// image at (dx, dy) on a canvas of zeros, so (X, Y) shows source pixel (X - dx, Y - dy).
TEST(ClipPad, ClipsOrPadsByTheSizesAlone) {
  // The first four numbers go in, the rest are expected. Zero width and height with both offsets
  // set keep the remainder: 3, 2 gives 13 - 3 = 10 by 7 - 2 = 5. A clip must fit entirely, so 10 +
  // 5 > 13 changes nothing. One size beyond the image is enough for a pad, even if the other cuts
  // it.
  struct Case {
    const char* what;
    int16_t x, y, w, h;
    Expect expect;
    int16_t width, height, dx, dy;
  } cases[] = {
      {"all zero", 0, 0, 0, 0, Unchanged, 13, 7, 0, 0},
      {"inner clip", 2, 1, 5, 3, Clipped, 5, 3, 2, 1},
      {"whole image", 0, 0, 13, 7, Clipped, 13, 7, 0, 0},
      {"offset only", 3, 2, 0, 0, Clipped, 10, 5, 3, 2},
      {"offset only needs both", 0, 2, 0, 0, Unchanged, 13, 7, 0, 0},
      {"clip past the right", 10, 0, 5, 3, Unchanged, 13, 7, 0, 0},
      {"clip past the bottom", 0, 5, 3, 3, Unchanged, 13, 7, 0, 0},
      {"negative clip offset", -1, 0, 5, 3, Unchanged, 13, 7, 0, 0},
      {"no area", 2, 2, 0, 3, Unchanged, 13, 7, 0, 0},
      {"border", 2, 1, 17, 10, Padded, 17, 10, 2, 1},
      {"one more column", 0, 0, 14, 7, Padded, 14, 7, 0, 0},
      {"wider, cut at the bottom", 0, 0, 16, 4, Padded, 16, 4, 0, 0},
      {"taller, cut at the right", 3, 1, 9, 12, Padded, 9, 12, 3, 1},
      {"offset past the canvas", 0, 20, 15, 5, Padded, 15, 5, 0, 20},
      {"left offset past the canvas", 30, 0, 15, 5, Padded, 15, 5, 30, 0},
      {"negative pad offsets cut left and top", -2, -3, 15, 9, Padded, 15, 9, -2, -3},
      {"pad with no height", 0, 0, 20, 0, Unchanged, 13, 7, 0, 0},
      {"pad with negative width", 0, 0, -4, 9, Unchanged, 13, 7, 0, 0},
  };
  for (int16_t bits : {8, 24}) {
    // Three spare bytes end each source row (16 bytes at 8 bits, 42 at 24), so code that confuses
    // row length with width fails. The output rows must be tight.
    Raster in = PatternRaster(13, 7, bits, static_cast<int16_t>(13 * bits / 8 + 3));
    for (const Case& c : cases) {
      ScratchDir dir;
      MessageRecorder recorder;
      LoadRaster(in, 5);
      SetRectangle(c.x, c.y, c.w, c.h);
      ClipPad();
      EXPECT_TRUE(recorder.messages().empty()) << c.what;
      EXPECT_EQ(AnyWorkFile(), c.expect != Unchanged) << c.what;
      Raster out = SourceRaster();
      ASSERT_EQ(out.width, c.width) << c.what;
      ASSERT_EQ(out.height, c.height) << c.what;
      if (c.expect == Unchanged) {
        EXPECT_EQ(out.rowBytes, in.rowBytes);
        EXPECT_EQ(out.bytes, in.bytes) << c.what;
        continue;
      }
      ASSERT_EQ(out.rowBytes, c.width * bits / 8) << c.what;
      ASSERT_EQ(out.bytes.size(), static_cast<size_t>(out.rowBytes) * c.height) << c.what;
      const std::vector<uint8_t> zero(bits / 8, 0);
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
          // The offset changes sign with the operation: with dx = 2, output column 0 shows source
          // column 2 in a clip, but source column -2, hence zero, in a pad.
          int32_t sx = c.expect == Clipped ? x + c.dx : x - c.dx;
          int32_t sy = c.expect == Clipped ? y + c.dy : y - c.dy;
          bool inside = sx >= 0 && sx < 13 && sy >= 0 && sy < 7;
          ASSERT_EQ(out.Pixel(x, y), inside ? in.Pixel(sx, sy) : zero)
              << c.what << ", " << bits << " bits at " << x << "," << y;
        }
    }
  }
}

TEST(ClipPad, ShortSourceRowIsAReadError) {
  struct Case {
    int16_t x, y, w, h;
  } cases[] = {{1, 1, 4, 6}, {1, 1, 20, 9}};  // a clip, a pad
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    Raster in = PatternRaster(13, 7, 8);
    // The clip takes rows 1 to 6 and so reaches the short row. Its columns 1 to 4 are still
    // present there, yet the error is expected: a partly read row counts as a failure.
    in.bytes.resize(in.bytes.size() - 4);  // the last row is cut short
    LoadRaster(in);
    SetRectangle(c.x, c.y, c.w, c.h);
    ClipPad();
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Read Error"}) << c.w;
    EXPECT_TRUE(job.failed);
  }
}

TEST(ClipPad, RefusesAPadRowTooLongBeforeWriting) {
  ScratchDir dir;
  MessageRecorder recorder;
  LoadRaster(PatternRaster(13, 7, 24));
  SetRectangle(0, 0, 12000, 7);  // 36000-byte rows
  ClipPad();
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Image Too Wide to Convert"});
  EXPECT_FALSE(AnyWorkFile());
  // The refusal must leave the job describing the original image.
  EXPECT_EQ(job.image.width, 13);
}
