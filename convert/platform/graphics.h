// The drawing operations of the screen, over the display's 640x480 framebuffer of colour
// indexes 0-15: solid bars and one-pixel lines (both corners and both end points drawn),
// text in the 8x8 font at a whole size, and saving and restoring a rectangle. Everything
// is clipped to the screen.
#pragma once
#include <cstdint>

// Enters graphics: opens the display, clears it to black, colour 15, solid fill in 15,
// text size 1. False when there is no screen ("no VGA").
bool OpenGraphics(const char* windowTitle);
// Leaves graphics; the keyboard is the console's again.
void CloseGraphics();
bool GraphicsOpen();

void SetDrawColour(int16_t colour);  // lines and text
void SetFillColour(int16_t colour);  // every fill is solid

void FillBar(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void DrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// Text with its top-left corner at (x, y); each glyph pixel is a size x size block.
void DrawText(int16_t x, int16_t y, const char* text);
void SetTextSize(int16_t size);  // 1..10
int16_t TextSize();
int16_t TextWidth(const char* text);   // 8 x size per character
int16_t TextHeight(const char* text);  // 8 x size

// Bytes a saved copy of the rectangle takes; SaveImage writes that many into block, and
// RestoreImage puts the copy back with its top-left corner at (x, y).
uint32_t ImageSize(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void SaveImage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* block);
void RestoreImage(int16_t x, int16_t y, const void* block);

// The colour index at a pixel; 0 outside the screen.
uint8_t PixelAt(int16_t x, int16_t y);
