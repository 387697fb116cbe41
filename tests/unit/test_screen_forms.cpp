// The screen forms of messages, status and progress, and labels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "job/messages.h"
#include "platform/process.h"
#include "recorder.h"
#include "screen/screen_forms.h"
#include "screen_fixture.h"

namespace {

class ScreenForms : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // A patterned screen, so that a restore that is off by a pixel shows.
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) Framebuffer()[y * 640 + x] = static_cast<uint8_t>((x / 3 + y) % 16);
  }
};

std::string beneath;
int boxRed = 0, boxLeftFrame = 0;
const char* expectedText = nullptr;
// Looks at the box while the message waits for its key.
void LookAtBox() {
  int w = static_cast<int>(strlen(expectedText)) * 8;
  int left = (640 - w - 8) / 2, top = (480 - 8 - 8) / 2;
  boxRed = TextMismatches(left + 4, top + 4, expectedText, 1, 4, 7) == 0;
  boxLeftFrame = CountOther(left, top, left + 1, top + 15, 0) == 0 &&
                 CountOther(left + w + 6, top, left + w + 7, top + 15, 0) == 0 &&
                 PixelAt(static_cast<int16_t>(left - 1), static_cast<int16_t>(top)) ==
                     static_cast<uint8_t>(((left - 1) / 3 + top) % 16);
}

TEST_F(ScreenForms, MessageBoxIsCentredAndTheScreenComesBack) {
  const char* texts[] = {"Abort This Conversion (Y/N)?", "Invalid Path",
                         "An unusually long message for the middle of the screen"};
  for (const char* text : texts) {
    std::string before = Snapshot();
    expectedText = text;
    boxRed = boxLeftFrame = 0;
    SetBreakHandler(LookAtBox);
    ScriptBreak();
    ScriptKey('n');
    job.failed = 0;
    KeyCode key = ShowMessage(text);
    SetBreakHandler(nullptr);
    EXPECT_EQ(key, 'n');
    EXPECT_EQ(job.failed, 1);
    EXPECT_EQ(boxRed, 1) << text;
    EXPECT_EQ(boxLeftFrame, 1) << text;
    EXPECT_EQ(Snapshot(), before) << text;
    EXPECT_EQ(mouseHideDepth, 0);
    EXPECT_EQ(ButtonColours.selectedText, 14);
    EXPECT_EQ(TextSize(), 1);
  }
}

TEST_F(ScreenForms, MessageKeyIsReadAsOnTheConsole) {
  ScriptKey(0x8000 + 80);  // Down: 0 and the scan code
  EXPECT_EQ(ShowMessage("Drive Not Ready"), 0x8050);
}

TEST_F(ScreenForms, AClickClosesAMessageBoxAndAnswersNo) {
  Paint(15);
  const std::string before = Snapshot();
  ScriptPress(5, 5);
  ScriptRelease(5, 5);
  ScriptKeys("Y");
  EXPECT_EQ(ShowMessage("Output File Already Exists.  Overwrite Output File (Y/N)?"), 0);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(ScriptFinished());  // the key after the click is still to come
  // The event loop sees the button let go: the click reaches no control under the box.
  EXPECT_EQ(previousMouse.buttons & 1, 0);
  EXPECT_EQ(currentMouse.buttons & 1, 0);
  // A press still held when the box comes up is no answer; a key still is.
  ScriptClear();
  ScriptPress(5, 5);
  MouseRead(currentMouse);
  ScriptRelease(5, 5);
  ScriptKeys("Y");
  EXPECT_EQ(ShowMessage("Output File Already Exists.  Overwrite Output File (Y/N)?"), 'Y');
}

TEST_F(ScreenForms, AbortQuestionDuringProgress) {
  MessageRecorder recorder;
  Paint(15);
  ResetProgress();
  job.failed = 0;
  ShowProgress(10);
  std::string before = Snapshot();
  ScriptKey(0x8000 + 75);  // a cursor key asks once; its second byte is no answer
  ScriptKey('N');
  ShowProgress(10);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Abort This Conversion (Y/N)?"});
  EXPECT_EQ(job.failed, 0);
  EXPECT_EQ(Snapshot(), before);
  ScriptKey(' ');
  ScriptKey('y');
  ShowProgress(11);
  EXPECT_EQ(job.failed, 1);
}

TEST_F(ScreenForms, LabelFillsBehindItsText) {
  Paint(2);
  DrawLabel("Misc:", 0, 15, 480, 160);
  // Fill from (x + 2, y + 4) to (x + 2 + width, y + 4 + charHeight), text at (x + 4, y + 4).
  EXPECT_EQ(CountOtherOutside(482, 164, 482 + 40, 164 + 8, 2), 0);
  EXPECT_EQ(CountOther(482, 164, 483, 172, 15), 0);
  EXPECT_EQ(CountOther(482, 172, 522, 172, 15), 0);
  // The last cell's blank right column lies just beyond the fill.
  EXPECT_EQ(TextMismatches(484, 164, "Misc", 1, 0, 15), 0);
}

TEST_F(ScreenForms, StatusLineAndItsClearing) {
  Paint(2);
  ShowStatus("Rotating 90 Degrees");
  EXPECT_EQ(TextMismatches(5, 404, "Rotating 90 Degrees", 1, 13, 15), 0);
  // The wiping label of 23 blanks: white from (3, 404) to (3 + 184, 412).
  EXPECT_EQ(CountOther(3, 404, 187, 412, 15) - CountOther(5, 404, 5 + 19 * 8 - 1, 411, 15), 0);
  EXPECT_EQ(CountOtherOutside(3, 404, 187, 412, 2), 0);
  ShowStatus("");
  EXPECT_EQ(CountOther(3, 404, 187, 412, 15), 0);  // a white strip where the status was
  EXPECT_EQ(CountOtherOutside(3, 404, 187, 412, 2), 0);
}

TEST_F(ScreenForms, ProgressBarAndItsRemoval) {
  Paint(2);
  struct Case {
    int16_t percent;
  } cases[] = {{37}, {0}, {100}, {5}};
  for (const Case& c : cases) {
    ShowProgress(c.percent);
    int split = c.percent + 3;
    EXPECT_EQ(CountOther(3, 416, split, 424, 13), 0) << c.percent;
    if (split < 103) {
      EXPECT_EQ(CountOther(split + 1, 416, 103, 424, 7), 0) << c.percent;
    }
    EXPECT_EQ(CountOtherOutside(3, 416, 103, 424, 2), 0) << c.percent;
  }
  ShowStatus("Writing Output File");
  ShowProgress(-1);
  EXPECT_EQ(CountOther(3, 392, 203, 424, 15), 0);
  EXPECT_EQ(CountOtherOutside(3, 392, 203, 424, 2), 0);
  ShowProgress(100);
  ShowProgress(101);  // above 100: nothing drawn
  EXPECT_EQ(CountOther(3, 416, 103, 424, 13), 0);
}

TEST_F(ScreenForms, CommandLineModeKeepsTheConsole) {
  job.commandLineMode = 1;
  std::string before = Snapshot();
  QueueKeys("k");
  EXPECT_EQ(ShowMessage("Unknown Output File Format"), 'k');
  ShowStatus("Reading Input File");
  ShowProgress(50);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
