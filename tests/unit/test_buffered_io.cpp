/*
 * Checks the buffered reader and writer against files in a scratch directory, and the in-place
 * byte swaps. Each I/O test allocates the buffers first and resets the reader or writer once its
 * file is open, before the first transfer. File position and file length then show what is held in
 * memory and what has reached the file.
 */
#include <gtest/gtest.h>

#include <vector>

#include "io/buffered_io.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {
// The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so data
// taken from a wrong offset shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}
}  // namespace

TEST(BufferedRead, DeliversTheFileThenZerosNeverMoreThanAsked) {
  ScratchDir dir;
  ASSERT_TRUE(AllocateIoBuffers());
  std::vector<uint8_t> data = Pattern(25000);
  WriteBytes("in.bin", data);
  int16_t h = FileOpen("IN.BIN", kOpenReadOnly);
  ASSERT_GE(h, 0);
  ResetBufferedReader();
  // The extra last byte is a guard that must keep 0xEE through the full-size reads.
  std::vector<uint8_t> got(10000 + 1, 0xEE);
  EXPECT_EQ(BufferedRead(h, got.data(), 10000), 10000);
  EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, data.begin()));
  EXPECT_EQ(got.back(), 0xEE);
  // The whole file came in with the first read: the second is served from the buffer.
  EXPECT_EQ(FileTell(h), 25000);
  EXPECT_EQ(BufferedRead(h, got.data(), 10000), 10000);
  EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, data.begin() + 10000));
  EXPECT_EQ(BufferedRead(h, got.data(), 10000), 5000);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5000, data.begin() + 20000));
  EXPECT_TRUE(std::all_of(got.begin() + 5000, got.end() - 1, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(got.back(), 0xEE);
  EXPECT_EQ(BufferedRead(h, got.data(), 100), 0);
  FileClose(h);
}

TEST(BufferedWrite, FlushesBeforeABlockThatWouldNotFit) {
  ScratchDir dir;
  MessageRecorder recorder;
  ASSERT_TRUE(AllocateIoBuffers());
  std::vector<uint8_t> a = Pattern(20000), b(20000, 0x5A);
  int16_t h = FileCreate("OUT.BIN");
  ASSERT_GE(h, 0);
  ResetBufferedWriter();
  EXPECT_EQ(BufferedWrite(h, a.data(), 20000), 20000);
  EXPECT_EQ(FileLength(h), 0);
  // The first block is still waiting, so this one forces it out and then waits itself: the length
  // becomes 20000, not 40000.
  EXPECT_EQ(BufferedWrite(h, b.data(), 20000), 20000);
  EXPECT_EQ(FileLength(h), 20000);
  FlushWrites(h);
  EXPECT_EQ(FileLength(h), 40000);
  FlushWrites(h);  // nothing waiting: no change
  EXPECT_EQ(FileLength(h), 40000);
  FileClose(h);
  std::vector<uint8_t> file = ReadBytes("OUT.BIN");
  ASSERT_EQ(file.size(), 40000u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), file.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), file.begin() + 20000));
  EXPECT_TRUE(recorder.messages().empty());
}

TEST(SwapBytes, ReversesInPlace) {
  uint8_t four[] = {1, 2, 3, 4};
  SwapBytes32(four);
  EXPECT_EQ(four[0], 4);
  EXPECT_EQ(four[1], 3);
  EXPECT_EQ(four[2], 2);
  EXPECT_EQ(four[3], 1);
  uint8_t two[] = {0x12, 0x34};
  SwapBytes16(two);
  EXPECT_EQ(two[0], 0x34);
  EXPECT_EQ(two[1], 0x12);
}
