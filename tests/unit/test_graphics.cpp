// The renderer, the font, the pointer and the mouse/keyboard stand-ins of the headless display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "job/keys.h"
#include "platform/console.h"
#include "platform/process.h"
#include "scratch.h"
#include "screen_fixture.h"

namespace {

using Graphics = ScreenTest;

TEST_F(Graphics, BarIncludesBothCornersAndIsClipped) {
  Paint(15);
  SetFillColour(4);
  FillBar(10, 20, 14, 23);  // 5 x 4
  // The two checks work as a pair: the inner one fails if the bar is too small, the outer one if
  // it spills over. Both corners belong to the bar, so the width is 14 - 10 + 1 = 5.
  EXPECT_EQ(CountOther(10, 20, 14, 23, 4), 0);
  EXPECT_EQ(CountOtherOutside(10, 20, 14, 23, 15), 0);
  FillBar(630, 470, 700, 600);  // runs off the screen: the visible part only
  EXPECT_EQ(CountOther(630, 470, 639, 479, 4), 0);
  FillBar(-50, -50, -1, -1);  // entirely off the screen
  // Pixel (0, 0) is the nearest one to this bar. If the corners were clamped to the screen instead
  // of the bar being dropped, this pixel would turn to colour 4.
  EXPECT_EQ(PixelAt(0, 0), 15);
}

TEST_F(Graphics, LinesIncludeBothEndPoints) {
  struct Case {
    int16_t x1, y1, x2, y2;
    // Expected length is the larger of the x and y distances plus one: 5 to 12 gives 8, the
    // diagonal 40 to 45 gives 6, and equal end points still give one pixel.
    int pixels;
  } cases[] = {{5, 7, 12, 7, 8}, {12, 7, 5, 7, 8}, {30, 2, 30, 9, 8}, {40, 40, 45, 45, 6}, {50, 50, 50, 50, 1}};
  for (const Case& c : cases) {
    Paint(15);
    SetDrawColour(1);
    DrawLine(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(PixelAt(c.x1, c.y1), 1);
    EXPECT_EQ(PixelAt(c.x2, c.y2), 1);
    // CountOther counts the pixels that are not colour 1, so taking it from the screen total
    // leaves the pixels the line lit.
    EXPECT_EQ(640 * 480 - CountOther(0, 0, 639, 479, 1), c.pixels) << c.x1 << "," << c.y1;
  }
}

TEST_F(Graphics, TextAtSizesOneAndTwo) {
  Paint(15);
  SetDrawColour(4);
  DrawText(13, 7, "Fb7");
  EXPECT_EQ(TextMismatches(13, 7, "Fb7", 1, 4, 15), 0);
  EXPECT_EQ(CountOtherOutside(13, 7, 13 + 24 - 1, 7 + 8 - 1, 15), 0);
  EXPECT_EQ(TextWidth("Fb7"), 24);
  EXPECT_EQ(TextHeight("Fb7"), 8);

  Paint(15);
  SetTextSize(2);
  EXPECT_EQ(TextWidth("Fb7"), 48);
  EXPECT_EQ(TextHeight("Fb7"), 16);
  DrawText(101, 50, "Fb7");
  // The comparison gets its scale of 2 as an argument, so the text size can go back to 1 first.
  SetTextSize(1);
  EXPECT_EQ(TextMismatches(101, 50, "Fb7", 2, 4, 15), 0);
  EXPECT_EQ(CountOtherOutside(101, 50, 101 + 48 - 1, 50 + 16 - 1, 15), 0);
}

TEST_F(Graphics, FontHasDistinctLegibleGlyphs) {
  std::set<std::string> seen;
  for (int c = 33; c <= 126; ++c) {
    // The length of 8 is passed because a glyph row may be zero, which would otherwise end the
    // string early.
    std::string rows(reinterpret_cast<const char*>(GlyphRows(static_cast<uint8_t>(c))), 8);
    EXPECT_NE(rows, std::string(8, '\0')) << "empty glyph " << c;
    // insert reports false in second when the same eight rows are already in the set.
    EXPECT_TRUE(seen.insert(rows).second) << "glyph " << c << " repeats another";
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GlyphRows(' ')), 8), std::string(8, '\0'));
  // The scroll triangles: lit widths grow downwards at 30 and shrink at 31.
  auto width = [](uint8_t code, int row) { return __builtin_popcount(GlyphRows(code)[row]); };
  for (int row = 2; row < 5; ++row) {
    EXPECT_LT(width(30, row), width(30, row + 1));
    EXPECT_GT(width(31, row), width(31, row + 1));
  }
  // Latin-1 letters are drawn (an accented letter differs from its base letter).
  EXPECT_NE(std::string(reinterpret_cast<const char*>(GlyphRows(0xE9)), 8),
            std::string(reinterpret_cast<const char*>(GlyphRows('e')), 8));
}

TEST_F(Graphics, SavedRectangleComesBackExactly) {
  // The colour steps by 7 across and by 3 down, modulo 16, so a block put back one pixel out of
  // place in either direction does not match.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) Framebuffer()[y * 640 + x] = static_cast<uint8_t>((x * 7 + y * 3) % 16);
  std::string before = Snapshot();
  struct Case {
    int16_t x1, y1, x2, y2;
  } cases[] = {{100, 50, 160, 66}, {600, 470, 660, 500}, {-5, -3, 4, 2}};
  // The second rectangle has only 40 x 10 pixels on the screen and the third only 5 x 3, so saving
  // and restoring must agree on how they treat the hidden part.
  for (const Case& c : cases) {
    void* block = malloc(ImageSize(c.x1, c.y1, c.x2, c.y2));
    ASSERT_NE(block, nullptr);
    SaveImage(c.x1, c.y1, c.x2, c.y2, block);
    // Wiping the area first makes the restore do real work; without it, a RestoreImage that did
    // nothing would pass.
    SetFillColour(0);
    FillBar(c.x1, c.y1, c.x2, c.y2);
    RestoreImage(c.x1, c.y1, block);
    free(block);
    EXPECT_EQ(Snapshot(), before) << c.x1 << "," << c.y1;
  }
}

TEST_F(Graphics, PointerIsDrawnOverThePictureNotIntoTheFramebuffer) {
  Paint(1);
  ScriptMove(200, 100);
  MouseState m;
  MouseRead(m);
  EXPECT_EQ(m.x, 200);
  EXPECT_EQ(m.y, 100);
  std::string before = Snapshot();
  // Static because 640 * 480 four-byte pixels take about 1.2 MB, a lot to put on the stack.
  static uint32_t picture[640 * 480];
  ComposePicture(picture);
  EXPECT_EQ(picture[100 * 640 + 200], kVgaColours[0]);   // the arrow's tip
  EXPECT_EQ(picture[105 * 640 + 202], kVgaColours[15]);  // its body
  EXPECT_EQ(picture[100 * 640 + 215], kVgaColours[1]);   // beside it, the screen
  EXPECT_EQ(Snapshot(), before);
  MouseHide();
  ComposePicture(picture);
  EXPECT_EQ(picture[100 * 640 + 200], kVgaColours[1]);  // hidden: no arrow
  MouseShow();
  EXPECT_GT(PresentedCount(), 0);
}

TEST_F(Graphics, SavedPictureIsAPpmInVgaColours) {
  Paint(14);
  SetFillColour(9);
  FillBar(0, 0, 0, 0);
  // The process id keeps test processes running at the same time from sharing one file.
  std::string path = TempDirectory() + "/imagetools-picture-" + std::to_string(getpid()) + ".ppm";
  ASSERT_TRUE(SavePicture(path.c_str()));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char header[16] = {};
  // The header is 15 bytes: 3 for "P6", 8 for the size and 4 for the maximum, line ends included.
  // The pixel data follows directly.
  ASSERT_EQ(fread(header, 1, 15, f), 15u);
  EXPECT_EQ(std::string(header, 15), "P6\n640 480\n255\n");
  // Two pixels of three bytes each: (0, 0), covered by the one-pixel bar in colour 9, then (1, 0),
  // still the background 14.
  unsigned char px[6];
  ASSERT_EQ(fread(px, 1, 6, f), 6u);
  fclose(f);
  remove(path.c_str());
  EXPECT_EQ(px[0], 0x55);
  EXPECT_EQ(px[1], 0x55);
  EXPECT_EQ(px[2], 0xFF);  // light blue
  EXPECT_EQ(px[3], 0xFF);
  EXPECT_EQ(px[4], 0xFF);
  EXPECT_EQ(px[5], 0x55);  // yellow
}

// ---- mouse module ----

using Mouse = ScreenTest;

TEST_F(Mouse, HideAndShowNest) {
  ASSERT_TRUE(MouseDriverCursorShown());
  MouseHide();
  MouseHide();
  EXPECT_EQ(mouseHideDepth, 2);
  EXPECT_FALSE(MouseDriverCursorShown());
  MouseShow();
  EXPECT_EQ(mouseHideDepth, 1);
  EXPECT_FALSE(MouseDriverCursorShown());
  MouseShow();
  EXPECT_EQ(mouseHideDepth, 0);
  EXPECT_TRUE(MouseDriverCursorShown());
  // More shows than hides: the depth stays at 0 and the next hide hides at once.
  MouseShow();
  MouseShow();
  EXPECT_EQ(mouseHideDepth, 0);
  EXPECT_TRUE(MouseDriverCursorShown());
  // If the extra shows had been counted, the depth would have gone to -2 and this hide would only
  // bring it to -1, leaving the cursor visible.
  MouseHide();
  EXPECT_FALSE(MouseDriverCursorShown());
  MouseShow();
  EXPECT_TRUE(MouseDriverCursorShown());
}

TEST_F(Mouse, NoMouseWithoutTheScreen) {
  CloseGraphics();
  EXPECT_FALSE(MouseDetect());
  ASSERT_TRUE(OpenGraphics("again"));
  EXPECT_TRUE(MouseDetect());
  EXPECT_FALSE(MouseDriverCursorShown());  // the reset hides the cursor until shown
  EXPECT_EQ(charWidth, 8);
  EXPECT_EQ(charHeight, 8);
}

TEST_F(Mouse, ReadsOneButtonChangePerPoll) {
  ScriptPress(10, 20);
  ScriptRelease(11, 21);
  ScriptPress(700, -4, 2);  // the right button, clamped to the screen
  MouseState m;
  // All three events are already queued, yet each read stops after one button change. A press and
  // release that arrive together are therefore both seen.
  MouseRead(m);
  EXPECT_EQ(m.buttons, 1);
  EXPECT_EQ(m.x, 10);
  MouseRead(m);
  EXPECT_EQ(m.buttons, 0);
  EXPECT_EQ(m.y, 21);
  MouseRead(m);
  EXPECT_EQ(m.buttons, 2);
  EXPECT_EQ(m.x, 639);
  EXPECT_EQ(m.y, 0);
  MouseRead(m);  // the script has ended: held buttons are let go
  EXPECT_EQ(m.buttons, 0);
  EXPECT_TRUE(ScriptFinished());
}

TEST_F(Mouse, WindowKeysReachTheKeyboardCalls) {
  ScriptKey('a');
  ScriptKey(0xE9);         // Latin-1
  // Keys without a character code are 0x8000 plus their scan code: 72 is 0x48, so Up is read back
  // as 0x8048, and F10 (68) as 0x8044.
  ScriptKey(0x8000 + 72);  // Up
  ScriptKey(0x8000 + 68);  // F10
  ScriptKey(13);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'a');
  // Must come back as 233; passing it through a signed char would make it negative.
  EXPECT_EQ(ReadKeyCode(), 0xE9);
  EXPECT_EQ(ReadKeyCode(), 0x8048);
  EXPECT_EQ(ReadKeyCode(), 0x8044);
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 0);  // ended: no wait
  EXPECT_TRUE(KeyInputEnded());
}

int breaks = 0;
void CountBreak() { ++breaks; }

TEST_F(Mouse, BreakRunsTheHandlerAndCloseEndsKeyWaits) {
  SetBreakHandler(CountBreak);
  ScriptBreak();
  ScriptClose();
  MouseState m;
  // One read takes in both the break and the close request, and the handler has run by the time it
  // returns.
  MouseRead(m);
  EXPECT_EQ(breaks, 1);
  EXPECT_TRUE(WindowCloseRequested());
  EXPECT_EQ(ReadKeyCode(), kKeyEscape);  // a question on the screen gives way
  // The close request and the handler are both undone here so that they do not carry over into
  // whatever runs next.
  ClearWindowCloseRequest();
  SetBreakHandler(nullptr);
}

TEST(ScreenKeyboard, ConsoleKeysReturnWhenTheScreenCloses) {
  // This is a plain TEST without the fixture, so it chooses the display itself before opening the
  // screen.
  UseHeadlessDisplay();
  ASSERT_TRUE(OpenGraphics("keys"));
  ScriptKey('w');
  // Closes with 'w' still unread. Had it stayed queued, the read below could return it in place of
  // the pushed 'y'.
  CloseGraphics();

  const uint8_t y[] = {'y'};
  PushKeyBytes(y, 1);
  EXPECT_EQ(ReadKeyCode(), 'y');  // the window's key went with it
}

}  // namespace
