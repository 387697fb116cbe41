// The screen's 8x8 bitmap font: one glyph for every code 0-255, eight row bytes each,
// the leftmost pixel in bit 7. Printable ASCII and Latin-1 are drawn as letters; 30 and 31
// are the scroll triangles; the remaining control codes show an open box.
#pragma once
#include <cstdint>

const int kGlyphSize = 8;

const uint8_t* GlyphRows(uint8_t code);
