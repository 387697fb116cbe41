// Text fields: drawing, the key rules of editing, filters and storage limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/process.h"
#include "screen/text_field.h"
#include "screen_fixture.h"

namespace {

const int16_t kX = 320, kY = 110;
const int kLabelCells = 7;  // "Width :"

class TextFields : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    Paint(15);
    memset(text, 0, sizeof text);
  }
  void Make(const char* initial, int16_t filter = FilterDigits, int16_t maxLength = 4) {
    strcpy(text, initial);
    CreateTextField(field, filter, "Width :", text, 1, 15, maxLength, kX, kY, nullptr);
  }
  // Clicks at a text cell (counted from the box's left edge) and edits with keys.
  void Edit(int cell, const char* keys) {
    currentMouse = MouseState{1, static_cast<int16_t>(kX + cell * 8 + 5), static_cast<int16_t>(kY + 4)};
    ScriptKeys(keys);
    EditTextField(field);
  }
  TextField field;
  char text[kFieldTextSize];
};

TEST(CharFilters, AcceptExactlyTheirCharacters) {
  auto accepted = [](int16_t filter) {
    std::string s;
    for (int c = 0; c < 256; ++c)
      if (AcceptsChar(filter, static_cast<uint8_t>(c))) s += static_cast<char>(c);
    return s;
  };
  EXPECT_EQ(accepted(FilterDecimal), ".0123456789");
  EXPECT_EQ(accepted(FilterDigits), "0123456789");
  std::string printable = accepted(FilterPrintable);
  EXPECT_EQ(printable.size(), 256u - 32 - 1);
  EXPECT_EQ(printable.find('\x7f'), std::string::npos);
  EXPECT_NE(printable.find('\xff'), std::string::npos);
  EXPECT_NE(printable.find(' '), std::string::npos);
  std::string name = accepted(FilterFileName);
  EXPECT_EQ(name.size(), 94u - 13);
  for (char c : std::string("\"*+,/;<=>?[]| ")) EXPECT_EQ(name.find(c), std::string::npos) << c;
  for (char c : std::string(":\\.!~-_")) EXPECT_NE(name.find(c), std::string::npos) << c;
  EXPECT_EQ(accepted(0), "");
  EXPECT_EQ(accepted(5), "");
}

TEST_F(TextFields, DrawnWithTheButtonFrameAndItsColours) {
  Make("307");
  int16_t r = kX + 15 * 8 + 7, b = kY + 8 + 7;
  EXPECT_EQ(hotspotCount, 1);
  EXPECT_EQ(hotspots[0].x2, r);
  EXPECT_EQ(hotspots[0].y2, b);
  EXPECT_EQ(hotspots[0].key, 0);
  // A black frame two pixels wide on every side, whatever the button edge colours say.
  EXPECT_EQ(CountOther(kX, kY, r, kY + 1, 0), 0);
  EXPECT_EQ(CountOther(kX, kY, kX + 1, b, 0), 0);
  EXPECT_EQ(CountOther(r - 1, kY, r, b, 0), 0);
  EXPECT_EQ(CountOther(kX, b - 1, r, b, 0), 0);
  EXPECT_EQ(TextMismatches(kX + 4, kY + 4, "Width :", 1, 9, 7), 0);
  EXPECT_EQ(TextMismatches(kX + 4 + 56, kY + 4, "307", 1, 10, 7), 0);
  EXPECT_EQ(CountOther(kX + 4 + 80, kY + 2, r - 2, b - 2, 7), 0);
  EXPECT_EQ(CountOtherOutside(kX, kY, r, b, 15), 0);
}

TEST_F(TextFields, TheClickPlacesTheCursor) {
  struct Case {
    const char* initial;
    int cell;
    const char* keys;
    const char* result;
  } cases[] = {
      {"12", 14, "3\r", "123"},  // right of the text: after its last character
      {"12", 2, "9\r", "912"},   // on the label: the first text character
      {"13", kLabelCells + 1, "2\r", "123"},
      {"", -3, "7\r", "7"},  // left of the box
  };
  for (const Case& c : cases) {
    Make(c.initial);
    Edit(c.cell, c.keys);
    EXPECT_STREQ(text, c.result) << c.initial << " at cell " << c.cell;
  }
}

TEST_F(TextFields, DigitsFieldTakesDigitsOnlyAndAtMostFour) {
  Make("");
  ScriptKey(0x8000 + 72);  // Up
  ScriptKey(0x8000 + 71);  // Home
  ScriptKey(0x8000 + 59);  // F1
  ScriptKey(9);
  Edit(0, "a. -5x12345\r");
  EXPECT_STREQ(text, "5123");
}

TEST_F(TextFields, CursorKeysDeleteAndBackspace) {
  Make("1234");
  ScriptKey(kKeyLeft);
  ScriptKey(kKeyLeft);
  ScriptKey(kKeyDelete);     // removes '3'
  ScriptKey(kKeyBackspace);  // removes '2'
  ScriptKey(kKeyRight);
  ScriptKey(kKeyRight);  // stops after the last character
  ScriptKey(kKeyRight);
  ScriptKey(kKeyDelete);  // nothing under the cursor
  Edit(20, "9\r");
  EXPECT_STREQ(text, "149");
}

TEST_F(TextFields, EscRestoresTheTextAndShowsItsEnd) {
  Make("42");
  ScriptKey(kKeyBackspace);
  ScriptKey(kKeyBackspace);
  ScriptKey('7');
  ScriptKey(kKeyEscape);
  Edit(20, "");
  EXPECT_STREQ(text, "42");
  EXPECT_EQ(field.scroll, 0);
  EXPECT_EQ(TextMismatches(kX + 60, kY + 4, "42", 1, 10, 7), 0);
  // The script running out gives up the edit the same way.
  Edit(20, "5");
  EXPECT_STREQ(text, "42");
}

TEST_F(TextFields, TypingAtTheRightEdgeScrolls) {
  strcpy(text, "");
  CreateTextField(field, FilterPrintable, "P:", text, 1, 6, 64, 10, 10, nullptr);  // 4 text cells
  currentMouse = MouseState{1, 10, 14};
  ScriptKeys("abcdefgh\r");
  EditTextField(field);
  EXPECT_STREQ(text, "abcdefgh");
  EXPECT_EQ(field.scroll, 4);  // the end in view
  EXPECT_EQ(TextMismatches(10 + 4 + 16, 14, "efgh", 1, 10, 7), 0);

  // On the first text cell Backspace does nothing, even scrolled; Left scrolls back.
  ScriptKey(kKeyBackspace);
  ScriptKey(kKeyLeft);
  ScriptKey(kKeyBackspace);
  ScriptKey(kKeyDelete);  // under the cursor now: 'd'
  ScriptKey('D');
  ScriptKey('\r');
  EditTextField(field);
  EXPECT_STREQ(text, "abcDefgh");

  // Right at the last cell scrolls until the end is shown.
  field.scroll = 0;
  DrawTextField(field);
  currentMouse = MouseState{1, 10 + 5 * 8 + 2, 14};
  for (int i = 0; i < 10; ++i) ScriptKey(kKeyRight);
  ScriptKey('!');
  ScriptKey('\r');
  EditTextField(field);
  EXPECT_STREQ(text, "abcDefgh!");
}

TextField* watched = nullptr;
int cursorPixels = -1;
// Runs in the middle of an edit (the break key arrives while a key is awaited).
void LookAtCursor() {
  int16_t cx = static_cast<int16_t>(watched->x + (7 + 1) * 8 + 3);  // after "Width :" and "1"
  cursorPixels = 0;
  for (int16_t y = static_cast<int16_t>(watched->y + 2); y <= watched->y + 8 + 5; ++y)
    if (PixelAt(cx, y) == 0) ++cursorPixels;
}

TEST_F(TextFields, CursorIsABlackLineWhileEditing) {
  Make("1");
  watched = &field;
  SetBreakHandler(LookAtCursor);
  ScriptBreak();
  ScriptKey('\r');
  Edit(20, "");
  SetBreakHandler(nullptr);
  EXPECT_EQ(cursorPixels, 12);                    // y + 2 .. y + charHeight + 5
  EXPECT_EQ(PixelAt(kX + 8 * 8 + 3, kY + 2), 7);  // erased afterwards
  EXPECT_EQ(mouseHideDepth, 0);
}

TEST_F(TextFields, NeverWritesBeyondItsStorage) {
  char small[5] = "ab";
  char guard[8] = "GUARD!!";
  CreateTextField(field, FilterPrintable, "", small, 1, 20, 64, 0, 0, nullptr);
  currentMouse = MouseState{1, 300, 4};
  ScriptKeys("cdefghij\r");
  EditTextField(field);
  EXPECT_STREQ(small, "abcd");
  EXPECT_STREQ(guard, "GUARD!!");

  // A path longer than the field's 64 characters stays editable and whole.
  char path[kPathSize];
  std::string longPath = "C:\\" + std::string(100, 'D') + "\\X.BMP";
  strcpy(path, longPath.c_str());
  TextField line;
  SetUpTextField(line, FilterFileName, "", path, sizeof path, 1, 15, 64, 0, 40);
  currentMouse = MouseState{1, 639, 44};
  ScriptKeys("Q\r");  // no room under the 64-character limit
  EditTextField(line);
  EXPECT_EQ(std::string(path), longPath);
  ScriptKey(kKeyBackspace);
  ScriptKey('\r');
  EditTextField(line);
  EXPECT_EQ(std::string(path), longPath.substr(0, longPath.size() - 1));
}

}  // namespace
