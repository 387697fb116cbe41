// Helpers for the codec unit tests: a file built in memory becomes the source of a
// conversion, and the raster a reader left behind is read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/codecs.h"
#include "job/job.h"
#include "platform/files.h"
#include "scratch.h"

typedef std::vector<uint8_t> Bytes;

inline void PutLe16At(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Writes file under name (lower case on disk) and opens it as the source, by its DOS name.
inline void OpenSourceFile(const Bytes& file, const std::string& name) {
  WriteBytes(name, file);
  std::string dosName = name;
  for (char& c : dosName) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ReplaceSource(FileOpen(dosName.c_str(), kOpenReadOnly));
  ASSERT_GE(job.files.sourceHandle, 0);
}

// The raster the next stage would see: height rows of rowBytes from the source.
inline Bytes SourceRasterBytes() {
  Bytes b(static_cast<size_t>(job.image.height) * job.image.rowBytes);
  EXPECT_EQ(FileRead(job.files.sourceHandle, b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
  return b;
}

// Runs a writer on a raster (bits, width, height, rowBytes) held in a file, with an
// outputPalette whose entries all differ (i, 255 - i, i / 2), and returns the file it
// wrote to outName. prepare, when given, adjusts the job before the header is written.
inline Bytes WriteThroughCodec(FileFormat format, const char* outName, int bits, int width, int height,
                               const Bytes& raster, int rowBytes, void (*prepare)() = nullptr) {
  WriteBytes("raster.bin", raster);
  CloseJobHandles();
  job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
  job.files.outputHandle = FileCreate(outName);
  job.image.width = static_cast<int16_t>(width);
  job.image.height = static_cast<int16_t>(height);
  job.image.bitsPerPixel = static_cast<int16_t>(bits);
  job.outputBits = static_cast<int16_t>(bits);
  job.image.rowBytes = static_cast<int16_t>(rowBytes);
  job.image.paletteSource = kPaletteFromFile;
  for (int i = 0; i < 256; ++i) {
    job.image.outputPalette[i][0] = static_cast<uint8_t>(i);
    job.image.outputPalette[i][1] = static_cast<uint8_t>(255 - i);
    job.image.outputPalette[i][2] = static_cast<uint8_t>(i / 2);
  }
  if (prepare) prepare();
  const Codec* codec = CodecFor(format);
  EXPECT_NE(codec, nullptr);
  if (!codec) return {};
  CodecFacts facts = {};
  codec->writeHeader(facts);
  codec->writeImage(facts);
  FileClose(job.files.sourceHandle);
  FileClose(job.files.outputHandle);
  job.files.sourceHandle = job.files.outputHandle = -1;
  return ReadBytes(outName);
}
