// Push buttons: a framed, filled rectangle around a label, selected (state 1) or normal
// (state 2), registered in the hotspot table when created.
#pragma once
#include <cstdint>

#include "job/keys.h"
#include "screen/hotspots.h"

const int kLabelSize = 64;  // 63 characters and the terminator

struct PushButton {
  char label[kLabelSize];
  int16_t size;   // character size of the label
  int16_t state;  // 1 selected, 2 normal, 0 before the button exists
  int16_t x, y;
};

struct ButtonColourSet {
  int16_t face;
  int16_t lightEdge;     // top and left frame lines
  int16_t darkEdge;      // bottom and right frame lines
  int16_t selectedText;  // label in state 1
  int16_t normalText;    // label in state 2
  int16_t fieldLabel;    // label of a text field
};

extern ButtonColourSet ButtonColours;

// The label in the set's colour for the button's state, or in textColour when one is given
// (the red title, the red message box).
const int16_t kStateTextColour = -1;
void CreateButton(PushButton& button, const char* label, int8_t size, int16_t x, int16_t y, KeyCode key,
                  HotspotHandler handler, int16_t textColour = kStateTextColour);
void DrawButton(const PushButton& button, int16_t textColour = kStateTextColour);
// 1 becomes 2 and 2 becomes 1 (other states stay), then the button is drawn.
void ToggleButton(PushButton& button);

// The eight lines of a button frame around (x, y)-(r, b): two pixels wide, the top and
// left lines in light, the bottom and right in dark.
void DrawFrameLines(int16_t x, int16_t y, int16_t r, int16_t b, int16_t light, int16_t dark);
