// Start-up and the main loop on the headless screen, the refusals without graphics, and
// the Ctrl-Break and critical-error handlers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/exit.h"
#include "core/start_up.h"
#include "io/buffered_io.h"
#include "platform/files.h"
#include "platform/process.h"
#include "recorder.h"
#include "scratch.h"
#include "screen/file_chooser.h"
#include "screen/main_screen.h"
#include "screen_fixture.h"

namespace {

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// What the program would hand to QM.EXE, with the depth the job had at that moment.
void RecordStart(const char*, char* const argv[]) {
  FILE* f = fopen("started.txt", "w");
  if (!f) return;
  fprintf(f, "bits %d:", job.outputBits);
  for (int i = 0; argv[i]; ++i) fprintf(f, "[%s]", argv[i]);
  fclose(f);
}

// Standard output of the statement goes to a file the test reads afterwards.
void ConsoleToFile(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) dup2(fd, 1);
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* w : {"CONVERT", "RUNQM", "ANYTHING"}) words.push_back(const_cast<char*>(w));
    words.push_back(nullptr);
    programArgc = 3;  // chained, so that the way out is recorded
    programArgv = words.data();
    SetProgramStarter(RecordStart);
    ScriptClear();
    UseHeadlessDisplay();
    ASSERT_TRUE(AllocateIoBuffers());
  }
  void TearDown() override {
    SetProgramStarter(nullptr);
    programArgc = 0;  // the words die with the test
    programArgv = nullptr;
  }
  void Click(const PushButton& b) {
    ScriptPress(static_cast<int16_t>(b.x + 4), static_cast<int16_t>(b.y + 4));
    ScriptRelease(static_cast<int16_t>(b.x + 4), static_cast<int16_t>(b.y + 4));
  }
  // Start-up reads the mouse once before the loop: a button event for it to take.
  void Settle() { ScriptRelease(630, 470); }
  // Where a button of the main screen will be (the screen is built inside StartUp).
  PushButton At(int16_t x, int16_t y) {
    PushButton b;
    b.x = x;
    b.y = y;
    return b;
  }
  ScratchDir scratch;
  std::vector<char*> words;
};

TEST_F(StartUpTest, CapitalXLeavesLikeExitAndSmallXDoesNothing) {
  Settle();
  ScriptKey('x');
  Click(At(480, 130));  // "16 M"
  ScriptKey('X');
  Click(At(480, 70));  // "   2": never reached
  EXPECT_EXIT(StartUp(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadText("started.txt"), "bits 24:[CONVERT][ANYTHING][]");
}

TEST_F(StartUpTest, TheExitButtonAndTheCloseBoxLeaveThroughExitProgram) {
  struct Case {
    bool closeBox;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    remove("started.txt");
    ScriptClear();
    Settle();
    Click(At(480, 90));  // "  16"
    if (c.closeBox)
      ScriptClose();
    else
      Click(At(567, 1));
    Click(At(480, 70));
    EXPECT_EXIT(StartUp(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadText("started.txt"), "bits 4:[CONVERT][ANYTHING][]") << c.closeBox;
  }
}

TEST_F(StartUpTest, WithoutGraphicsItSaysSoAndFails) {
  SelectDisplayBackend(nullptr);  // no screen can be opened
  EXPECT_EXIT((ConsoleToFile("out.txt"), StartUp()), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadText("out.txt"), "This program requires VGA graphics.\n");
  EXPECT_FALSE(FileExistsOnHost("started.txt"));
}

TEST_F(StartUpTest, CtrlBreakAnsweredYesEndsTheProgramAtOnce) {
  ScriptBreak();
  ScriptKey('Y');
  Click(At(480, 70));
  EXPECT_EXIT((ConsoleToFile("out.txt"), StartUp()), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(FileExistsOnHost("started.txt"));  // nothing of ExitProgram ran
  EXPECT_EQ(ReadText("out.txt"), "\a");           // the question was on the screen, with the bell
}

class Handlers : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_TRUE(AllocateIoBuffers());
    BuildMainScreen();
  }
  ScratchDir scratch{"CVXXXXXX"};
};

TEST_F(Handlers, CtrlBreakAnsweredNoRepairsTheCornerAndKeepsTheFailureState) {
  const std::string clean = Snapshot();
  MessageRecorder recorder;
  for (uint8_t failed : {0, 1}) {
    // What the echo of ^C would have drawn over.
    SetFillColour(0);
    FillBar(0, 0, 15, 12);
    job.failed = failed;
    ScriptKey('n');
    BreakHandler();
    EXPECT_EQ(job.failed, failed);
    EXPECT_EQ(Snapshot(), clean);
  }
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"Do you want to exit (Y/N)?", "Do you want to exit (Y/N)?"}));
}

TEST_F(Handlers, CtrlBreakAnsweredYesInAConversionLeavesNoFileOfIt) {
  WriteBytes("IN.BMP", {1});
  for (bool existed : {false, true}) {
    if (existed) WriteBytes("OUT.GIF", {7, 7});
    job.files.sourceHandle = FileCreateTemporary();
    ASSERT_TRUE(FileIsTemporary(job.files.sourceHandle));
    CopyText(job.outputPath, "OUT.GIF");
    job.files.outputHandle = FileCreateReplacement(job.outputPath);
    ASSERT_GE(job.files.outputHandle, 0);
    ASSERT_EQ(FileWrite(job.files.outputHandle, "GIF89a", 6), 6);
    ScriptKey('Y');
    EXPECT_EXIT(BreakHandler(), ::testing::ExitedWithCode(1), "");
    // Only the user's files: the old output as it was, no partial one, no work file.
    const std::vector<uint8_t> old = {7, 7};
    const std::vector<std::string> inputOnly = {"IN.BMP"}, both = {"IN.BMP", "OUT.GIF"};
    EXPECT_EQ(FileExistsOnHost("OUT.GIF"), existed);
    if (existed) {
      EXPECT_EQ(ReadBytes("OUT.GIF"), old);
    }
    EXPECT_EQ(DirectoryEntries(), existed ? both : inputOnly);
    FileClose(job.files.outputHandle);
    FileClose(job.files.sourceHandle);
    job.files.sourceHandle = job.files.outputHandle = -1;
  }
}

TEST_F(Handlers, ACriticalErrorSaysDriveNotReadyAndFailsTheCall) {
  MessageRecorder recorder;
  SetCriticalErrorHandler(CriticalErrorHandler);
  driveErrorFlag = 0;
  EXPECT_EQ(RaiseCriticalError(), 2);
  EXPECT_EQ(driveErrorFlag, 1);
  EXPECT_EQ(job.failed, 1);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Drive Not Ready"});
  SetCriticalErrorHandler(nullptr);
}

}  // namespace
