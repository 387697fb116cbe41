#include "screen/screen_forms.h"

#include <cstdlib>

#include "job/job.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "screen/buttons.h"
#include "screen/mouse.h"

namespace {
const int16_t kStatusX = 1;
const int16_t kStatusY = 400;
const char kStatusBlank[] = "                       ";  // 23 blanks: the widest status
const int16_t kStatusText = 13;                         // light magenta
const int16_t kStatusFill = 15;                         // white

// A key closes the box, or a click, which answers no. The press that was already held when
// the box came up is none; the box waits for the button to be let go, and the event loop
// is told the button's state, so the click reaches no control beneath the box.
KeyCode WaitForKeyOrClick() {
  if (!HasKeySource()) return ReadKeyCode();  // no window: only keys can answer
  MouseState mouse = currentMouse;            // as the event loop last saw it
  bool wasDown = (mouse.buttons & 1) != 0;
  for (;;) {
    // The mouse read goes up to the next button change, and the key poll after it stops
    // before one: a key typed before the click answers first.
    MouseRead(mouse);
    if (KeyWaiting()) return ReadKeyCode();
    const bool down = (mouse.buttons & 1) != 0;
    if (down && !wasDown) break;
    wasDown = down;
    if (KeyInputEnded()) return 0;
  }
  while ((mouse.buttons & 1) && !KeyInputEnded()) MouseRead(mouse);
  previousMouse = currentMouse = mouse;
  return 0;
}

}  // namespace

KeyCode ShowMessageOnScreen(const char* text) {
  MouseHide();
  ConsoleWrite("\a");
  SetTextSize(1);

  PushButton box;
  CopyText(box.label, text);  // the box is measured by what it shows
  int16_t w = TextWidth(box.label), h = TextHeight(box.label);
  int16_t left = static_cast<int16_t>((640 - w - 8) / 2);
  int16_t top = static_cast<int16_t>((480 - h - 8) / 2);
  int16_t right = static_cast<int16_t>(left + w + 8);
  int16_t bottom = static_cast<int16_t>(top + h + 8);

  // Without memory for the copy the box is shown all the same, and not taken away.
  void* saved = malloc(ImageSize(left, top, right, bottom));
  if (saved) SaveImage(left, top, right, bottom, saved);

  box.size = 1;
  box.state = 1;
  box.x = left;
  box.y = top;
  DrawButton(box, 4);  // red

  KeyCode key = WaitForKeyOrClick();

  if (saved) {
    RestoreImage(left, top, saved);
    free(saved);
  }
  SetTextSize(1);
  MouseShow();
  return key;
}

void DrawLabel(const char* text, int16_t textColour, int16_t fillColour, int16_t x, int16_t y) {
  MouseHide();
  SetFillColour(fillColour);
  FillBar(static_cast<int16_t>(x + 2), static_cast<int16_t>(y + 4), static_cast<int16_t>(x + 2 + TextWidth(text)),
          static_cast<int16_t>(y + 4 + charHeight));
  SetDrawColour(textColour);
  DrawText(static_cast<int16_t>(x + 4), static_cast<int16_t>(y + 4), text);
  MouseShow();
}

void ShowStatusOnScreen(const char* text) {
  // DrawLabel fills only as wide as its own text, so without the blanks a shorter status would
  // leave the tail of a longer one.
  DrawLabel(kStatusBlank, kStatusText, kStatusFill, kStatusX, kStatusY);
  DrawLabel(text, kStatusText, kStatusFill, kStatusX, kStatusY);
}

void ShowProgressOnScreen(int16_t percent) {
  MouseHide();
  int16_t top = static_cast<int16_t>(408 + charHeight), bottom = static_cast<int16_t>(408 + 2 * charHeight);
  SetFillColour(7);
  // Grey covers the part still to do and magenta the part done: 40 percent fills 43..103, then
  // 3..43.
  FillBar(static_cast<int16_t>(percent + 3), top, 103, bottom);
  SetFillColour(13);
  FillBar(3, top, static_cast<int16_t>(percent + 3), bottom);
  MouseShow();
}

void ClearProgressOnScreen() {
  MouseHide();
  SetFillColour(15);
  FillBar(3, static_cast<int16_t>(400 - charHeight), 203, static_cast<int16_t>(408 + 2 * charHeight));
  MouseShow();
}
