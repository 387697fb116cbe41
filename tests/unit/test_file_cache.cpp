// The cached file handles serve reads from a cached block and keep the file pointer; what
// the program sees must be what plain DOS reads, writes and seeks would give, as the plain
// handles give it. Run against every version.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "file_handle_versions.h"
#include "platform/files.h"
#include "scratch.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, int variant) {
  std::vector<uint8_t> data(n);
  uint32_t x = 12345u + static_cast<uint32_t>(variant);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

// What the host file holds now, read past the layer.
std::vector<uint8_t> HostBytes(const char* name) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(name, "rb");
  for (int c; f && (c = fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  if (f) fclose(f);
  return bytes;
}

class FileCache : public EveryFileHandleVersion {};
RUN_FOR_EVERY_FILE_HANDLE_VERSION(FileCache);

}  // namespace

// Seeks from every origin and reads of every size, forwards, backwards (as the bottom-up
// readers go), across the end and past it: the counts, bytes and positions of a plain file.
TEST_P(FileCache, ReadsAndSeeksDeliverWhatTheFileHolds) {
  ScratchDir dir;
  const std::vector<uint8_t> data = Pattern(300001, 1);  // more than two cached blocks, odd
  WriteBytes("big.bin", data);
  int16_t h = FileOpen("big.bin", kOpenReadOnly);
  ASSERT_GE(h, 0);
  const int64_t length = static_cast<int64_t>(data.size());
  struct Step {
    int16_t origin;
    int32_t offset;
    int32_t count;
  };
  std::vector<Step> steps = {
      {kSeekSet, 0, 10},          {kSeekCurrent, 0, 70000},  {kSeekCurrent, -5, 100}, {kSeekSet, 131070, 4},
      {kSeekSet, 299990, 50},     {kSeekCurrent, 0, 10},     {kSeekEnd, -3, 2},       {kSeekEnd, 10, 5},
      {kSeekSet, 200000, 131072}, {kSeekSet, 299000, 65536}, {kSeekSet, 5, 0},        {kSeekEnd, -300001, 1},
  };
  // Rows of 6001 bytes read from the last to the first, a seek before each.
  for (int32_t r = 49; r >= 0; --r) steps.push_back({kSeekSet, r * 6001, 6001});
  std::vector<uint8_t> got(140000);
  int64_t position = 0;
  for (const Step& s : steps) {
    int64_t base = s.origin == kSeekSet ? 0 : s.origin == kSeekCurrent ? position : length;
    position = base + s.offset;
    ASSERT_EQ(FileSeek(h, s.offset, s.origin), position);
    const int64_t expected = position >= length ? 0 : std::min<int64_t>(s.count, length - position);
    ASSERT_EQ(FileRead(h, got.data(), s.count), expected) << position << " " << s.count;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, data.begin() + position)) << position;
    position += expected;
    EXPECT_EQ(FileTell(h), position);
  }
  // A seek before the start fails and leaves the position where it was.
  EXPECT_EQ(FileSeek(h, -1, kSeekSet), -1);
  EXPECT_EQ(FileSeek(h, -400000, kSeekCurrent), -1);
  EXPECT_EQ(FileTell(h), position);
  EXPECT_EQ(FileLength(h), length);
  FileClose(h);
}

// A write on one handle is seen at once by reads on another handle of the same file, also
// where that handle has the old bytes cached, also past the end it saw before; a file made
// anew under a handle that read it reads as empty.
TEST_P(FileCache, WritesAndTruncationAreSeenThroughEveryHandle) {
  ScratchDir dir;
  std::vector<uint8_t> data = Pattern(1000, 2);
  WriteBytes("f.bin", data);
  int16_t reader = FileOpen("f.bin", kOpenReadOnly);
  int16_t writer = FileOpen("F.BIN", kOpenReadWrite);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  uint8_t got[2000];
  ASSERT_EQ(FileRead(reader, got, 10), 10);  // the whole file is now cached
  const uint8_t changed[3] = {0xA1, 0xB2, 0xC3};
  ASSERT_EQ(FileSeek(writer, 20, kSeekSet), 20);
  ASSERT_EQ(FileWrite(writer, changed, 3), 3);
  EXPECT_EQ(FileTell(writer), 23);
  ASSERT_EQ(FileSeek(reader, 19, kSeekSet), 19);
  ASSERT_EQ(FileRead(reader, got, 5), 5);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 5), (std::vector<uint8_t>{data[19], 0xA1, 0xB2, 0xC3, data[23]}));

  // The reader meets the end; the file grows; the reader goes on from there.
  ASSERT_EQ(FileSeek(reader, 990, kSeekSet), 990);
  EXPECT_EQ(FileRead(reader, got, 100), 10);
  EXPECT_EQ(FileRead(reader, got, 100), 0);
  ASSERT_EQ(FileSeek(writer, 0, kSeekEnd), 1000);
  ASSERT_EQ(FileWrite(writer, changed, 3), 3);
  EXPECT_EQ(FileRead(reader, got, 100), 3);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(changed, changed + 3));

  // A write past the end leaves a gap of zeros, as the DOS call did.
  ASSERT_EQ(FileSeek(writer, 1010, kSeekSet), 1010);
  ASSERT_EQ(FileWrite(writer, changed, 1), 1);
  ASSERT_EQ(FileSeek(reader, 1001, kSeekSet), 1001);
  ASSERT_EQ(FileRead(reader, got, 20), 10);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 10), (std::vector<uint8_t>{0xB2, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0xA1}));
  EXPECT_EQ(HostBytes("f.bin").size(), 1011u);

  int16_t made = FileCreate("f.bin");  // truncates the file the reader has cached
  ASSERT_GE(made, 0);
  ASSERT_EQ(FileSeek(reader, 0, kSeekSet), 0);
  EXPECT_EQ(FileRead(reader, got, 10), 0);
  FileClose(made);
  FileClose(writer);
  FileClose(reader);
}

// A disk that fills up: the write that meets it comes back short at once, nothing is held
// back to fail later, and the bytes before the limit are in the file.
TEST_P(FileCache, AFullDiskShowsInTheWriteThatMeetsIt) {
  ScratchDir dir;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  int16_t h = FileCreate("out.bin");
  ASSERT_GE(h, 0);
  const std::vector<uint8_t> data = Pattern(5000, 3);
  rlimit small = saved;
  small.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_EQ(FileWrite(h, data.data(), 2000), 2000);
  EXPECT_EQ(FileWrite(h, data.data() + 2000, 2000), 1000);
  EXPECT_EQ(FileWrite(h, data.data(), 10), 0);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(FileTell(h), 3000);
  FileClose(h);
  EXPECT_EQ(HostBytes("out.bin"), std::vector<uint8_t>(data.begin(), data.begin() + 3000));

  if (access("/dev/full", W_OK) == 0) {
    ASSERT_EQ(symlink("/dev/full", "full.bin"), 0);
    int16_t full = FileOpen("full.bin", kOpenReadWrite);
    ASSERT_GE(full, 0);
    EXPECT_EQ(FileWrite(full, data.data(), 100), 0);
    FileClose(full);
  }
}

// Pieces of a file larger than one mapped window, taken over its whole length, and again
// after a write through another handle.
TEST_P(FileCache, PiecesOfALargeFileAndTheirChanges) {
  ScratchDir dir;
  const int32_t stride = 18001, rows = 400;  // 7.2 MB: several windows
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(stride) * rows, 4);
  WriteBytes("large.bin", data);
  int16_t h = FileOpen("large.bin", kOpenReadOnly);
  int16_t w = FileOpen("large.bin", kOpenReadWrite);
  ASSERT_GE(h, 0);
  ASSERT_GE(w, 0);
  for (int32_t start : {0, 17995}) {
    std::vector<uint8_t> out(static_cast<size_t>(rows) * 9);
    const int32_t fromFile = start + stride * (rows - 1) + 9 <= static_cast<int32_t>(data.size())
                                 ? rows * 9
                                 : (rows - 1) * 9 + static_cast<int32_t>(data.size()) - (start + stride * (rows - 1));
    EXPECT_EQ(FileReadPieces(h, start, stride, rows, 9, out.data()), fromFile);
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t i = 0; i < 9; ++i) {
        const size_t at = static_cast<size_t>(start) + static_cast<size_t>(r) * stride + i;
        ASSERT_EQ(out[r * 9 + i], at < data.size() ? data[at] : 0) << start << " row " << r;
      }
  }
  const uint8_t mark[2] = {0x5A, 0xA5};
  ASSERT_EQ(FileSeek(w, stride * 300, kSeekSet), stride * 300);
  ASSERT_EQ(FileWrite(w, mark, 2), 2);
  std::vector<uint8_t> out(static_cast<size_t>(rows) * 2);
  EXPECT_EQ(FileReadPieces(h, 0, stride, rows, 2, out.data()), rows * 2);
  EXPECT_EQ(out[600], 0x5A);
  EXPECT_EQ(out[601], 0xA5);
  EXPECT_EQ(out[598], data[static_cast<size_t>(stride) * 299]);
  FileClose(w);
  FileClose(h);
}
