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
#include "core/pipeline.h"
#include "formats/codecs.h"
#include "io/buffered_io.h"
#include "io/work_files.h"
#include "job/job.h"
#include "platform/display_headless.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "scratch.h"
#include "screen/file_chooser.h"
#include "screen/mouse.h"

namespace {

// Global because RecordStart receives only the name and argv. The path is absolute, so the record
// lands in the same place whatever directory the process is in.
std::string recordFile;

// Writes where the process stands and what it would start, instead of starting it.
void RecordStart(const char* name, char* const argv[]) {
  FILE* f = fopen(recordFile.c_str(), "w");
  if (!f) return;
  char cwd[4096];
  // Line one is the current directory, line two the program; the brackets below make an empty
  // argument visible as [].
  fprintf(f, "%s\n%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?", name);
  for (int i = 0; argv[i]; ++i) fprintf(f, "[%s]", argv[i]);
  fclose(f);
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Puts the process where an exit has something to undo: a start directory on record, another
// current directory, an open headless display and a shown mouse pointer.
class Exit : public ::testing::Test {
 protected:
  void SetUp() override {
    recordFile = scratch.path() + "/started.txt";
    char dos[kStartDirectorySize];
    // One byte less than the buffer is offered, which leaves room for the backslash added below.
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
  // Appends to args, so a test that calls it in a loop must clear args first. The closing null is
  // not counted in programArgc, and programArgv stays valid as long as args is not changed.
  void Arguments(std::vector<const char*> words) {
    for (const char* w : words) args.push_back(const_cast<char*>(w));
    args.push_back(nullptr);
    programArgc = static_cast<int>(words.size());
    programArgv = args.data();
  }
  // The words die with the test: no later test may find them.
  void TearDown() override {
    programArgc = 0;
    programArgv = nullptr;
  }
  ScratchDir scratch;
  std::vector<char*> args;
};

TEST_F(Exit, ChainedStartHandsOverTheConvertedFile) {
  // The list shows the rules: RUNQM itself is left out, "-f" and the path without its drive appear
  // only when there is a result, and an absent following word is passed as an empty one.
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
    // An old record would let a case pass that started nothing.
    remove(recordFile.c_str());
    args.clear();
    Arguments(c.words);
    CopyText(job.resultPath, c.result);
    SetProgramStarter(RecordStart);
    // EXPECT_EXIT runs the call in a child process, so the test goes on afterwards and the record
    // has to come back through a file.
    EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(0), "");
    std::string record = ReadText(recordFile);
    EXPECT_EQ(record, scratch.path() + "\nQM.EXE\n" + c.list) << c.result;
  }
}

TEST_F(Exit, WithoutRunqmTheProcessEndsWithStatusZero) {
  // RUNQMX shows that the whole word must match, not just its beginning.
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
  WriteBytes(qm, std::vector<uint8_t>({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}));
  FILE* f = fopen(qm.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // The script writes to a relative name, so the record is found only if QM runs in the start
  // directory. "$@" omits argv[0], hence no [CONVERT] below, and status 7 tells the script's end
  // from a plain exit with 0.
  fprintf(f, "printf '[%%s]' \"$@\" > started.txt\nexit 7\n");
  fclose(f);
  ASSERT_EQ(chmod(qm.c_str(), 0755), 0);
  Arguments({"CONVERT", "RUNQM", "ANYTHING"});
  CopyText(job.resultPath, "C:\\ANIM\\B.LBM");
  SetProgramStarter(nullptr);  // the real one
  EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadText(recordFile), "[-f][\\ANIM\\B.LBM][ANYTHING][]");
}

// The scratch directory holds no QM.EXE here, so the failed start must still end with status 0.
TEST_F(Exit, AMissingQmEndsAsQuitDoes) {
  Arguments({"CONVERT", "RUNQM", "ANYTHING"});
  SetProgramStarter(nullptr);
  EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(0), "");
}

// A 24-bit BMP of width x height pixels, every pixel (r, g, b).
std::vector<uint8_t> SolidBmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15, rounded up to 16, so a 5x3
  // picture takes 54 + 48 = 102 bytes.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  const int size = 54 + rowBytes * height;
  std::vector<uint8_t> f(static_cast<size_t>(size), 0);
  // Writes the n low bytes of v, lowest first, as BMP headers store numbers.
  auto le = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  le(2, static_cast<uint32_t>(size), 4);
  le(10, 54, 4);  // pixels after the two headers
  le(14, 40, 4);
  le(18, static_cast<uint32_t>(width), 4);
  le(22, static_cast<uint32_t>(height), 4);
  le(26, 1, 2);   // planes
  le(28, 24, 2);  // bits per pixel
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixels are stored blue, green, red; the padding keeps the zeros of the initial fill.
      size_t at = static_cast<size_t>(54 + y * rowBytes + x * 3);
      f[at] = b;
      f[at + 1] = g;
      f[at + 2] = r;
    }
  return f;
}

TEST_F(Exit, AStartDirectoryOfLongNamesIsShownAndHandedToQmByItsAliases) {
  // Far longer than the start directory's 63 characters on the host, short through aliases.
  const std::string longDir = scratch.path() + "/My Animations From Last Summer/Project Number 2024 (final)";
  // The quotes keep the shell from splitting the name at its spaces or reading its parentheses.
  ASSERT_EQ(system(("mkdir -p '" + longDir + "'").c_str()), 0);
  std::string qm = longDir + "/QM.exe";
  FILE* f = fopen(qm.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "#!/bin/sh\nprintf '[%%s]' \"$@\" > started.txt\npwd >> started.txt\nexit 7\n");
  fclose(f);
  ASSERT_EQ(chmod(qm.c_str(), 0755), 0);
  WriteBytes(longDir + "/first frame.bmp", SolidBmp(5, 3, 200, 40, 10));

  ASSERT_EQ(chdir(longDir.c_str()), 0);
  // Called while the process stands in longDir; the start directory expected below is that one,
  // not the one SetUp stored.
  InitDrives();
  char root[kPathSize];
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  ASSERT_TRUE(GetCurrentDirectory(root, sizeof root));
  // Each alias is the first six characters without spaces, in capitals, plus ~1: "My
  // Animations..." gives MYANIM~1.
  const std::string start = std::string(root) + "\\MYANIM~1\\PROJEC~1\\";
  EXPECT_EQ(std::string(job.startDirectory), start);
  EXPECT_TRUE(IsShortName(job.startDirectory));

  // A conversion from the chooser's paths: aliases of the start directory and of the input.
  ASSERT_EQ(chdir("ELSEWHERE"), 0);
  ASSERT_TRUE(AllocateIoBuffers());
  CopyText(job.inputPath, (start + "FIRSTF~1.BMP").c_str());
  job.inputFormat = DetectFormat(job.inputPath);
  CopyText(job.outputPath, (start + "B.LBM").c_str());
  job.outputFormat = DetectFormat(job.outputPath);
  job.outputBits = 8;
  RunConversion();
  ASSERT_EQ(job.failed, 0);
  // Written through the alias path, the output must appear in the real long-named directory.
  EXPECT_TRUE(FileExistsOnHost(longDir + "/B.LBM"));
  EXPECT_EQ(std::string(job.resultPath), start + "B.LBM");

  Arguments({"CONVERT", "RUNQM", "ANYTHING"});
  SetProgramStarter(nullptr);  // the real one
  EXPECT_EXIT(ExitProgram(), ::testing::ExitedWithCode(7), "");
  // substr(2) drops the drive letter and colon. QM gets the alias path, while pwd reports the long
  // host directory it runs in.
  EXPECT_EQ(ReadText(longDir + "/started.txt"), "[-f][" + start.substr(2) + "B.LBM][ANYTHING][]" + longDir + "\n");
}

}  // namespace
