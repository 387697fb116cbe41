// Rotate: turns the image clockwise by 90, 180 or 270 degrees (job.rotation). 180 moves
// whole rows; 90 and 270 turn columns into rows in vertical strips, a band of columns of
// every row at a time, so the image never has to fit in memory.
#pragma once
#include <cstdint>

// The most a strip buffer may take: the 16-bit allocation limit.
const int32_t kStripLimit = 32767;

// 0 does nothing; any angle other than 0, 90, 180 and 270 says
// "Rotation must be 90, 180, or 270.".
void RotateImage();
// The same with the strip buffer held to stripLimit bytes (tests use small limits to make
// an image take many strips; the result does not depend on it).
void RotateImageWithin(int32_t stripLimit);
