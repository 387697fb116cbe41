// The 12-bit key of a colour: the top four bits of each component, red highest. The
// palette search, its cache and the histogram all work on these keys.
#pragma once
#include <cstdint>

const int kColourKeys = 4096;

inline int ColourKey(int red, int green, int blue) {
  return ((red & 0xF0) << 4) | (green & 0xF0) | ((blue & 0xF0) >> 4);
}

// The components of a key, 0..15 each.
inline int KeyRed(int key) { return key >> 8; }
inline int KeyGreen(int key) { return (key >> 4) & 15; }
inline int KeyBlue(int key) { return key & 15; }
