// Hand-made rasters for the stage tests: write raw rows to a file, make it the current
// raster, and read the raster a stage left behind.
#pragma once
#include <cstdint>
#include <vector>

#include "job/job.h"
#include "platform/files.h"
#include "scratch.h"

// Makes bytes (rows of rowBytes, after `offset` bytes of something else) the current raster.
inline void LoadRaster(int16_t width, int16_t height, int16_t bits, int16_t rowBytes, const std::vector<uint8_t>& bytes,
                       int32_t offset = 0) {
  std::vector<uint8_t> file(offset, 0xEE);
  file.insert(file.end(), bytes.begin(), bytes.end());
  WriteBytes("source.raw", file);
  ReplaceSource(FileOpen("source.raw", kOpenReadOnly));
  FileSeek(job.files.sourceHandle, offset, kSeekSet);
  job.image.width = width;
  job.image.height = height;
  job.image.bitsPerPixel = bits;
  job.image.rowBytes = rowBytes;
  job.image.paletteSource = kPaletteFromFile;
}

// Everything from the current position of sourceHandle to its end (the position is kept).
inline std::vector<uint8_t> CurrentRaster() {
  std::vector<uint8_t> out;
  const int16_t h = job.files.sourceHandle;
  const int32_t at = FileTell(h);
  uint8_t block[4096];
  int32_t got;
  while ((got = FileRead(h, block, sizeof block)) > 0) out.insert(out.end(), block, block + got);
  FileSeek(h, at, kSeekSet);
  return out;
}

inline void SetEntry(Palette& p, int i, uint8_t r, uint8_t g, uint8_t b) {
  p[i][0] = r;
  p[i][1] = g;
  p[i][2] = b;
}

// Pixels as RGB triples, one row after another (24-bit rows without padding).
struct Rgb {
  uint8_t r, g, b;
};
inline std::vector<uint8_t> RgbBytes(const std::vector<Rgb>& pixels) {
  std::vector<uint8_t> out;
  for (const Rgb& p : pixels) {
    out.push_back(p.r);
    out.push_back(p.g);
    out.push_back(p.b);
  }
  return out;
}
