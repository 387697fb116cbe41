/*
 * Draws framed push buttons and ties them to clicks and keys. CreateButton fills in the button,
 * registers its rectangle as a hotspot and draws it; ToggleButton flips the state and redraws
 * through DrawButton. The rectangle is measured from the label at the current text size, so that
 * size must be set before Right or Bottom is called.
 */
#include "screen/buttons.h"

#include "job/job.h"
#include "platform/graphics.h"
#include "screen/mouse.h"

ButtonColourSet ButtonColours = {
    7,   // face: light grey
    0,   // light edge: black
    0,   // dark edge: black
    14,  // selected text: yellow
    9,   // normal text: light blue
    9,   // field label: light blue
};

namespace {

// A label larger than size 1 is drawn in the magnified font; the size goes back to 1 after.
void EnterSize(int16_t size) {
  if (size > 1) SetTextSize(size);
}
void LeaveSize(int16_t size) {
  if (size > 1) SetTextSize(1);
}

// The label sits 4 pixels in from the edges: five characters of size 1 at x = 10 cover 14 to 53,
// and the right edge is 10 + 40 + 7 = 57.
int16_t Right(const PushButton& b) { return static_cast<int16_t>(b.x + TextWidth(b.label) + 7); }
int16_t Bottom(const PushButton& b) { return static_cast<int16_t>(b.y + TextHeight(b.label) + 7); }

}  // namespace

void DrawFrameLines(int16_t x, int16_t y, int16_t r, int16_t b, int16_t light, int16_t dark) {
  SetDrawColour(light);
  DrawLine(x, y, r, y);
  DrawLine(x, static_cast<int16_t>(y + 1), static_cast<int16_t>(r - 1), static_cast<int16_t>(y + 1));
  DrawLine(x, y, x, b);
  DrawLine(static_cast<int16_t>(x + 1), y, static_cast<int16_t>(x + 1), static_cast<int16_t>(b - 1));
  // The dark lines start one or two pixels in, so the top-right and bottom-left corners are split
  // diagonally between the two colours.
  SetDrawColour(dark);
  DrawLine(static_cast<int16_t>(x + 1), b, r, b);
  DrawLine(static_cast<int16_t>(x + 2), static_cast<int16_t>(b - 1), r, static_cast<int16_t>(b - 1));
  DrawLine(r, static_cast<int16_t>(y + 1), r, b);
  DrawLine(static_cast<int16_t>(r - 1), static_cast<int16_t>(y + 2), static_cast<int16_t>(r - 1), b);
}

void CreateButton(PushButton& button, const char* label, int8_t size, int16_t x, int16_t y, KeyCode key,
                  HotspotHandler handler, int16_t textColour) {
  CopyText(button.label, label);
  button.state = 2;
  button.size = size;
  button.x = x;
  button.y = y;
  EnterSize(button.size);
  // Registered before drawing, because DrawButton puts the text size back to 1 and a larger label
  // would then be measured too small.
  RegisterHotspot(x, y, Right(button), Bottom(button), key, handler);
  DrawButton(button, textColour);
  LeaveSize(button.size);
}

void DrawButton(const PushButton& button, int16_t textColour) {
  MouseHide();
  EnterSize(button.size);
  int16_t r = Right(button), b = Bottom(button);
  SetFillColour(ButtonColours.face);
  FillBar(button.x, button.y, r, b);
  DrawFrameLines(button.x, button.y, r, b, ButtonColours.lightEdge, ButtonColours.darkEdge);
  if (textColour == kStateTextColour)
    textColour = button.state == 1 ? ButtonColours.selectedText : ButtonColours.normalText;
  SetDrawColour(textColour);
  DrawText(static_cast<int16_t>(button.x + 4), static_cast<int16_t>(button.y + 4), button.label);
  LeaveSize(button.size);
  MouseShow();
}

void ToggleButton(PushButton& button) {
  if (button.state == 1)
    button.state = 2;
  else if (button.state == 2)
    button.state = 1;
  DrawButton(button);
}
