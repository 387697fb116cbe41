/*
 * Draws bars, lines, text and saved blocks into the framebuffer, one byte per pixel, with a line
 * colour, fill colour and text size that stay set between calls. OpenGraphics comes first: it
 * opens the display, resets those three settings and clears the screen. Bars and text go through
 * Fill, lines and restored blocks through Plot, and both clip, so callers may pass coordinates
 * outside the screen. A drawing call reports its change once, at its end, with MarkScreenChanged.
 */
#include "platform/graphics.h"

#include <cstring>

#include "platform/display.h"
#include "platform/font8x8.h"

namespace {

const int16_t kMaxTextSize = 10;

int16_t drawColour = 15;
int16_t fillColour = 15;
int16_t textSize = 1;

inline void Plot(int x, int y, uint8_t colour) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
  Framebuffer()[y * kScreenWidth + x] = colour;
}

// Fills an inclusive rectangle, clipped; nothing when it is empty.
void Fill(int x1, int y1, int x2, int y2, uint8_t colour) {
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 >= kScreenWidth) x2 = kScreenWidth - 1;
  if (y2 >= kScreenHeight) y2 = kScreenHeight - 1;
  if (x1 > x2 || y1 > y2) return;
  uint8_t* fb = Framebuffer();
  for (int y = y1; y <= y2; ++y) memset(fb + y * kScreenWidth + x1, colour, static_cast<size_t>(x2 - x1 + 1));
}

uint8_t Colour(int16_t c) { return static_cast<uint8_t>(c & 15); }

// The saved block: width and height, then the indexes row by row.
struct BlockHeader {
  uint16_t width;
  uint16_t height;
};

}  // namespace

bool OpenGraphics(const char* windowTitle) {
  if (!DisplayOpen(windowTitle)) return false;
  drawColour = 15;
  fillColour = 15;
  textSize = 1;
  memset(Framebuffer(), 0, static_cast<size_t>(kScreenWidth) * kScreenHeight);
  MarkScreenChanged();
  return true;
}

void CloseGraphics() { DisplayClose(); }
bool GraphicsOpen() { return DisplayIsOpen(); }

void SetDrawColour(int16_t colour) { drawColour = Colour(colour); }
void SetFillColour(int16_t colour) { fillColour = Colour(colour); }

void FillBar(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  // The corners are put in order first, because Fill takes a reversed pair as empty and would draw
  // nothing.
  if (x1 > x2) {
    int16_t t = x1;
    x1 = x2;
    x2 = t;
  }
  if (y1 > y2) {
    int16_t t = y1;
    y1 = y2;
    y2 = t;
  }
  Fill(x1, y1, x2, y2, static_cast<uint8_t>(fillColour));
  MarkScreenChanged();
}

void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  // Bresenham over the whole line; Plot clips.
  int x = x1, y = y1;
  int dx = x2 > x1 ? x2 - x1 : x1 - x2, sx = x1 < x2 ? 1 : -1;
  // dy is kept zero or negative, so err weighs both axes and one pass may step x, y or both. From
  // (0,0) to (4,2), dx is 4, dy is -2 and err starts at 2, which plots (0,0), (1,1), (2,1), (3,2)
  // and (4,2).
  int dy = y2 > y1 ? y1 - y2 : y2 - y1, sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    Plot(x, y, static_cast<uint8_t>(drawColour));
    if (x == x2 && y == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  MarkScreenChanged();
}

void DrawText(int16_t x, int16_t y, const char* text) {
  int n = textSize;
  int left = x;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    // Once a glyph would begin past the right edge, the rest of the text lies outside too.
    if (left >= kScreenWidth) break;
    const uint8_t* rows = GlyphRows(*c);
    for (int gy = 0; gy < kGlyphSize; ++gy)
      for (int gx = 0; gx < kGlyphSize; ++gx)
        if (rows[gy] & (0x80 >> gx))
          Fill(left + gx * n, y + gy * n, left + gx * n + n - 1, y + gy * n + n - 1, static_cast<uint8_t>(drawColour));
    left += kGlyphSize * n;
  }
  MarkScreenChanged();
}

void SetTextSize(int16_t size) { textSize = size < 1 ? 1 : size > kMaxTextSize ? kMaxTextSize : size; }

int16_t TextSize() { return textSize; }

int16_t TextWidth(const char* text) {
  // Worked out in 32 bits and capped: at size 10, 409 characters give 32720, but 410 would give
  // 32800, which int16_t cannot hold.
  int32_t w = static_cast<int32_t>(strlen(text)) * kGlyphSize * textSize;
  return static_cast<int16_t>(w > 32767 ? 32767 : w);
}

int16_t TextHeight(const char*) { return static_cast<int16_t>(kGlyphSize * textSize); }

// The 4-byte header plus a byte per pixel, both corners included: (0,0)-(9,4) takes 4 + 10 * 5 =
// 54. A reversed rectangle takes the header alone, matching the zero size SaveImage writes.
uint32_t ImageSize(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (x2 < x1 || y2 < y1) return sizeof(BlockHeader);
  uint32_t w = static_cast<uint32_t>(x2 - x1 + 1), h = static_cast<uint32_t>(y2 - y1 + 1);
  return sizeof(BlockHeader) + w * h;
}

void SaveImage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* block) {
  BlockHeader header = {0, 0};
  if (x2 >= x1 && y2 >= y1) {
    header.width = static_cast<uint16_t>(x2 - x1 + 1);
    header.height = static_cast<uint16_t>(y2 - y1 + 1);
  }
  memcpy(block, &header, sizeof header);
  uint8_t* out = static_cast<uint8_t*>(block) + sizeof header;
  for (int y = 0; y < header.height; ++y)
    for (int x = 0; x < header.width; ++x) *out++ = PixelAt(static_cast<int16_t>(x1 + x), static_cast<int16_t>(y1 + y));
}

void RestoreImage(int16_t x, int16_t y, const void* block) {
  BlockHeader header;
  memcpy(&header, block, sizeof header);
  const uint8_t* in = static_cast<const uint8_t*>(block) + sizeof header;
  // The read pointer moves on for clipped pixels as well, which keeps the later ones in their
  // right places.
  for (int dy = 0; dy < header.height; ++dy)
    for (int dx = 0; dx < header.width; ++dx) Plot(x + dx, y + dy, *in++);
  MarkScreenChanged();
}

uint8_t PixelAt(int16_t x, int16_t y) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0;
  return Framebuffer()[y * kScreenWidth + x];
}
