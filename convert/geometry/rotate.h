// Rotate: turns the image clockwise by 90, 180 or 270 degrees (job.rotation). 180 moves
// whole rows; 90 and 270 turn columns into rows in vertical strips, a band of columns of
// every row at a time, so the image never has to fit in memory.
#pragma once
#include <cstdint>

// Strips are as wide as the 16-bit allocation limit allows: that decides which images are
// too tall to turn and how progress is reported.
const int32_t kStripLimit = 32767;
// One pass over the source reads this much of every row's strips at once, so a large
// image is read in a few passes rather than one per strip; resident memory stays a few MB.
const int32_t kStripPassLimit = 4 * 1024 * 1024;

// 0 does nothing; any angle other than 0, 90, 180 and 270 says
// "Rotation must be 90, 180, or 270.".
void RotateImage();
// The same with strips of stripLimit bytes, read passLimit bytes at a time (tests use
// small limits to make an image take many strips and passes; the result does not depend
// on them). The one-argument form reads one strip per pass.
void RotateImageWithin(int32_t stripLimit);
void RotateImageWithin(int32_t stripLimit, int32_t passLimit);
