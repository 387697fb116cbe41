// One-line entry boxes: a fixed label and an editable text in a framed light-grey box,
// edited with the keyboard until Enter or Esc.
#pragma once
#include <cstdint>

#include "screen/buttons.h"
#include "screen/hotspots.h"

enum CharFilter : int16_t {
  FilterDecimal = 1,    // '0'..'9' and '.'
  FilterDigits = 2,     // '0'..'9'
  FilterPrintable = 3,  // 32..255 except 127
  FilterFileName = 4,   // 33..126 except "*+,/;<=>?[]|
};

// The largest text storage a field edits (a path and its terminator).
const int kMaxFieldStorage = 256;

struct TextField {
  char label[kLabelSize];
  char* text;        // the value: storage of textSize bytes the caller owns (a job field)
  int16_t textSize;  // the text never grows beyond textSize - 1 characters
  int16_t size;      // character size
  int16_t filter;
  int16_t width;      // visible width in cells, label included
  int16_t scroll;     // first text character shown
  int16_t maxLength;  // a character is inserted only while the text is shorter
  int16_t x, y;
};

bool AcceptsChar(int16_t filter, uint8_t c);

// Sets up the field over text (textSize bytes), registers its hotspot (key 0) and draws it.
void CreateTextField(TextField& field, int16_t filter, const char* label, char* text, int16_t textSize, int16_t size,
                     int16_t width, int16_t maxLength, int16_t x, int16_t y, HotspotHandler handler);
template <int N>
void CreateTextField(TextField& field, int16_t filter, const char* label, char (&text)[N], int16_t size, int16_t width,
                     int16_t maxLength, int16_t x, int16_t y, HotspotHandler handler) {
  CreateTextField(field, filter, label, text, static_cast<int16_t>(N), size, width, maxLength, x, y, handler);
}

// The field's record without a hotspot and without drawing (a field built on the spot).
void SetUpTextField(TextField& field, int16_t filter, const char* label, char* text, int16_t textSize, int16_t size,
                    int16_t width, int16_t maxLength, int16_t x, int16_t y);

void DrawTextField(const TextField& field);
// Modal edit; the cursor starts at the column of currentMouse. Returns after Enter (the
// edits kept) or Esc (the text as it was); the end of the text is then in view.
void EditTextField(TextField& field);
