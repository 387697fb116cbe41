// The codec of each file format, looked up by FileFormat. LBM and PBM share the readers
// and the header writer.
#pragma once
#include "core/job.h"

struct Codec {
  void (*readHeader)();
  void (*readImage)();
  void (*writeHeader)();
  void (*writeImage)();
};

// Null for a format code outside 1..9 (or a codec this build does not have).
const Codec* CodecFor(FileFormat format);
