// Resize: nearest-neighbour scaling to resizeWidthText x resizeHeightText, no filtering.
#pragma once
#include <cstdint>

// Scales the current raster; a width or height of 1 or less (empty texts) is no request.
void ResizeImage();

// The mapping of output pixels to source pixels, for the stage and its tests.
// The scale factor from a size to a new size, stored in single precision.
float ResizeScale(int16_t size, int16_t newSize);
// The source row of output row j: SY x j + 0.5 in extended precision, truncated, kept
// inside the image.
int32_t ResizeSourceRow(float scaleY, int32_t j, int16_t height);
// The source column of each of the newWidth output columns: a position starting at 0.5
// and advanced by SX in single precision, truncated; one that has drifted to width or
// beyond takes the last column.
void ResizeSourceColumns(float scaleX, int16_t width, int16_t newWidth, int32_t* columns);
