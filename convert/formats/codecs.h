// The codec of each file format, looked up by FileFormat. LBM and PBM share the readers
// and the header writer.
#pragma once
#include "job/job.h"

struct Codec {
  void (*readHeader)();
  void (*readImage)();
  void (*writeHeader)();
  void (*writeImage)();
};

// Null for a format code outside 1..9 (or a codec this build does not have).
const Codec* CodecFor(FileFormat format);

// The pipeline's reading and writing steps, each through the codec of job.inputFormat or
// job.outputFormat ("Unknown ... File Format" when there is none). ReadHeader starts from
// a black palette; a 1-bit image gets black and white.
void ReadHeader();
void ReadImage();
void WriteHeader();
void WriteImage();
// For an image without a palette of its own (paletteSource a grey ramp), the ramp.
void BuildGrayPalette();
// The palette of the image file job.paletteFileHandle into outputPalette.
void ReadPaletteFile();
