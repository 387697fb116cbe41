// What a handler that runs for a while (a conversion polling for keys, a question) makes of
// the events that come meanwhile, on the headless screen: keys and Ctrl+C behind a click
// reach its key poll at once, a click made meanwhile is not seen afterwards, and the drawn
// arrow is left out while the host pointer is outside the window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "job/messages.h"
#include "platform/process.h"
#include "recorder.h"
#include "screen_fixture.h"

namespace {

const int16_t kButtonX = 100, kButtonY = 100;  // the hotspot's top-left corner

// A stand-in for a conversion: progress for every row of a 100-row picture, stopping when
// the job fails, as the stages do. It notes how far it got and how often it ran.
int runs = 0;
int rowsDone = 0;
std::vector<int16_t> percentAtMessage;  // the progress shown when each message came
std::vector<int16_t> percentAtBreak;
void (*duringRun)() = nullptr;  // what the user does while the run goes on

void Convert() {
  ++runs;
  job.failed = 0;
  ResetProgress();
  for (int16_t row = 0; row < 100 && !job.failed; ++row) {
    if (row == 10 && duringRun) duringRun();
    ShowProgress(row);
    if (!job.failed) rowsDone = row + 1;
  }
  ShowProgress(-1);
}

void NoteMessage(const char* text) {
  RecordMessage(text);
  percentAtMessage.push_back(LastPercent());
}

// Asks as the break handler does and, answered with anything, goes on.
void NoteBreak() {
  percentAtBreak.push_back(LastPercent());
  uint8_t failed = job.failed;
  ShowMessage("Do you want to exit (Y/N)?");
  job.failed = failed;
}

class DuringARun : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    SetMessageObserver(NoteMessage);
    RegisterHotspot(kButtonX, kButtonY, kButtonX + 50, kButtonY + 20, 0, Convert);
    Reset();
  }
  // Back to an idle main screen, for the next case of a table.
  static void Reset() {
    ScriptClear();
    MouseState m;
    MouseRead(m);
    previousMouse = currentMouse = MouseState{0, 0, 0};
    pendingKey = 0;
    job.failed = 0;
    runs = rowsDone = 0;
    percentAtMessage.clear();
    percentAtBreak.clear();
    duringRun = nullptr;
    RecordedMessages().clear();
  }
  void TearDown() override {
    SetMessageObserver(nullptr);
    SetBreakHandler(nullptr);
    ScreenTest::TearDown();
  }
  static void Click() {
    ScriptPress(kButtonX + 5, kButtonY + 5);
    ScriptRelease(kButtonX + 5, kButtonY + 5);
  }
  // The main loop until the script has run out.
  static void Loop() {
    for (int i = 0; i < 1000 && !ScriptFinished(); ++i) DispatchPass();
    for (int i = 0; i < 5; ++i) DispatchPass();
  }
};

TEST_F(DuringARun, KeysQueuedBehindTheClicksReleaseReachTheFirstProgressPoll) {
  struct Case {
    std::vector<KeyCode> keys;
    int rows;  // rows the run completes
    uint8_t failed;
  } cases[] = {
      {{' ', 'n'}, 100, 0},   // N: the run goes on to the end
      {{' ', 'Y'}, 0, 1},     // Y: it stops at once
      {{0x8048, 'y'}, 0, 1},  // a cursor key asks once; its second byte is not the answer
      {{'X', 'N'}, 100, 0},   // the key that leaves the main screen only asks here
  };
  for (const Case& c : cases) {
    Reset();
    Click();
    for (KeyCode k : c.keys) ScriptKey(k);
    Loop();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(RecordedMessages(), std::vector<std::string>{"Abort This Conversion (Y/N)?"}) << c.keys[0];
    EXPECT_EQ(percentAtMessage, std::vector<int16_t>{0}) << c.keys[0];  // at the first poll
    EXPECT_EQ(rowsDone, c.rows) << c.keys[0];
    EXPECT_EQ(job.failed, c.failed) << c.keys[0];
  }
}

TEST_F(DuringARun, CtrlBreakBehindTheClicksReleaseRunsTheBreakHandlerThereAndThen) {
  SetBreakHandler(NoteBreak);
  Click();
  ScriptBreak();
  ScriptKey('n');
  duringRun = [] {
    ScriptBreak();  // a second one in the middle of the run
    ScriptKey('n');
  };
  Loop();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(percentAtBreak, (std::vector<int16_t>{0, 10}));
  EXPECT_EQ(RecordedMessages(), (std::vector<std::string>{"Do you want to exit (Y/N)?", "Do you want to exit (Y/N)?"}));
  EXPECT_EQ(rowsDone, 100);
}

TEST_F(DuringARun, AClickMadeWhileTheRunGoesOnIsNotSeenAfterwards) {
  struct Case {
    const char* what;
    void (*duringRun)();
    bool doubleClickQueued;
  } cases[] = {
      {"a second click in the middle of the run", [] { Click(); }, false},
      {"a double click queued at once", nullptr, true},
      {"a click behind a question's answer",
       [] {
         ScriptKey(' ');
         ScriptKey('n');
         Click();
       },
       false},
  };
  for (const Case& c : cases) {
    Reset();
    duringRun = c.duringRun;
    Click();
    if (c.doubleClickQueued) Click();
    Loop();
    EXPECT_EQ(runs, 1) << c.what;
    EXPECT_EQ(rowsDone, 100) << c.what;
    EXPECT_TRUE(ScriptFinished()) << c.what;
    // The next click is a click again.
    Click();
    Loop();
    EXPECT_EQ(runs, 2) << c.what;
  }
}

int quickCalls = 0;
void Quick() { ++quickCalls; }

TEST_F(DuringARun, ClicksQueuedForAHandlerThatDoesNotPollAreAllSeen) {
  // A handler that returns at once (a push button) leaves the main loop to see every click,
  // also one queued behind a key.
  quickCalls = 0;
  hotspotCount = 0;
  RegisterHotspot(kButtonX, kButtonY, kButtonX + 50, kButtonY + 20, 'q', Quick);
  Click();
  ScriptKey('q');
  Click();
  Loop();
  EXPECT_EQ(quickCalls, 3);
}

// The arrow's top-left pixel is its black outline, the one below-right its white body.
bool ArrowAt(const uint32_t* picture, int x, int y) {
  return picture[y * 640 + x] == kVgaColours[0] && picture[(y + 2) * 640 + x + 1] == kVgaColours[15];
}

TEST_F(DuringARun, TheArrowIsLeftOutWhileThePointerIsOutsideTheWindow) {
  Paint(7);
  static uint32_t picture[640 * 480];
  MouseState m;
  ScriptMove(300, 200);
  MouseRead(m);
  ComposePicture(picture);
  EXPECT_TRUE(ArrowAt(picture, 300, 200));
  ScriptPointerLeaves();
  ScriptMove(639, 200);  // where the window last saw it
  MouseRead(m);
  ComposePicture(picture);
  int drawn = 0;
  for (int i = 0; i < 640 * 480; ++i) drawn += picture[i] != kVgaColours[7];
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(m.x, 639);  // the driver still reports where it was
  ScriptPointerEnters();
  ScriptMove(320, 240);
  MouseRead(m);
  ComposePicture(picture);
  EXPECT_TRUE(ArrowAt(picture, 320, 240));
  // Presented pictures follow the same rule.
  ScriptPointerLeaves();
  int before = PresentedCount();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PresentedCount() == before && std::chrono::steady_clock::now() < end) MouseRead(m);
  ASSERT_GT(PresentedCount(), before);
  drawn = 0;
  for (int i = 0; i < 640 * 480; ++i) drawn += LastPresentedPicture()[i] != kVgaColours[7];
  EXPECT_EQ(drawn, 0);
}

}  // namespace
