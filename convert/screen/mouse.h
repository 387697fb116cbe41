// The program's mouse module over the driver, the character cell of the screen's font,
// and the two mouse states the event loop keeps.
#pragma once
#include <cstdint>

struct MouseState {
  int16_t buttons;  // bit 0 left, bit 1 right
  int16_t x;        // 0..639
  int16_t y;        // 0..479
};

// Outstanding MouseHide calls; 0 means the pointer is shown. Never below 0.
extern int16_t mouseHideDepth;

// Width and height of a blank in the current text style, measured once graphics are up.
extern int16_t charWidth;
extern int16_t charHeight;

// The state of the previous pass of the event loop and the current one.
extern MouseState previousMouse;
extern MouseState currentMouse;

// True when the driver's reset answers 0xFFFF (a mouse is installed).
bool MouseDetect();
// Hide and show nest: the pointer shows again when every hide has had its show.
void MouseShow();
void MouseHide();
void MouseRead(MouseState& state);

// charWidth and charHeight := the size of " ".
void MeasureCharCell();
