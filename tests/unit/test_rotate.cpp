#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "core/pipeline.h"
#include "formats/codecs.h"
#include "geometry/rotate.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "raster.h"
#include "recorder.h"

namespace {

std::string Letters(const Raster& r) {
  std::string out;
  for (int32_t y = 0; y < r.height; ++y) {
    if (y) out += '/';
    for (int32_t x = 0; x < r.width; ++x) out += static_cast<char>(r.bytes[y * r.rowBytes + x]);
  }
  return out;
}

Raster ThreeByTwo() {
  Raster r;
  r.width = 3;
  r.height = 2;
  r.bits = 8;
  r.rowBytes = 4;  // one pad byte per row
  r.bytes = {'a', 'b', 'c', '#', 'd', 'e', 'f', '#'};
  return r;
}

// Where input pixel (x, y) of a w x h image lands, by the definition of each turn.
void Destination(int16_t angle, int32_t w, int32_t h, int32_t x, int32_t y, int32_t& ox, int32_t& oy) {
  if (angle == 90) {
    ox = h - 1 - y;
    oy = x;
  } else if (angle == 270) {
    ox = y;
    oy = w - 1 - x;
  } else {
    ox = w - 1 - x;
    oy = h - 1 - y;
  }
}

}  // namespace

TEST(RotateImage, TurnsThreeByTwoLetters) {
  struct Case {
    int16_t angle;
    const char* rows;
    int16_t width, height;
  } cases[] = {{90, "da/eb/fc", 2, 3}, {270, "cf/be/ad", 2, 3}, {180, "fed/cba", 3, 2}};
  for (const Case& c : cases) {
    ScratchDir dir;
    LoadRaster(ThreeByTwo());
    job.rotation = c.angle;
    RotateImage();
    EXPECT_FALSE(job.failed) << c.angle;
    Raster out = SourceRaster();
    EXPECT_EQ(out.width, c.width) << c.angle;
    EXPECT_EQ(out.height, c.height) << c.angle;
    EXPECT_EQ(out.rowBytes, c.width) << c.angle;  // the pad byte is not carried over
    EXPECT_EQ(out.bytes.size(), static_cast<size_t>(c.width * c.height)) << c.angle;
    EXPECT_EQ(Letters(out), c.rows) << c.angle;
  }
}

// Every pixel lands where the turn puts it, whatever the strip size: many one-pixel
// strips, a few uneven ones, and one strip for the whole image.
TEST(RotateImage, StripSizeDoesNotChangeThePixels) {
  const int32_t limits[] = {kStripLimit, 7 * 3, 7 * 6 + 2, 7 * 12, 7 * 27 - 1};
  const int16_t angles[] = {90, 270, 180};
  const int16_t depths[] = {8, 24};
  for (int16_t bits : depths) {
    Raster in = PatternRaster(13, 7, bits, static_cast<int16_t>(13 * bits / 8 + 3));
    for (int16_t angle : angles) {
      for (int32_t limit : limits) {
        ScratchDir dir;
        LoadRaster(in, 17);
        job.rotation = angle;
        RotateImageWithin(limit);
        ASSERT_FALSE(job.failed) << bits << " " << angle << " " << limit;
        Raster out = SourceRaster();
        const bool quarter = angle != 180;
        ASSERT_EQ(out.width, quarter ? 7 : 13);
        ASSERT_EQ(out.height, quarter ? 13 : 7);
        ASSERT_EQ(out.bytes.size(), static_cast<size_t>(13 * 7 * bits / 8));
        for (int32_t y = 0; y < 7; ++y)
          for (int32_t x = 0; x < 13; ++x) {
            int32_t ox, oy;
            Destination(angle, 13, 7, x, y, ox, oy);
            ASSERT_EQ(out.Pixel(ox, oy), in.Pixel(x, y))
                << bits << " bits, " << angle << " degrees, limit " << limit << " at " << x << "," << y;
          }
      }
    }
  }
}

// What the stage printed on the console (progress figures, status and messages).
struct ConsoleCapture {
  int saved = dup(STDOUT_FILENO);
  FILE* file = tmpfile();
  ConsoleCapture() { dup2(fileno(file), STDOUT_FILENO); }
  std::string Text() {
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    rewind(file);
    for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
    fclose(file);
    return text;
  }
};

// Reading several strips per pass over the source changes neither the pixels nor the
// progress figures, which stay those of one strip per pass: on a sound disk, and on one
// that fills up halfway (a file size limit), where the message comes between the figures
// of the strips written before and that of the strip cut short.
TEST(RotateImage, PassesOfSeveralStripsLookLikeOneStripEach) {
  const int32_t strip = 17 * 3;  // 3 bytes of each of the 17 rows
  const int32_t passes[] = {strip, 17 * 6, 17 * 9 * 3, 17 * 100};
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  for (bool fullDisk : {false, true}) {
    for (int16_t bits : {8, 24}) {
      for (int16_t angle : {90, 270}) {
        std::string reference;
        Raster first;
        for (int32_t pass : passes) {
          ScratchDir dir;
          Raster in = PatternRaster(40, 17, bits);
          LoadRaster(in, 5);
          ResetProgress();
          job.rotation = angle;
          rlimit saved;
          getrlimit(RLIMIT_FSIZE, &saved);
          if (fullDisk) {
            rlimit half = saved;
            half.rlim_cur = static_cast<rlim_t>(in.bytes.size() / 2);
            setrlimit(RLIMIT_FSIZE, &half);
          }
          ConsoleCapture console;
          RotateImageWithin(strip, pass);
          const std::string text = console.Text();
          setrlimit(RLIMIT_FSIZE, &saved);
          if (pass == strip) {
            reference = text;
            EXPECT_EQ(text.find("Insufficient Disk Space") != std::string::npos, fullDisk) << text;
            // 40 or 120 bytes a row in strips of 3: many figures (before the message, when
            // the turn writes its rows in order).
            if (!fullDisk || angle == 90) {
              EXPECT_NE(text.find(bits == 8 ? "7% " : "2% "), std::string::npos) << text;
            }
          }
          EXPECT_EQ(text, reference) << bits << " bits, " << angle << " degrees, pass " << pass;
          if (!fullDisk) {
            ASSERT_FALSE(job.failed);
            Raster out = SourceRaster();
            if (pass == strip)
              first = out;
            else
              EXPECT_EQ(out.bytes, first.bytes) << bits << " bits, " << angle << " degrees, pass " << pass;
          }
          CloseJobFiles();
        }
      }
    }
  }
  signal(SIGXFSZ, previous);
}

TEST(RotateImage, RefusesOtherAnglesAndDoesNothingForNone) {
  for (int16_t angle : {45, -90, 360, 0}) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(ThreeByTwo());
    job.rotation = angle;
    RotateImage();
    if (angle == 0) {
      EXPECT_TRUE(recorder.messages().empty());
    } else {
      ASSERT_EQ(recorder.messages().size(), 1u) << angle;
      EXPECT_EQ(recorder.messages()[0], "Rotation must be 90, 180, or 270.");
    }
    EXPECT_FALSE(AnyWorkFile()) << angle;
    EXPECT_EQ(job.image.width, 3);
    EXPECT_EQ(Letters(SourceRaster()), "abc/def");
  }
}

TEST(RotateImage, TooTallForAThreeByteStripOrTooWideARow) {
  struct Case {
    int16_t height, bits, angle;
    const char* message;  // nullptr: it turns
  } cases[] = {
      {10922, 8, 90, nullptr},                      // 3 bytes x 10922 rows fit in 32767
      {10923, 8, 270, "Insufficient Base Memory"},  // no 3-byte strip fits
      {10922, 24, 270, nullptr},                    // output rows of 32766 bytes
      {10923, 24, 90, "Insufficient Base Memory"},  // no strip fits, as for 8 bits
      {12000, 24, 90, "Insufficient Base Memory"},
      {12000, 24, 180, nullptr},  // rows keep their 3 bytes
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(PatternRaster(1, c.height, c.bits));
    job.rotation = c.angle;
    RotateImage();
    if (c.message) {
      ASSERT_EQ(recorder.messages().size(), 1u) << c.height;
      EXPECT_EQ(recorder.messages()[0], c.message);
      EXPECT_FALSE(AnyWorkFile());
      EXPECT_EQ(job.image.height, c.height);
    } else {
      EXPECT_TRUE(recorder.messages().empty()) << c.height;
      EXPECT_EQ(job.image.width, c.angle == 180 ? 1 : c.height);
    }
  }
}
