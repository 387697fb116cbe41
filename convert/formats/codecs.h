// The codec of each file format, looked up by FileFormat. LBM and PBM share the readers
// and the header writer.
#pragma once
#include "formats/gif.h"
#include "formats/iff.h"
#include "formats/jpg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/tga.h"
#include "formats/tif.h"
#include "job/job.h"

// What a codec's header step found for its image step, one member per codec that keeps
// anything: a run holds one for the input's reader and one for the output's writer.
struct CodecFacts {
  GifFacts gif;
  IffFacts iff;
  PcxFacts pcx;
  TgaFacts tga;
  TifFacts tif;
  PngFacts png;
  JpgFacts jpg;
};

struct Codec {
  void (*readHeader)(CodecFacts& facts);
  void (*readImage)(const CodecFacts& facts);
  void (*writeHeader)(CodecFacts& facts);
  void (*writeImage)(CodecFacts& facts);
};

// Null for a code of no known format (or a codec this build does not have).
const Codec* CodecFor(FileFormat format);

// The pipeline's reading and writing steps, each through the codec of job.inputFormat or
// job.outputFormat ("Unknown ... File Format" when there is none). ReadHeader starts from
// a black palette and records the depth the header found as storedBits; a file of 2 or 3
// bits is then held at 4 bits, one of 5 to 7 bits at 8 (bitsPerPixel and rowBytes follow),
// so every reader's image step writes rows of bitsPerPixel from pixels of storedBits.
void ReadHeader(CodecFacts& facts);
void ReadImage(const CodecFacts& facts);
void WriteHeader(CodecFacts& facts);
void WriteImage(CodecFacts& facts);
// For an image without a palette of its own (paletteSource a grey ramp), the ramp.
void BuildGrayPalette();
// The palette of the image file job.paletteFileHandle into outputPalette.
void ReadPaletteFile();
