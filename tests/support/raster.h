// Test helpers for the raster stages: a raster in memory, loaded as the job's source, and
// the raster a stage left behind read back.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/work_files.h"
#include "job/job.h"
#include "platform/files.h"
#include "scratch.h"

struct Raster {
  int16_t width = 0, height = 0, bits = 8, rowBytes = 0;
  std::vector<uint8_t> bytes;

  int32_t BytesPerPixel() const { return bits / 8; }
  // The bytes of pixel (x, y) at 8 bits and above.
  std::vector<uint8_t> Pixel(int32_t x, int32_t y) const {
    const uint8_t* p = &bytes[y * rowBytes + x * BytesPerPixel()];
    return std::vector<uint8_t>(p, p + BytesPerPixel());
  }
};

// An asymmetric raster with distinct pixels; the bytes beyond the pixels of a row are 0xEE.
inline Raster PatternRaster(int16_t width, int16_t height, int16_t bits, int16_t rowBytes = 0) {
  Raster r;
  r.width = width;
  r.height = height;
  r.bits = bits;
  r.rowBytes = rowBytes ? rowBytes : static_cast<int16_t>(PackedRowBytes(width, bits));
  r.bytes.assign(static_cast<size_t>(r.rowBytes) * height, 0xEE);
  const int32_t pixelBytes = PackedRowBytes(width, bits);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < pixelBytes; ++i)
      r.bytes[y * r.rowBytes + i] = static_cast<uint8_t>(1 + (i * 7 + y * 61 + (i / 3) * 11) % 250);
  return r;
}

// Writes the raster to a file after lead bytes of something else, opens it as the source
// standing at the raster's first row (as a reader may leave its input), and describes it in
// the ImageInfo.
inline void LoadRaster(const Raster& r, int32_t lead = 0) {
  std::vector<uint8_t> file(lead, 0x5A);
  file.insert(file.end(), r.bytes.begin(), r.bytes.end());
  WriteBytes("source.raw", file);
  ReplaceSource(FileOpen("source.raw", kOpenReadOnly));
  FileSeek(job.files.sourceHandle, lead, kSeekSet);
  job.image.width = r.width;
  job.image.height = r.height;
  job.image.bitsPerPixel = r.bits;
  job.image.rowBytes = r.rowBytes;
  job.image.paletteSource = kPaletteFromFile;
}

// The raster the source now holds, from its current position to the end.
inline Raster SourceRaster() {
  Raster r;
  r.width = job.image.width;
  r.height = job.image.height;
  r.bits = job.image.bitsPerPixel;
  r.rowBytes = job.image.rowBytes;
  int16_t h = job.files.sourceHandle;
  int32_t at = FileTell(h);
  int32_t length = FileLength(h);
  if (at < 0 || length < at) return r;
  r.bytes.resize(length - at);
  if (!r.bytes.empty()) FileRead(h, r.bytes.data(), length - at);
  FileSeek(h, at, kSeekSet);
  return r;
}

// True while the job holds a work file (as its source or the one being written).
inline bool AnyWorkFile() { return FileIsTemporary(job.files.sourceHandle) || FileIsTemporary(job.files.workHandle); }
