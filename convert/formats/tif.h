// TIFF files. Read through libtiff (tif_reader.cpp): the first image of every compression,
// layout and photometric that libtiff decodes, at 1 to 32 bits a sample; uncompressed
// chunky strips that follow each other stay the source, everything else is decoded into a
// work file. Written by our own code (tif_writer.cpp) little-endian as one uncompressed
// strip: 1 bit grey or with a 2-entry colour map, 4 and 8 bits with a colour map, 24 bits RGB.
#pragma once
#include <cstdint>

// What the header step found for the image step.
struct TifFacts {
  bool inPlace;         // the file's strips already are the raster
  int32_t stripOffset;  // where they start
};

void ReadTifHeader(TifFacts& tif);
void ReadTifImage(const TifFacts& tif);
void WriteTifHeader();
void WriteTifImage();
