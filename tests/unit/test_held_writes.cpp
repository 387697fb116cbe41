// Writes to the run's own files are held back and go out in large pieces, but only into
// space allocated ahead: what is read back, committed or measured is what was written,
// and a disk fills up at the very write, and the very byte, it would have without holding.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "file_handle_versions.h"
#include "platform/files.h"
#include "scratch.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Pattern(size_t n, uint32_t seed) {
  std::minstd_rand next(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(next() >> 8);
  return b;
}

enum Kind { kWorkFile, kOutput, kPlainFile };
const char* const kKindNames[] = {"work file", "output", "plain file"};

int16_t Create(Kind kind, const char* name) {
  switch (kind) {
    case kWorkFile:
      return FileCreateTemporary();
    case kOutput:
      return FileCreateReplacement(name);
    default:
      return FileCreate(name);
  }
}

// Rows of varied lengths written until one comes back short: the count of every write.
std::vector<int32_t> FillUp(int16_t handle, const Bytes& data, int32_t limit) {
  std::vector<int32_t> counts;
  int32_t at = 0;
  for (int k = 0; at < limit; ++k) {
    const int32_t row = 1000 + 700 * (k % 5);
    const int32_t n = FileWrite(handle, data.data() + at % (data.size() - row), row);
    counts.push_back(n);
    at += row;
    if (n != row) break;
  }
  return counts;
}

// A small tmpfs on dir for the life of the object; mounted() false where this process may
// not mount one.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, int kib) : dir_(dir) {
    const std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

int64_t AllocatedBytes(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

class HeldWrites : public EveryFileHandleVersion {};
RUN_FOR_EVERY_FILE_HANDLE_VERSION(HeldWrites);

}  // namespace

TEST_P(HeldWrites, WhatIsReadMeasuredOrCommittedIsWhatWasWritten) {
  ScratchDir dir;
  const Bytes data = Pattern(600000, 7);
  for (Kind kind : {kWorkFile, kOutput}) {
    SCOPED_TRACE(kKindNames[kind]);
    const int16_t h = Create(kind, "OUT.BIN");
    ASSERT_GE(h, 0);
    // Rows in order, one out of order (its place written again), and a read in between.
    int32_t at = 0;
    for (int32_t row = 0; at + row <= 500000; row = row % 3000 + 999) {
      ASSERT_EQ(FileWrite(h, data.data() + at, row), row);
      at += row;
    }
    ASSERT_EQ(FileSeek(h, 1000, kSeekSet), 1000);
    ASSERT_EQ(FileWrite(h, data.data() + 1000, 50), 50);
    EXPECT_EQ(FileLength(h), at);
    Bytes back(at + 10);
    ASSERT_EQ(FileSeek(h, 0, kSeekSet), 0);
    ASSERT_EQ(FileRead(h, back.data(), at + 10), at);
    back.resize(at);
    EXPECT_TRUE(back == Bytes(data.begin(), data.begin() + at));
    // Pieces read back through the mapping of a work file, after more was written.
    ASSERT_EQ(FileSeek(h, at, kSeekSet), at);
    ASSERT_EQ(FileWrite(h, data.data() + at, 3000), 3000);
    uint8_t pieces[3 * 4];
    EXPECT_EQ(FileReadPieces(h, at - 1, 1000, 3, 4, pieces), 3 * 4);
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < 4; ++b) EXPECT_EQ(pieces[4 * k + b], data[at - 1 + 1000 * k + b]);
    if (kind == kOutput) {
      ASSERT_TRUE(FileCommit(h));
      FileClose(h);
      EXPECT_TRUE(ReadBytes("OUT.BIN") == Bytes(data.begin(), data.begin() + at + 3000));
      // The space allocated ahead went back: no more than the file's own pages.
      EXPECT_LE(AllocatedBytes("OUT.BIN"), at + 3000 + 8192);
      EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"OUT.BIN"});
      ASSERT_EQ(unlink("OUT.BIN"), 0);
    } else {
      FileClose(h);
      EXPECT_TRUE(DirectoryEntries().empty());
    }
  }
}

// A file size limit (which the allocation ahead does not see for itself): every write
// comes back as it would without holding, and the bytes accepted are in the file.
TEST_P(HeldWrites, AFileSizeLimitIsMetAtTheSameWriteAndByte) {
  ScratchDir dir;
  const Bytes data = Pattern(1 << 20, 11);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  for (int32_t limit : {5000, 300001, 700000}) {
    for (Kind kind : {kWorkFile, kOutput, kPlainFile}) {
      SCOPED_TRACE(std::string(kKindNames[kind]) + ", limit " + std::to_string(limit));
      std::vector<int32_t> counts[2];
      for (bool holding : {false, true}) {
        HoldWritesBack(holding);
        const int16_t h = Create(kind, "OUT.BIN");
        ASSERT_GE(h, 0);
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        counts[holding] = FillUp(h, data, 1 << 20);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(FileLength(h), limit);
        FileClose(h);
        unlink("OUT.BIN");
      }
      HoldWritesBack(true);
      EXPECT_EQ(counts[1], counts[0]);
      EXPECT_LT(counts[1].back(), 1000 + 700 * 4);
    }
  }
  signal(SIGXFSZ, previous);
}

// A disk that fills: the same counts with and without holding, for every kind of file,
// also while another file of the run holds space allocated ahead; the other file keeps
// every byte written to it.
TEST_P(HeldWrites, AFullDiskIsMetAtTheSameWriteAndByte) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("disk", 0700), 0);
  const Bytes data = Pattern(1 << 20, 5);
  bool mountable = true;
  for (Kind kind : {kWorkFile, kOutput, kPlainFile}) {
    for (bool otherFile : {false, true}) {
      SCOPED_TRACE(std::string(kKindNames[kind]) + (otherFile ? ", beside a work file" : ""));
      std::vector<int32_t> counts[2];
      Bytes otherBack[2];
      for (bool holding : {false, true}) {
        HoldWritesBack(holding);
        SmallDisk disk("disk", 900);
        if (!disk.mounted()) {
          mountable = false;
          break;
        }
        ASSERT_EQ(chdir("disk"), 0);
        int16_t other = -1;
        if (otherFile) {
          other = FileCreateTemporary();
          ASSERT_GE(other, 0);
          for (int32_t at = 0; at < 120000; at += 1500) ASSERT_EQ(FileWrite(other, data.data() + at, 1500), 1500);
        }
        const int16_t h = Create(kind, "OUT.BIN");
        ASSERT_GE(h, 0);
        counts[holding] = FillUp(h, data, 1 << 20);
        if (other >= 0) {
          otherBack[holding].resize(120000);
          ASSERT_EQ(FileSeek(other, 0, kSeekSet), 0);
          EXPECT_EQ(FileRead(other, otherBack[holding].data(), 120000), 120000);
          EXPECT_TRUE(otherBack[holding] == Bytes(data.begin(), data.begin() + 120000));
          FileClose(other);
        }
        FileClose(h);
        ASSERT_EQ(chdir(".."), 0);
      }
      HoldWritesBack(true);
      if (!mountable) break;
      EXPECT_EQ(counts[1], counts[0]);
      EXPECT_LT(counts[1].back(), 1000 + 700 * 4);
      EXPECT_GT(counts[1].size(), 100u);
    }
  }
  if (!mountable) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root and mount rights)";
}
