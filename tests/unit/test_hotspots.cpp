// The dispatch pass over the hotspot table, and push buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace {

// Handlers take no arguments, so each logs its letter here; the order of the letters is the order
// of the calls.
std::vector<std::string> calls;
void HandlerA() { calls.push_back("A"); }
void HandlerB() { calls.push_back("B"); }
void HandlerC() { calls.push_back("C"); }

class Dispatch : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The vector outlives a test, so letters logged by an earlier one would otherwise count in
    // this one.
    calls.clear();
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) DispatchPass();
  }
};

// A hit needs the left button's bit clear in the previous state and set in the current one, with
// the current position inside the frame, edges included. The previous position plays no part: a
// pointer last seen at 0,0 still hits at 30,40.
TEST(HotspotHitRule, OnlyTheLeftButtonGoingDownInsideCounts) {
  Hotspot h = {1, 10, 20, 30, 40, 0, HandlerA};
  struct Case {
    MouseState previous, current;
    bool hit;
  } cases[] = {
      {{0, 15, 25}, {1, 15, 25}, true},   // pressed now
      {{1, 15, 25}, {1, 15, 25}, false},  // held
      {{1, 15, 25}, {0, 15, 25}, false},  // released
      {{0, 15, 25}, {2, 15, 25}, false},  // the right button
      {{2, 15, 25}, {3, 15, 25}, true},   // left added to right
      {{0, 0, 0}, {1, 30, 40}, true},     // the bottom-right frame pixel
      {{0, 0, 0}, {1, 10, 20}, true},     // the top-left one
      {{0, 0, 0}, {1, 31, 25}, false},   {{0, 0, 0}, {1, 15, 41}, false}, {{0, 0, 0}, {1, 9, 25}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HotspotHit(h, c.previous, c.current), c.hit)
        << c.previous.buttons << "->" << c.current.buttons << " at " << c.current.x << "," << c.current.y;
}

TEST_F(Dispatch, APressCallsTheHandlerOnce) {
  RegisterHotspot(100, 100, 120, 110, 0, HandlerA);
  ScriptPress(120, 110);  // on the frame corner
  Passes(4);              // held for the next passes
  EXPECT_EQ(calls, std::vector<std::string>{"A"});
  // The release brings the left button up again, so that the next press is a new change from up to
  // down.
  ScriptRelease(120, 110);
  ScriptPress(105, 105);
  Passes(3);
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "A"}));
  ScriptPress(105, 105, 2);  // the right button
  Passes(3);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(Dispatch, EarlierRecordsWinAndOneHandlerRunsPerPass) {
  RegisterHotspot(0, 0, 50, 50, 0, HandlerA);
  RegisterHotspot(0, 0, 50, 50, 0, HandlerB);
  ScriptPress(10, 10);
  // The second pass shows that the press is spent and not handed on to the overlapping record
  // behind the first.
  Passes(2);
  EXPECT_EQ(calls, std::vector<std::string>{"A"});
}

// For a click the search goes on past a matching record with a null handler, within the same pass.
TEST_F(Dispatch, ARecordWithoutHandlerLetsTheClickThrough) {
  RegisterHotspot(0, 0, 50, 50, 0, nullptr);
  RegisterHotspot(0, 0, 50, 50, 0, HandlerB);
  ScriptPress(10, 10);
  Passes(1);
  EXPECT_EQ(calls, std::vector<std::string>{"B"});
}

// Unlike a click, a key stops at the first record that matches it, even one with a null handler:
// pendingKey is cleared and the later record for the same key does not run.
TEST_F(Dispatch, AKeyIsUsedUpByARecordWithoutHandler) {
  RegisterHotspot(0, 0, 5, 5, 'X', nullptr);
  RegisterHotspot(10, 10, 15, 15, 'X', HandlerA);
  ScriptKey('X');
  Passes(3);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(pendingKey, 0);
}

TEST_F(Dispatch, KeysCompareExactly) {
  RegisterHotspot(0, 0, 5, 5, 'X', HandlerA);
  ScriptKey('x');
  Passes(2);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(pendingKey, 'x');
  ScriptKey('X');
  Passes(1);
  EXPECT_EQ(calls, std::vector<std::string>{"A"});
}

TEST_F(Dispatch, AnUnmatchedKeyStaysPendingUntilReplaced) {
  RegisterHotspot(0, 0, 5, 5, 'Q', HandlerA);
  ScriptKey('?');
  Passes(3);
  EXPECT_EQ(pendingKey, '?');
  EXPECT_TRUE(calls.empty());
  hotspots[0].key = '?';  // a record that matches it now: the pending key is compared again
  Passes(1);
  EXPECT_EQ(calls, std::vector<std::string>{"A"});
  hotspots[0].key = 'Q';
  // Two keys are queued, but a pass takes in one: after the next pass '1' is pending and 'Q' still
  // waits its turn.
  ScriptKey('1');
  ScriptKey('Q');
  Passes(1);
  EXPECT_EQ(pendingKey, '1');
  Passes(1);  // 'Q' replaces it and matches
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(pendingKey, 0);
}

TEST_F(Dispatch, AKeyWithAClickIsMatchedOnTheNextPass) {
  RegisterHotspot(0, 0, 50, 50, 0, HandlerA);
  RegisterHotspot(60, 60, 70, 70, 'K', HandlerB);
  ScriptPress(10, 10);
  ScriptKey('K');
  // The click takes this pass's one handler call; the key is already in pendingKey but is not
  // matched yet.
  Passes(1);
  EXPECT_EQ(calls, std::vector<std::string>{"A"});
  EXPECT_EQ(pendingKey, 'K');
  Passes(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(pendingKey, 0);
}

TEST_F(Dispatch, TheTableHoldsSixtyFourRecords) {
  for (int i = 0; i < kMaxHotspots; ++i) EXPECT_TRUE(RegisterHotspot(0, 0, 1, 1, 0, HandlerA));
  EXPECT_FALSE(RegisterHotspot(0, 0, 1, 1, 0, HandlerB));
  EXPECT_EQ(hotspotCount, kMaxHotspots);
}

TEST_F(Dispatch, TheCloseBoxRunsTheCloseHandler) {
  RegisterHotspot(0, 0, 50, 50, 0, HandlerA);
  ScriptClose();
  Passes(1);
  EXPECT_TRUE(calls.empty());  // no handler registered: nothing
  // The earlier close was used up with no handler to run, so the two passes below log one C, not
  // two.
  SetWindowCloseHandler(HandlerC);
  ScriptClose();
  Passes(2);
  EXPECT_EQ(calls, std::vector<std::string>{"C"});
  SetWindowCloseHandler(nullptr);
}

// ---- push buttons ----

using Buttons = ScreenTest;

// Pixels of a button frame, relative to its corners: which edge colour each has.
enum Edge { Light, Dark, Face };
struct FramePixel {
  const char* where;
  int fromRight, dx, fromBottom, dy;  // x = (fromRight ? r : x) + dx, likewise y
  Edge edge;
};
// The edges are two pixels thick. Where a light and a dark line meet, at the top-right and
// bottom-left corners, outer and inner, the pixel is light; the outer bottom-right corner is dark.
const FramePixel kFramePixels[] = {
    {"top-left", 0, 0, 0, 0, Light},         {"top-right", 1, 0, 0, 0, Light},
    {"bottom-left", 0, 0, 1, 0, Light},      {"bottom-right", 1, 0, 1, 0, Dark},
    {"inner top-right", 1, -1, 0, 1, Light}, {"inner bottom-left", 0, 1, 1, -1, Light},
    {"inner bottom", 0, 2, 1, -1, Dark},     {"inner right", 1, -1, 0, 2, Dark},
    {"second top row", 0, 5, 0, 1, Light},   {"second left column", 0, 1, 0, 6, Light},
    {"right column", 1, 0, 0, 1, Dark},      {"bottom row", 0, 1, 1, 0, Dark},
    {"face corner", 0, 2, 0, 2, Face},       {"face far corner", 1, -2, 1, -2, Face},
};

TEST_F(Buttons, FrameFaceAndLabelAreExact) {
  Paint(15);
  ButtonColours.lightEdge = 2;  // distinct edges show which line drew each pixel
  ButtonColours.darkEdge = 3;
  PushButton b;
  CreateButton(b, "Dq", 1, 40, 30, 'D', nullptr);
  // Two characters of 8 pixels plus 7 put the right edge at 63, and one line of 8 plus 7 the
  // bottom at 45. Both are inclusive, and the label starts 4 pixels in from the top-left corner.
  int16_t r = 40 + 16 + 7, bottom = 30 + 8 + 7;
  EXPECT_EQ(hotspotCount, 1);
  EXPECT_EQ(hotspots[0].x1, 40);
  EXPECT_EQ(hotspots[0].y1, 30);
  EXPECT_EQ(hotspots[0].x2, r);
  EXPECT_EQ(hotspots[0].y2, bottom);
  EXPECT_EQ(hotspots[0].key, 'D');
  for (const FramePixel& p : kFramePixels) {
    int x = (p.fromRight ? r : 40) + p.dx, y = (p.fromBottom ? bottom : 30) + p.dy;
    int want = p.edge == Light ? 2 : p.edge == Dark ? 3 : 7;
    EXPECT_EQ(PixelAt(static_cast<int16_t>(x), static_cast<int16_t>(y)), want) << p.where;
  }
  EXPECT_EQ(TextMismatches(44, 34, "Dq", 1, 9, 7), 0);  // normal state: light blue
  EXPECT_EQ(CountOtherOutside(40, 30, r, bottom, 15), 0);
  EXPECT_EQ(mouseHideDepth, 0);
}

// At size 2 a character takes 16 by 16 pixels, so four of them are 64 wide. The text size must be
// back at 1 afterwards, or later text would come out magnified.
TEST_F(Buttons, MagnifiedButtonMeasuresAtItsSize) {
  Paint(15);
  PushButton b;
  CreateButton(b, "EXIT", 2, 567, 1, 'X', nullptr);
  EXPECT_EQ(TextSize(), 1);
  EXPECT_EQ(hotspots[0].x2, 567 + 64 + 7);  // off the right edge, as the layout has it
  EXPECT_EQ(hotspots[0].y2, 1 + 16 + 7);
  EXPECT_EQ(TextMismatches(571, 5, "EX", 2, 9, 7), 0);
  EXPECT_EQ(PixelAt(567, 24), 0);
}

// A toggle moves between state 1, selected, and state 2, normal, and leaves state 0 alone. The
// snapshots show that two toggles restore every pixel of the screen.
TEST_F(Buttons, ToggleSwapsTheStateAndTheLabelColour) {
  Paint(15);
  PushButton b;
  CreateButton(b, "GIF", 1, 160, 240, 0, nullptr);
  std::string normal = Snapshot();
  ToggleButton(b);
  EXPECT_EQ(b.state, 1);
  EXPECT_EQ(TextMismatches(164, 244, "GIF", 1, 14, 7), 0);  // yellow when selected
  ToggleButton(b);
  EXPECT_EQ(b.state, 2);
  EXPECT_EQ(Snapshot(), normal);
  b.state = 0;
  ToggleButton(b);
  EXPECT_EQ(b.state, 0);
}

TEST_F(Buttons, ALongLabelIsCut) {
  PushButton b;
  std::string longLabel(200, 'W');
  CreateButton(b, longLabel.c_str(), 1, 0, 0, 0, nullptr);
  EXPECT_EQ(strlen(b.label), 63u);
}

}  // namespace
