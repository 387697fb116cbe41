// The conversion job: the one process-wide record of a conversion's settings, its run
// flags, the current image and the files a run uses.
#pragma once
#include <cstdint>

#include "job/file_formats.h"

enum PaletteKind : int16_t {
  PaletteOriginal = 1,
  PaletteGray = 2,
  PaletteVga = 3,
  PaletteOptimize = 4,
  PaletteFile = 5,
};

// paletteSource values
const int16_t kPaletteFromFile = 1;
const int16_t kPaletteGrayRamp = 2;          // no palette: 0 is black
const int16_t kPaletteInvertedGrayRamp = 3;  // no palette: 0 is white

const int kPathSize = 128;      // 127 characters and the terminator
const int kFieldTextSize = 65;  // a text field's 64 characters and the terminator
const int kStartDirectorySize = 64;
const int kPaletteEntries = 256;

// The largest row the 16-bit row arithmetic holds.
const int32_t kMaxRowBytes = 32767;

typedef uint8_t Palette[kPaletteEntries][3];  // red, green, blue, 0..255 each

struct ImageInfo {
  int16_t width;
  int16_t height;
  int16_t bitsPerPixel;
  // The depth the input file stores its pixels at, as its header reader found it. A file of
  // 2 or 3 bits is held as a 4-bit raster and one of 5 to 7 bits as an 8-bit raster, with
  // the same indexes; bitsPerPixel is the held depth.
  int16_t storedBits;
  int16_t rowBytes;     // bytes per row of the current raster
  int16_t outRowBytes;  // bytes per row of the raster being produced
  int16_t paletteSource;
  Palette inputPalette;
  Palette outputPalette;
};

struct WorkFile {
  int16_t sourceHandle;  // the raster the next stage reads
  int16_t workHandle;    // the work file the running stage writes
  int16_t outputHandle;
  int16_t currentWorkFile;  // 0 none yet, else the number (1 or 2) of the last work file made
};

struct ConversionJob {
  // Settings.
  char inputPath[kPathSize];
  char outputPath[kPathSize];
  char paletteFilePath[kPathSize];
  FileFormat inputFormat;
  FileFormat outputFormat;
  int16_t outputBits;  // 0: the input's depth
  PaletteKind paletteKind;
  int16_t dither;  // button states: 1 on, anything else off
  int16_t rotation;
  int16_t mirrorAxis;
  int16_t mirrorLeftRight;
  int16_t mirrorTopBottom;
  char clipLeftText[kFieldTextSize];
  char clipTopText[kFieldTextSize];
  char clipWidthText[kFieldTextSize];
  char clipHeightText[kFieldTextSize];
  char resizeWidthText[kFieldTextSize];
  char resizeHeightText[kFieldTextSize];
  int16_t resizeWidth;
  int16_t resizeHeight;
  int16_t retainRatio;

  // Run flags.
  uint8_t failed;
  uint8_t keepOutput;
  uint8_t expandedFrom16;
  int16_t paletteFileHandle;

  // Process-wide values kept with the job.
  uint8_t commandLineMode;
  char resultPath[kPathSize];
  char startDirectory[kStartDirectorySize];

  ImageInfo image;
  WorkFile files;
};

extern ConversionJob job;

// Puts the job back to its state at process start.
void ResetJob();

bool IsShortName(const char* name);
// Gives outputPath the extension of outputFormat.
void SetOutputExtension();

// The standard decimal conversion: blanks, a sign, digits up to the first non-digit.
int16_t TextToNumber(const char* text);

// Copies text into a fixed field, cut to fit.
void CopyText(char* field, int size, const char* text);
template <int N>
void CopyText(char (&field)[N], const char* text) {
  CopyText(field, N, text);
}
