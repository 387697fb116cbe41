// PCX files: read 1 bit x 1 or 4 (or 8) planes, 4 bits x 1 plane, 8 bits x 1 plane (with
// the trailing 256-colour palette of version 5) and 8 bits x 3 planes (red-green-blue);
// run-length coded or stored. Written run-length coded at 1, 4, 8 and 24 bits.
#pragma once
#include <cstdint>

// What the header step found for the image step.
struct PcxFacts {
  int32_t bitsPerPlane;
  int32_t planes;
  int32_t bytesPerLine;
  bool encoded;
  int32_t dataEnd;  // file position where the scan lines end (the trailing palette starts)
};

void ReadPcxHeader(PcxFacts& pcx);
void ReadPcxImage(const PcxFacts& pcx);
void WritePcxHeader();
void WritePcxImage();
