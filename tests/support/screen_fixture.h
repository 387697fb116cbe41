// Screen tests: the headless display opened in-process, the job in screen mode, and a
// picture of the screen saved for every test that fails.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/start_up.h"
#include "job/job.h"
#include "platform/display_headless.h"
#include "platform/font8x8.h"
#include "platform/graphics.h"
#include "screen/buttons.h"
#include "screen/hotspots.h"
#include "screen/mouse.h"

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedColours_ = ButtonColours;
    ResetJob();
    job.commandLineMode = 0;
    InstallScreenHooks();
    ScriptClear();
    UseHeadlessDisplay();
    ASSERT_TRUE(OpenGraphics("screen test"));
    MeasureCharCell();
    ASSERT_TRUE(MouseDetect());
    mouseHideDepth = 0;
    MouseShow();
    hotspotCount = 0;
    pendingKey = 0;
    previousMouse = currentMouse = MouseState{0, 0, 0};
  }
  void TearDown() override {
    if (HasFailure()) {
      const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
      mkdir(SCREEN_FAILURE_DIR, 0777);
      std::string file = std::string(t->test_suite_name()) + "." + t->name() + ".ppm";
      for (char& c : file)
        if (c == '/') c = '_';
      std::string name = std::string(SCREEN_FAILURE_DIR) + "/" + file;
      if (SavePicture(name.c_str())) printf("screen saved as %s\n", name.c_str());
    }
    CloseGraphics();
    ButtonColours = savedColours_;  // tests that change a colour must not change the next test's
  }

  // Paints the whole screen in a colour so that untouched pixels are recognisable.
  static void Paint(int16_t colour) {
    SetFillColour(colour);
    FillBar(0, 0, 639, 479);
  }

 private:
  ButtonColourSet savedColours_;
};

// Pixels of the rectangle (inclusive) that are not colour c.
inline int CountOther(int x1, int y1, int x2, int y2, int c) {
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (PixelAt(static_cast<int16_t>(x), static_cast<int16_t>(y)) != c) ++n;
  return n;
}

// Pixels of the screen outside the rectangle that are not colour c.
inline int CountOtherOutside(int x1, int y1, int x2, int y2, int c) {
  int n = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if ((x < x1 || x > x2 || y < y1 || y > y2) && PixelAt(static_cast<int16_t>(x), static_cast<int16_t>(y)) != c) ++n;
  return n;
}

// Checks that text stands at (x, y) at the size given: glyph pixels in ink, the rest of
// each cell in paper. Returns the number of wrong pixels.
inline int TextMismatches(int x, int y, const char* text, int size, int ink, int paper) {
  int wrong = 0;
  for (int i = 0; text[i]; ++i) {
    const uint8_t* rows = GlyphRows(static_cast<uint8_t>(text[i]));
    for (int py = 0; py < 8 * size; ++py)
      for (int px = 0; px < 8 * size; ++px) {
        bool lit = rows[py / size] & (0x80 >> (px / size));
        int got = PixelAt(static_cast<int16_t>(x + i * 8 * size + px), static_cast<int16_t>(y + py));
        if (got != (lit ? ink : paper)) ++wrong;
      }
  }
  return wrong;
}

// Copies the whole framebuffer, to compare before and after.
inline std::string Snapshot() { return std::string(reinterpret_cast<const char*>(Framebuffer()), 640 * 480); }
