// flipsplit: prints the header of an animation file and writes each of its frames,
// doubled in width and height, as "frame<n>.gif" in the current directory.
#pragma once
#include <cstdint>
#include <cstdio>

const int kSignatureBytes = 12;
const int kPaletteBytes = 768;

struct AnimationHeader {
  char signature[kSignatureBytes + 1];  // always ends in a zero byte
  uint16_t frameCount;
  uint8_t height;
  uint8_t width;
  uint16_t delay;  // milliseconds between frames
};

// Reads the 23 header bytes. False when the file ends (or fails) first.
bool ReadAnimationHeader(std::FILE* file, AnimationHeader& header);

// Turns the stored palette (each entry red, blue, green) into colour values
// red * 65536 + green * 256 + blue, brightened by 255 / m when its largest byte m is
// below 200 (a palette of zeros stays as it is).
void BuildPalette(const uint8_t stored[kPaletteBytes], uint32_t palette[256]);

// Reads one frame of header.width x header.height bytes into image, which holds
// (2 * width) x (2 * height) colour values: every pixel becomes a 2 x 2 block.
// False when the file ends inside the frame.
bool ReadFrame(std::FILE* file, const AnimationHeader& header, const uint32_t palette[256], uint32_t* image);

// The whole program: arguments as main receives them; returns the exit status
// (0 when every frame was written, 1 otherwise). Prints to standard output.
int RunFlipsplit(int argc, char** argv);
