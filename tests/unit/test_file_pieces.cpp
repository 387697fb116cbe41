#include <gtest/gtest.h>

#include <vector>

#include "platform/files.h"
#include "scratch.h"

TEST(FileReadPieces, ReadsAsSeeksAndReadsWould) {
  ScratchDir dir;
  std::vector<uint8_t> data(50);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  WriteBytes("f.bin", data);
  int16_t h = FileOpen("f.bin", kOpenReadWrite);
  ASSERT_GE(h, 0);
  uint8_t out[12];
  // Pieces of 3 bytes every 10 from 4; the fourth starts at 34; the last lies past the end.
  EXPECT_EQ(FileReadPieces(h, 4, 10, 4, 3, out), 12);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{5, 6, 7, 15, 16, 17, 25, 26, 27, 35, 36, 37}));
  EXPECT_EQ(FileTell(h), 37);
  EXPECT_EQ(FileReadPieces(h, 28, 20, 2, 3, out), 3 + 2);  // the second piece: 48, 49, then 0
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{29, 30, 31, 49, 50, 0}));
  EXPECT_EQ(FileTell(h), 51);
  // A write through the handle is seen by the next read.
  FileSeek(h, 5, kSeekSet);
  uint8_t changed[2] = {0xAA, 0xBB};
  ASSERT_EQ(FileWrite(h, changed, 2), 2);
  FileSeek(h, 60, kSeekSet);
  ASSERT_EQ(FileWrite(h, changed, 1), 1);  // and a longer file
  EXPECT_EQ(FileReadPieces(h, 5, 55, 2, 2, out), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xAA, 0}));
  EXPECT_EQ(FileReadPieces(h, -1, 1, 1, 1, out), -1);
  EXPECT_EQ(FileReadPieces(-1, 0, 1, 1, 1, out), -1);
  FileClose(h);
}
