// The glyph table is written as pictures ('#' lit, '.' dark), checked when compiling, and
// turned into row bytes on first use.
#include "platform/font8x8.h"

#include <cstring>

namespace {

struct GlyphArt {
  uint8_t code;
  char art[kGlyphSize * kGlyphSize + 1];
};

constexpr GlyphArt kDrawnGlyphs[] = {
#include "platform/font8x8_ascii.inc"
#include "platform/font8x8_latin1.inc"
};

// Every picture must be exactly 64 pixels of '#' or '.'; a short row would shift the rest.
constexpr bool PicturesWellFormed() {
  for (const GlyphArt& g : kDrawnGlyphs)
    for (int i = 0; i < kGlyphSize * kGlyphSize; ++i)
      if (g.art[i] != '#' && g.art[i] != '.') return false;
  return true;
}
static_assert(PicturesWellFormed(), "a glyph picture is not 8 rows of 8 pixels");

// Accent marks, two rows each, set above a letter.
enum Accent : uint8_t { Grave, Acute, Circumflex, Tilde, Diaeresis, Ring, Cedilla };
constexpr const char* kAccentRows[][2] = {
    {".##.....", "..##...."},  // grave
    {"...##...", "..##...."},  // acute
    {".####...", "##..##.."},  // circumflex
    {".##..#..", "#..##..."},  // tilde
    {".##.##..", "........"},  // diaeresis
    {"..##....", ".#..#..."},  // ring
    {"...##...", "..##...."},  // cedilla: set below the letter instead
};

// A Latin-1 letter made of an ASCII letter and an accent. A capital gives up one of its
// seven rows (the one it can best spare) to make room for the accent; lower case has room.
struct Composed {
  uint8_t code;
  char base;  // 'i' stands for the dotless i under an accent
  Accent accent;
  int8_t dropRow;  // capitals only; -1 for lower case
};
// Laid out by hand, in columns.
// clang-format off
constexpr Composed kComposed[] = {
    {192, 'A', Grave, 3},      {193, 'A', Acute, 3},      {194, 'A', Circumflex, 3},
    {195, 'A', Tilde, 3},      {196, 'A', Diaeresis, 3},  {197, 'A', Ring, 3},
    {199, 'C', Cedilla, -1},   {200, 'E', Grave, 1},      {201, 'E', Acute, 1},
    {202, 'E', Circumflex, 1}, {203, 'E', Diaeresis, 1},  {204, 'I', Grave, 3},
    {205, 'I', Acute, 3},      {206, 'I', Circumflex, 3}, {207, 'I', Diaeresis, 3},
    {209, 'N', Tilde, 6},      {210, 'O', Grave, 3},      {211, 'O', Acute, 3},
    {212, 'O', Circumflex, 3}, {213, 'O', Tilde, 3},      {214, 'O', Diaeresis, 3},
    {217, 'U', Grave, 3},      {218, 'U', Acute, 3},      {219, 'U', Circumflex, 3},
    {220, 'U', Diaeresis, 3},  {221, 'Y', Acute, 1},      {224, 'a', Grave, -1},
    {225, 'a', Acute, -1},     {226, 'a', Circumflex, -1}, {227, 'a', Tilde, -1},
    {228, 'a', Diaeresis, -1}, {229, 'a', Ring, -1},      {231, 'c', Cedilla, -1},
    {232, 'e', Grave, -1},     {233, 'e', Acute, -1},     {234, 'e', Circumflex, -1},
    {235, 'e', Diaeresis, -1}, {236, 'i', Grave, -1},     {237, 'i', Acute, -1},
    {238, 'i', Circumflex, -1}, {239, 'i', Diaeresis, -1}, {241, 'n', Tilde, -1},
    {242, 'o', Grave, -1},     {243, 'o', Acute, -1},     {244, 'o', Circumflex, -1},
    {245, 'o', Tilde, -1},     {246, 'o', Diaeresis, -1}, {249, 'u', Grave, -1},
    {250, 'u', Acute, -1},     {251, 'u', Circumflex, -1}, {252, 'u', Diaeresis, -1},
    {253, 'y', Acute, -1},     {255, 'y', Diaeresis, -1},
};
// clang-format on

// Control codes without a picture of their own show an open box.
constexpr uint8_t kBoxGlyph[kGlyphSize] = {0x00, 0xFC, 0x84, 0x84, 0x84, 0x84, 0xFC, 0x00};

uint8_t RowByte(const char* pixels) {
  uint8_t row = 0;
  for (int x = 0; x < kGlyphSize; ++x)
    if (pixels[x] == '#') row = static_cast<uint8_t>(row | (0x80 >> x));
  return row;
}

uint8_t glyphs[256][kGlyphSize];
bool built = false;

void Build() {
  for (auto& g : glyphs) memcpy(g, kBoxGlyph, kGlyphSize);
  for (const GlyphArt& g : kDrawnGlyphs)
    for (int y = 0; y < kGlyphSize; ++y) glyphs[g.code][y] = RowByte(g.art + y * kGlyphSize);
  for (const Composed& c : kComposed) {
    const uint8_t* base = glyphs[static_cast<uint8_t>(c.base)];
    uint8_t* out = glyphs[c.code];
    const char* const* mark = kAccentRows[c.accent];
    if (c.accent == Cedilla) {
      memcpy(out, base, kGlyphSize);
      out[7] = RowByte(mark[0]);
      continue;
    }
    if (c.dropRow < 0) {
      memcpy(out, base, kGlyphSize);  // lower case: the body starts in row 2
    } else {
      int y = 2;
      for (int row = 0; row < 7; ++row)
        if (row != c.dropRow) out[y++] = base[row];
    }
    out[0] = RowByte(mark[0]);
    out[1] = RowByte(mark[1]);
  }
  built = true;
}

}  // namespace

const uint8_t* GlyphRows(uint8_t code) {
  if (!built) Build();
  return glyphs[code];
}
