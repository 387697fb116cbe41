// The files a run owns: work files without a name anyone could share, and an output
// that takes its name only when committed. Every case runs with anonymous files and with
// the unique hidden names used where the file system has none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/job.h"
#include "io/work_files.h"
#include "platform/files.h"
#include "platform/host_files.h"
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
