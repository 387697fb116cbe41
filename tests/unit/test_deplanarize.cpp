#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/deplanarize.h"
#include "iff_build.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

struct PlanarCase {
  int planes;
  bool mask;
  int width;
  int rowBytes;  // of the packed rows written
};

// Plane rows of the test image; padding bits of the colour lines and the whole mask line
// are set, so a deplanarizer that reads them shows it.
Bytes PlanarRows(const PlanarCase& c, int height) {
  Bytes file;
  for (int y = 0; y < height; ++y) {
    const std::vector<uint8_t> pixels = TestRow(c.width, y, c.planes);
    for (int j = 0; j < c.planes; ++j) {
      Bytes line = PlaneOf(pixels, j);
      if (c.planes > 1)
        for (int x = c.width; x < 8 * static_cast<int>(line.size()); ++x) line[x / 8] |= 0x80 >> (x % 8);
      Append(file, line);
    }
    if (c.mask) Append(file, Bytes(PlaneLine(c.width), 0xFF));
  }
  return file;
}

void Deplanarize(const PlanarCase& c, int height, const Bytes& planar) {
  WriteBytes("planar.bin", planar);
  job.files.sourceHandle = FileOpen("planar.bin", kOpenReadOnly);
  ASSERT_GE(job.files.sourceHandle, 0);
  job.image.width = static_cast<int16_t>(c.width);
  job.image.height = static_cast<int16_t>(height);
  job.image.bitsPerPixel = static_cast<int16_t>(c.planes);
  job.image.rowBytes = static_cast<int16_t>(c.rowBytes);
  DeplanarizeRows(c.mask);
}

}  // namespace

TEST(DeplanarizeRows, PacksOneFourAndEightPlanesWithAndWithoutMask) {
  const PlanarCase cases[] = {
      {1, false, 12, 2},  {1, true, 21, 4},    // one plane: the plane line itself
      {4, false, 12, 6},  {4, true, 13, 8},    // two pixels a byte, odd width
      {8, false, 10, 10}, {8, true, 21, 22},   // width 10: last pixels from bits 7, 6 of byte 1
      {4, false, 19, 12}, {8, false, 10, 16},  // longer rows (as PCX gives them): the rest is 0
  };
  for (const PlanarCase& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const int height = 3;
    Deplanarize(c, height, PlanarRows(c, height));
    EXPECT_TRUE(recorder.messages().empty()) << recorder.messages()[0];
    EXPECT_EQ(job.files.currentWorkFile, 1);
    Bytes expected;
    for (int y = 0; y < height; ++y) Append(expected, PackedRow(TestRow(c.width, y, c.planes), c.planes, c.rowBytes));
    Bytes got(expected.size() + 1);
    EXPECT_EQ(FileRead(job.files.sourceHandle, got.data(), static_cast<int32_t>(got.size())),
              static_cast<int32_t>(expected.size()));
    got.pop_back();
    EXPECT_EQ(got, expected) << c.planes << " planes, width " << c.width << (c.mask ? ", mask" : "");
  }
}

TEST(DeplanarizeRows, ManyGroupsOfEightPixelsInAWideRow) {
  ScratchDir dir;
  MessageRecorder recorder;
  const PlanarCase c = {8, false, 333, 333};
  Deplanarize(c, 2, PlanarRows(c, 2));
  EXPECT_TRUE(recorder.messages().empty());
  Bytes got(2 * 333);
  ASSERT_EQ(FileRead(job.files.sourceHandle, got.data(), 2 * 333), 2 * 333);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 333; ++x) ASSERT_EQ(got[y * 333 + x], TestPixel(x, y, 8)) << x << "," << y;
}

TEST(DeplanarizeRows, RefusesShortInputAndPlaneCountsItCannotPack) {
  {
    ScratchDir dir;
    MessageRecorder recorder;
    const PlanarCase c = {4, false, 13, 8};
    Bytes planar = PlanarRows(c, 3);
    planar.resize(planar.size() - 1);  // the last row lacks a byte
    Deplanarize(c, 3, planar);
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error in Input File"});
  }
  for (int planes : {2, 3, 24}) {
    ScratchDir dir;
    MessageRecorder recorder;
    const PlanarCase c = {planes, false, 8, 16};
    Deplanarize(c, 1, Bytes(64, 0x55));
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Unsupported Input Bit Depth"}) << planes;
  }
}

// A picture of 2, 3, 5, 6 or 7 planes is held wider: the indexes of storedBits planes are
// packed at the held bitsPerPixel (as the PCX reader's 3-plane files need too).
TEST(DeplanarizeRows, PacksStoredPlanesAtTheHeldDepth) {
  for (int planes : {2, 3, 5, 6, 7}) {
    ScratchDir dir;
    MessageRecorder recorder;
    const int held = planes <= 4 ? 4 : 8, width = 21, height = 3;
    const int rowBytes = (width * held + 7) / 8;
    const PlanarCase c = {planes, planes == 5, width, rowBytes};
    WriteBytes("planar.bin", PlanarRows(c, height));
    job.files.sourceHandle = FileOpen("planar.bin", kOpenReadOnly);
    job.image.width = width;
    job.image.height = height;
    job.image.storedBits = static_cast<int16_t>(planes);
    job.image.bitsPerPixel = static_cast<int16_t>(held);
    job.image.rowBytes = static_cast<int16_t>(rowBytes);
    DeplanarizeRows(c.mask);
    EXPECT_TRUE(recorder.messages().empty()) << planes;
    Bytes expected;
    for (int y = 0; y < height; ++y) Append(expected, PackedRow(TestRow(width, y, planes), held, rowBytes));
    Bytes got(expected.size());
    FileRead(job.files.sourceHandle, got.data(), static_cast<int32_t>(got.size()));
    EXPECT_EQ(got, expected) << planes << " planes";
    job.image.storedBits = 0;
  }
}
