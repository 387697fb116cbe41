// The files a run owns: work files without a name anyone could share, and an output
// that takes its name only when committed. Every case runs with anonymous files and with
// the unique hidden names used where the file system has none.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "io/work_files.h"
#include "job/job.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

typedef std::vector<std::string> Names;

// Runs body(anonymous) in a fresh directory once with anonymous files and once without.
template <typename Body>
void BothWays(Body body) {
  for (bool anonymous : {true, false}) {
    SCOPED_TRACE(anonymous ? "anonymous files" : "unique hidden names");
    UseAnonymousFiles(anonymous);
    ScratchDir dir;
    body(anonymous);
  }
  UseAnonymousFiles(true);
}

mode_t ModeOf(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

}  // namespace

TEST(WorkFiles, HaveNoNameAndLeaveTheUsersFilesOfTheOldNamesAlone) {
  BothWays([](bool) {
    WriteBytes("c2.$$1", Bytes("a user's file"));
    WriteBytes("TARGET.DAT", Bytes("a link's target"));
    ASSERT_EQ(symlink("TARGET.DAT", "c2.$$2"), 0);
    const Names before = DirectoryEntries();
    MessageRecorder recorder;
    NextWorkFile();
    const int16_t first = job.files.workHandle;
    NextWorkFile();
    const int16_t second = job.files.workHandle;
    ASSERT_TRUE(recorder.messages().empty());
    EXPECT_EQ(job.files.currentWorkFile, 2);
    ASSERT_TRUE(FileIsTemporary(first));
    ASSERT_TRUE(FileIsTemporary(second));
    // Two files of their own, each reading back what was written to it.
    EXPECT_EQ(FileWrite(first, "one", 3), 3);
    EXPECT_EQ(FileWrite(second, "two!", 4), 4);
    EXPECT_EQ(FileLength(first), 3);
    EXPECT_EQ(FileLength(second), 4);
    char back[4] = {0};
    FileSeek(first, 0, kSeekSet);
    EXPECT_EQ(FileRead(first, back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "one");
    EXPECT_EQ(DirectoryEntries(), before);  // while they are open, too
    FileClose(first);
    FileClose(second);
    EXPECT_EQ(DirectoryEntries(), before);
    EXPECT_EQ(ReadBytes("c2.$$1"), Bytes("a user's file"));
    EXPECT_EQ(ReadBytes("TARGET.DAT"), Bytes("a link's target"));
  });
}

TEST(Replacement, TakesTheNameOnlyWhenCommitted) {
  BothWays([](bool) {
    const mode_t mask = umask(027);
    int16_t h = FileCreateReplacement("OUT.GIF");
    ASSERT_GE(h, 0);
    EXPECT_EQ(FileWrite(h, "new", 3), 3);
    EXPECT_FALSE(FileExistsOnHost("OUT.GIF"));
    EXPECT_TRUE(FileCommit(h));
    FileClose(h);
    EXPECT_EQ(ReadBytes("OUT.GIF"), Bytes("new"));
    EXPECT_EQ(ModeOf("OUT.GIF"), 0640u);  // 0666 less the umask
    EXPECT_EQ(DirectoryEntries(), Names{"OUT.GIF"});
    umask(mask);

    // Never committed: gone, and nothing else left.
    h = FileCreateReplacement("NEW.GIF");
    ASSERT_GE(h, 0);
    EXPECT_EQ(FileWrite(h, "partial", 7), 7);
    FileClose(h);
    EXPECT_EQ(DirectoryEntries(), Names{"OUT.GIF"});
  });
}

TEST(Replacement, AnExistingFileStaysAsItWasUntilTheCommitAndKeepsItsMode) {
  BothWays([](bool) {
    WriteBytes("out.gif", Bytes("old contents"));
    ASSERT_EQ(chmod("out.gif", 0604), 0);
    for (bool commit : {false, true}) {
      int16_t h = FileCreateReplacement("OUT.GIF");  // the existing spelling is the file used
      ASSERT_GE(h, 0);
      EXPECT_EQ(FileWrite(h, "replacement", 11), 11);
      EXPECT_EQ(ReadBytes("out.gif"), Bytes("old contents"));
      if (commit) {
        EXPECT_TRUE(FileCommit(h));
      }
      FileClose(h);
      EXPECT_EQ(ReadBytes("out.gif"), Bytes(commit ? "replacement" : "old contents"));
      EXPECT_EQ(ModeOf("out.gif"), 0604u);
      EXPECT_EQ(DirectoryEntries(), Names{"out.gif"});
    }
  });
}

TEST(Replacement, ALinkKeepsLeadingToTheReplacedFileAndADeviceIsWrittenInPlace) {
  BothWays([](bool) {
    ASSERT_EQ(mkdir("REAL", 0755), 0);
    WriteBytes("REAL/PIC.GIF", Bytes("old"));
    ASSERT_EQ(symlink("REAL/PIC.GIF", "LINK.GIF"), 0);
    int16_t h = FileCreateReplacement("LINK.GIF");
    ASSERT_GE(h, 0);
    EXPECT_EQ(FileWrite(h, "new", 3), 3);
    EXPECT_TRUE(FileCommit(h));
    FileClose(h);
    char target[64] = {0};
    ASSERT_GT(readlink("LINK.GIF", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "REAL/PIC.GIF");
    EXPECT_EQ(ReadBytes("REAL/PIC.GIF"), Bytes("new"));
    EXPECT_EQ(DirectoryEntries("REAL"), Names{"PIC.GIF"});

    h = FileCreateReplacement("/dev/null");
    ASSERT_GE(h, 0);
    EXPECT_FALSE(FileIsTemporary(h));
    EXPECT_EQ(FileWrite(h, "gone", 4), 4);
    EXPECT_TRUE(FileCommit(h));
    FileClose(h);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    EXPECT_LT(FileCreateReplacement("REAL"), 0);  // a directory is no output file
    EXPECT_LT(FileCreateReplacement("NOSUCH\\X.GIF"), 0);
  });
}

TEST(Replacement, AnInterruptRemovesTheUnfinishedFileAndNothingElse) {
  BothWays([](bool anonymous) {
    WriteBytes("OUT.GIF", Bytes("old"));
    int16_t h = FileCreateReplacement("OUT.GIF");
    ASSERT_GE(h, 0);
    EXPECT_EQ(FileWrite(h, "partial", 7), 7);
    const Names during = DirectoryEntries();
    ASSERT_EQ(during.size(), anonymous ? 1u : 2u);  // without anonymous files: a hidden name
    if (!anonymous) {
      EXPECT_EQ(during[0].substr(0, 9), ".OUT.GIF.");
    }
    RemoveUncommittedFiles();  // what the signal handler does before the process ends
    EXPECT_EQ(DirectoryEntries(), Names{"OUT.GIF"});
    EXPECT_EQ(ReadBytes("OUT.GIF"), Bytes("old"));
    FileClose(h);
  });
}

// Without anonymous files a run killed outright leaves its hidden output behind; the next
// run that makes a hidden file in that directory removes it, and leaves a live run's alone.
TEST(Replacement, AHiddenFileOfAKilledRunIsRemovedByTheNextRun) {
  UseAnonymousFiles(false);
  ScratchDir dir;
  WriteBytes("OUT.GIF", Bytes("old"));
  int alive[2];
  ASSERT_EQ(pipe(alive), 0);
  auto child = [&](bool killed) {
    pid_t pid = fork();
    if (pid == 0) {
      close(alive[1]);
      int16_t h = FileCreateReplacement("OUT.GIF");
      if (h < 0 || FileWrite(h, "partial", 7) != 7 || !FinishWrites(h)) _exit(2);
      if (killed) raise(SIGKILL);
      char c;
      while (read(alive[0], &c, 1) < 0) {  // lives until the test closes the pipe
      }
      _exit(0);
    }
    return pid;
  };
  const pid_t killed = child(true);
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  const Names left = DirectoryEntries();
  ASSERT_EQ(left.size(), 2u);  // the killed run's hidden file and OUT.GIF
  const std::string dead = left[0];
  // The next run, which lives on with its own hidden file, removes the dead one's.
  const pid_t living = child(false);
  Names now;
  for (int i = 0; i < 2000; ++i, usleep(1000)) {
    now = DirectoryEntries();
    if (now.size() == 2 && now[0] != dead) break;
  }
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now[0], dead) << "the killed run's file stayed";
  const std::string live = now[0];
  // And a run after it leaves the living run's file alone.
  int16_t h = FileCreateReplacement("OUT.GIF");
  ASSERT_GE(h, 0);
  now = DirectoryEntries();
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(std::count(now.begin(), now.end(), live), 1);
  FileClose(h);
  close(alive[1]);
  ASSERT_EQ(waitpid(living, &status, 0), living);
  close(alive[0]);
  EXPECT_EQ(ReadBytes("OUT.GIF"), Bytes("old"));
  UseAnonymousFiles(true);
}

// Work files are the files read through a mapping: pieces over several windows, and a write
// between two reads seen by the second.
TEST(WorkFiles, DeliverPiecesThroughTheirMappingAndSeeTheirOwnWrites) {
  ScratchDir dir;
  const int32_t stride = 18001, rows = 400;  // 7.2 MB: several windows
  std::vector<uint8_t> data(static_cast<size_t>(stride) * rows);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  int16_t h = FileCreateTemporary();
  ASSERT_TRUE(FileIsTemporary(h));
  ASSERT_EQ(FileWrite(h, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  std::vector<uint8_t> out(static_cast<size_t>(rows) * 9);
  EXPECT_EQ(FileReadPieces(h, 17995, stride, rows, 9, out.data()),
            (rows - 1) * 9 + 6);  // the last piece runs past the end
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t i = 0; i < 9; ++i) {
      const size_t at = 17995 + static_cast<size_t>(r) * stride + i;
      ASSERT_EQ(out[r * 9 + i], at < data.size() ? data[at] : 0) << "row " << r;
    }
  const uint8_t mark[2] = {0x5A, 0xA5};
  ASSERT_EQ(FileSeek(h, stride * 300, kSeekSet), stride * 300);
  ASSERT_EQ(FileWrite(h, mark, 2), 2);
  EXPECT_EQ(FileReadPieces(h, 0, stride, rows, 2, out.data()), rows * 2);
  EXPECT_EQ(out[600], 0x5A);
  EXPECT_EQ(out[601], 0xA5);
  EXPECT_EQ(out[598], data[static_cast<size_t>(stride) * 299]);
  FileClose(h);
  EXPECT_EQ(DirectoryEntries(), Names{});
}
