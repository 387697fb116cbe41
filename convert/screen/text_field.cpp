/*
 * Draws and edits a one-line field whose label and text share a single row of character cells. The
 * editor keeps a cursor column counted from the field's left edge, and the field's scroll says
 * which text character comes first after the label; together they give the index to change. Edits
 * go straight into the caller's storage, and a saved copy brings the old text back on Esc. A field
 * must be set up before it is drawn or edited, because setup bounds the storage size that the
 * local buffers rely on.
 */
#include "screen/text_field.h"

#include <cstring>

#include "job/job.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "screen/mouse.h"

namespace {

const char kFileNameRefused[] = "\"*+,/;<=>?[]|";

int16_t Right(const TextField& f) { return static_cast<int16_t>(f.x + f.width * charWidth + 7); }
int16_t Bottom(const TextField& f) { return static_cast<int16_t>(f.y + TextHeight(f.text) + 7); }

int16_t Length(const char* text) { return static_cast<int16_t>(strlen(text)); }

void DrawCursor(const TextField& f, int16_t column, int16_t colour) {
  // Text starts 4 pixels in, so 3 puts the line just left of the cell of that column.
  int16_t cx = static_cast<int16_t>(f.x + column * charWidth + 3);
  SetDrawColour(colour);
  DrawLine(cx, static_cast<int16_t>(f.y + 2), cx, static_cast<int16_t>(f.y + charHeight + 5));
}

}  // namespace

bool AcceptsChar(int16_t filter, uint8_t c) {
  switch (filter) {
    case FilterDecimal:
      return (c >= '0' && c <= '9') || c == '.';
    case FilterDigits:
      return c >= '0' && c <= '9';
    case FilterPrintable:
      return c >= 32 && c != 127;
    case FilterFileName:
      return c >= 33 && c <= 126 && !strchr(kFileNameRefused, c);
    default:
      return false;
  }
}

void SetUpTextField(TextField& field, int16_t filter, const char* label, char* text, int16_t textSize, int16_t size,
                    int16_t width, int16_t maxLength, int16_t x, int16_t y) {
  CopyText(field.label, label);
  field.text = text;
  // Kept within 1..kMaxFieldStorage, so the terminator has a place and the fixed buffers for
  // drawing and undo can hold the whole text.
  field.textSize = textSize < 1 ? 1 : textSize > kMaxFieldStorage ? kMaxFieldStorage : textSize;
  field.text[field.textSize - 1] = 0;  // whatever the storage held, it ends inside
  field.filter = filter;
  field.size = size;
  field.width = width;
  field.maxLength = maxLength;
  field.scroll = 0;
  field.x = x;
  field.y = y;
}

void CreateTextField(TextField& field, int16_t filter, const char* label, char* text, int16_t textSize, int16_t size,
                     int16_t width, int16_t maxLength, int16_t x, int16_t y, HotspotHandler handler) {
  SetUpTextField(field, filter, label, text, textSize, size, width, maxLength, x, y);
  // The size is set before the hotspot is registered because Bottom measures the text in the
  // current style.
  if (size > 1) SetTextSize(size);
  RegisterHotspot(x, y, Right(field), Bottom(field), 0, handler);
  DrawTextField(field);
  if (size > 1) SetTextSize(1);
}

void DrawTextField(const TextField& field) {
  MouseHide();
  if (field.size > 1) SetTextSize(field.size);
  int16_t r = Right(field), b = Bottom(field);
  SetFillColour(7);
  FillBar(field.x, field.y, r, b);
  DrawFrameLines(field.x, field.y, r, b, 0, 0);
  SetDrawColour(ButtonColours.fieldLabel);
  DrawText(static_cast<int16_t>(field.x + 4), static_cast<int16_t>(field.y + 4), field.label);

  int16_t n = Length(field.text);
  int16_t first = field.scroll < 0 ? 0 : field.scroll;
  // Cells left for the text after the label: width 20 and a label of 6 give 14, so a text of 30
  // scrolled by 5 shows characters 5..18.
  int16_t room = static_cast<int16_t>(field.width - Length(field.label));
  if (first < n && room > 0) {
    char visible[kMaxFieldStorage];
    int16_t count = static_cast<int16_t>(n - first < room ? n - first : room);
    memcpy(visible, field.text + first, static_cast<size_t>(count));
    visible[count] = 0;
    SetDrawColour(10);
    DrawText(static_cast<int16_t>(field.x + 4 + TextWidth(field.label)), static_cast<int16_t>(field.y + 4), visible);
  }
  if (field.size > 1) SetTextSize(1);
  MouseShow();
}

void EditTextField(TextField& field) {
  // Held for the whole edit; the hide and show pairs inside DrawTextField nest within it, so
  // redraws do not bring the pointer back.
  MouseHide();
  char saved[kMaxFieldStorage];
  CopyText(saved, field.textSize, field.text);
  const int16_t cell = charWidth > 0 ? charWidth : 8;
  const int16_t L = Length(field.label);
  if (field.scroll < 0) field.scroll = 0;

  int16_t n = Length(field.text);
  // Turns the pointer position into a column, then limits it to the end of the text, the end of
  // the label and the field's width, in that order.
  int16_t c = static_cast<int16_t>((currentMouse.x - field.x) / cell);
  if (c > L + n) c = static_cast<int16_t>(L + n);
  if (c < L) c = L;
  if (c > field.width) c = field.width;

  bool escaped = false;
  for (;;) {
    DrawCursor(field, c, 0);
    KeyCode k = ReadKeyCode();
    // A keyboard that has ended (a finished script) gives up the edit as Esc does.
    if (k == 0 && KeyInputEnded()) k = kKeyEscape;
    n = Length(field.text);
    // Index of the character right of the cursor: scroll 3, column 10 and a label of 6 give 7.
    int16_t i = static_cast<int16_t>(field.scroll + c - L);
    if (k == kKeyLeft) {
      if (c > L) {
        // Moving within the view does not redraw the field, so the old cursor is painted over in
        // the fill colour first.
        DrawCursor(field, c, 7);
        --c;
      } else if (field.scroll > 0) {
        --field.scroll;
        DrawTextField(field);
      }
    } else if (k == kKeyRight) {
      if (c < field.width && c < L + n - field.scroll) {
        DrawCursor(field, c, 7);
        ++c;
      } else if (field.scroll < n - (field.width - L)) {
        ++field.scroll;
        DrawTextField(field);
      }
    } else if (k == kKeyDelete) {
      if (i >= 0 && i < n) {
        // Moves n - i bytes, which includes the terminator.
        memmove(field.text + i, field.text + i + 1, static_cast<size_t>(n - i));
        DrawTextField(field);
      }
    } else if (k == kKeyBackspace) {
      if (c > L && i >= 1 && i <= n) {
        memmove(field.text + i - 1, field.text + i, static_cast<size_t>(n - i + 1));
        --c;
        DrawTextField(field);
      }
    } else if (k == kKeyEnter || k == kKeyEscape) {
      escaped = k == kKeyEscape;
      break;
    } else if (k >= 0x8000) {
      // other extended keys do nothing
    } else if (n < field.maxLength && n < field.textSize - 1 && i >= 0 && i <= n &&
               AcceptsChar(field.filter, static_cast<uint8_t>(k))) {
      memmove(field.text + i + 1, field.text + i, static_cast<size_t>(n - i + 1));
      field.text[i] = static_cast<char>(k);
      // At the right edge the text scrolls instead of the cursor moving; either way the index
      // grows by one and stays behind the new character.
      if (c < field.width)
        ++c;
      else
        ++field.scroll;
      DrawTextField(field);
    }
  }
  DrawCursor(field, c, 7);
  if (escaped) CopyText(field.text, field.textSize, saved);
  // Scrolls just far enough to show the end: a label of 6 and a text of 30 in width 20 give 16, so
  // characters 16..29 are in view.
  int16_t end = static_cast<int16_t>(L + Length(field.text) - field.width);
  field.scroll = end < 0 ? 0 : end;
  DrawTextField(field);
  MouseShow();
}
