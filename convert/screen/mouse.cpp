/*
 * Wraps the mouse driver's pointer calls in a depth count, so code that hides the pointer can call
 * other code that does the same.
 */
#include "screen/mouse.h"

#include "platform/display.h"
#include "platform/graphics.h"

int16_t mouseHideDepth = 0;
int16_t charWidth = 8;
int16_t charHeight = 8;
MouseState previousMouse = {0, 0, 0};
MouseState currentMouse = {0, 0, 0};

bool MouseDetect() { return MouseDriverReset() == 0xFFFF; }

void MouseShow() {
  --mouseHideDepth;
  // An unmatched show gives -1, which goes back to 0 so the next hide reaches 1.
  if (mouseHideDepth <= 0) {
    mouseHideDepth = 0;
    MouseDriverShowCursor();
  }
}

void MouseHide() {
  if (mouseHideDepth < 32767) ++mouseHideDepth;
  if (mouseHideDepth == 1) MouseDriverHideCursor();
}

void MouseRead(MouseState& state) { MouseDriverRead(state.buttons, state.x, state.y); }

void MeasureCharCell() {
  charWidth = TextWidth(" ");
  charHeight = TextHeight(" ");
}
