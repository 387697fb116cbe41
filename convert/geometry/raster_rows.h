// Small helpers the geometry stages share for reading the current raster row by row.
#pragma once
#include <cstdint>

// Where the raster starts in sourceHandle: a stage addresses rows relative to it, since a
// reader may leave the input file itself as the source, standing at its first row.
int32_t RasterStart();

// Bytes per pixel of the current raster (1 for anything below 8 bits).
int32_t BytesPerPixel();

// The size of a buffer that holds one source row: rowBytes, and never less than the
// pixels of the row, so a raster whose rows are shorter than its pixels cannot make a
// stage look past its buffer. The buffer should be zeroed once when allocated.
int32_t SourceRowBuffer();

// True when the raster has a size a stage can work on at all.
bool RasterHasPixels();
