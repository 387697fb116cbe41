// PNG files written by our own chunks and zlib: not interlaced, 1, 4 and 8 bits with a
// palette of 2^bits entries, 24 bits as RGB. Palette rows go unfiltered; each RGB row takes
// the filter whose bytes, read as signed, sum smallest. A large picture is deflated in
// blocks by worker threads, each block primed with the 32 KB before it and closed by a sync
// flush, so the blocks join into one ordinary zlib stream; a small one is deflated by the
// writer's own thread in one piece. Both ways decode to the same rows.
#pragma once
#include <cstdint>

// Sets the row length; the file is written by WritePngImage.
void WritePngHeader();
void WritePngImage();

// How the IDAT stream is made: threads 1 deflates it in one piece on the writer's thread;
// more deflates blocks of blockBytes (at least 1) on up to that many workers.
struct PngDeflatePlan {
  int threads;
  int32_t blockBytes;
};
// The plan WritePngImage takes for a raster of this depth and this many filtered bytes on
// this machine.
PngDeflatePlan PngDeflatePlanFor(int bits, int64_t filteredBytes);
// WritePngImage with a plan of the caller's (the tests compare the two ways).
void WritePngImageWith(const PngDeflatePlan& plan);
