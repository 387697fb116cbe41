// The way out: the start directory restored, the chained start of QM.EXE and its
// argument list, and the plain end with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/exit.h"
#include "core/job.h"
#include "platform/display_headless.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "scratch.h"
#include "screen/mouse.h"

namespace {

std::string recordFile;

// Writes where the process stands and what it would start, instead of starting it.
void RecordStart(const char* name, char* const argv[]) {
  FILE* f = fopen(recordFile.c_str(), "w");
  if (!f) return;
  char cwd[4096];
  fprintf(f, "%s\n%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?", name);
  for (int i = 0; argv[i]; ++i) fprintf(f, "[%s]", argv[i]);
  fclose(f);
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

class Exit : public ::testing::Test {
 protected:
  void SetUp() override {
    recordFile = scratch.path() + "/started.txt";
    char dos[kStartDirectorySize];
    ASSERT_TRUE(GetCurrentDirectory(dos, sizeof dos - 1));
    CopyText(job.startDirectory, (std::string(dos) + "\\").c_str());
    ASSERT_EQ(mkdir("ELSEWHERE", 0777), 0);
    ASSERT_EQ(chdir("ELSEWHERE"), 0);  // a chooser left the process here
    UseHeadlessDisplay();
    ASSERT_TRUE(OpenGraphics("exit"));
    job.commandLineMode = 0;
    MouseDetect();
    MouseShow();
  }
  void Arguments(std::vector<const char*> words) {
    for (const char* w : words) args.push_back(const_cast<char*>(w));
    args.push_back(nullptr);
    programArgc = static_cast<int>(words.size());
    programArgv = args.data();
  }
  ScratchDir scratch;
  std::vector<char*> args;
};

TEST_F(Exit, ChainedStartHandsOverTheConvertedFile) {
  struct Case {
    const char* result;
    std::vector<const char*> words;
    const char* list;
  } cases[] = {
      {"C:\\ANIM\\B.LBM", {"CONVERT", "RUNQM", "ANYTHING"}, "[CONVERT][-f][\\ANIM\\B.LBM][ANYTHING][]"},
      {"", {"CONVERT", "RUNQM", "ANYTHING"}, "[CONVERT][ANYTHING][]"},
      {"C:\\X.LBM", {"CONVERT", "RUNQM"}, "[CONVERT][-f][\\X.LBM][][]"},
  };
  for (const Case& c : cases) {
    remove(recordFile.c_str());
    args.clear();
    Arguments(c.words);
    CopyText(job.resultPath, c.result);
    SetProgramStarter(RecordStart);
    EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(0), "");
    std::string record = ReadText(recordFile);
    EXPECT_EQ(record, scratch.path() + "\nQM.EXE\n" + c.list) << c.result;
  }
}

TEST_F(Exit, WithoutRunqmTheProcessEndsWithStatusZero) {
  struct Case {
    std::vector<const char*> words;
  } cases[] = {{{"CONVERT"}}, {{"CONVERT", "RUNQMX", "A"}}, {{"CONVERT", "A.BMP", "B.GIF"}}};
  for (const Case& c : cases) {
    args.clear();
    Arguments(c.words);
    SetProgramStarter(RecordStart);
    EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(FileExistsOnHost(recordFile));
  }
  EXPECT_EXIT(QuitProgram(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Exit, QmIsStartedFromTheStartDirectory) {
  std::string qm = scratch.path() + "/qm.exe";  // found whatever its case
  WriteBytes(qm, std::vector<uint8_t>(
                     {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}));
  FILE* f = fopen(qm.c_str(), "a");
  ASSERT_NE(f, nullptr);
  fprintf(f, "printf '[%%s]' \"$@\" > started.txt\nexit 7\n");
  fclose(f);
  ASSERT_EQ(chmod(qm.c_str(), 0755), 0);
  Arguments({"CONVERT", "RUNQM", "ANYTHING"});
  CopyText(job.resultPath, "C:\\ANIM\\B.LBM");
  SetProgramStarter(nullptr);  // the real one
  EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadText(recordFile), "[-f][\\ANIM\\B.LBM][ANYTHING][]");
}

TEST_F(Exit, AMissingQmEndsAsQuitDoes) {
  Arguments({"CONVERT", "RUNQM", "ANYTHING"});
  SetProgramStarter(nullptr);
  EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
