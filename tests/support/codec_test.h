// Helpers for the codec unit tests: a file built in memory becomes the source of a
// conversion, and the raster a reader left behind is read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/job.h"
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
  job.files.sourceHandle = FileOpen(dosName.c_str(), kOpenReadOnly);
  ASSERT_GE(job.files.sourceHandle, 0);
}

// The raster the next stage would see: height rows of rowBytes from the source.
inline Bytes SourceRasterBytes() {
  Bytes b(static_cast<size_t>(job.image.height) * job.image.rowBytes);
  EXPECT_EQ(FileRead(job.files.sourceHandle, b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
  return b;
}
