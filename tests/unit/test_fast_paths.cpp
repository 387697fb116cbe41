// Every fast version against the plain version it speeds up: the same bytes for random
// inputs of many sizes. Built only with the fast versions; the plain versions are what
// the other tests prove right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "colour/dither.h"
#include "formats/pcx_encode.h"
#include "job/job.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- 1-bit dithering ----

enum PictureKind { Noise, Photo, Flat };

struct Picture {
  int bits;  // 4, 8 or 24
  int32_t width, height;
  int32_t rowBytes;
  Bytes bytes;
  Palette palette;
};

// A 24-bit colour at (x, y): noise, a photo-like mix of smooth gradients and grain, or
// one colour near the grey threshold, where every choice depends on the carried error.
void ColourAt(PictureKind kind, int32_t x, int32_t y, int32_t width, int32_t height, std::minstd_rand& next,
              uint8_t rgb[3]) {
  for (int i = 0; i < 3; ++i) {
    int v;
    if (kind == Noise) {
      v = static_cast<int>(next() % 256);
    } else if (kind == Flat) {
      v = 127 + i;
    } else {
      const double fx = static_cast<double>(x) / (width > 1 ? width - 1 : 1);
      const double fy = static_cast<double>(y) / (height > 1 ? height - 1 : 1);
      const double smooth = 128 + 100 * std::sin(6.0 * fx + 2.0 * i) * std::cos(4.0 * fy - i) + 20 * (fx - fy);
      v = static_cast<int>(smooth) + static_cast<int>(next() % 41) - 20;
    }
    rgb[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

Picture MakePicture(int bits, int32_t width, int32_t height, PictureKind kind, unsigned seed) {
  std::minstd_rand next(seed);
  Picture p;
  p.bits = bits;
  p.width = width;
  p.height = height;
  p.rowBytes = bits == 24 ? 3 * width : bits == 8 ? width : (width + 1) / 2;
  p.bytes.assign(static_cast<size_t>(p.rowBytes) * height, 0);
  const int entries = bits == 4 ? 16 : 256;
  memset(p.palette, 0, sizeof p.palette);
  for (int e = 0; e < entries; ++e) ColourAt(kind, e * 37 % 61, e % 17, 61, 17, next, p.palette[e]);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* row = &p.bytes[static_cast<size_t>(y) * p.rowBytes];
      if (bits == 24) {
        ColourAt(kind, x, y, width, height, next, row + 3 * x);
      } else {
        // Indexes in bands with stray ones, so that neighbours share colours as in a picture.
        const int index = (x / 3 + y / 2 + (next() % 8 == 0 ? static_cast<int>(next()) : 0)) % entries;
        if (bits == 8)
          row[x] = static_cast<uint8_t>(index);
        else
          row[x >> 1] = static_cast<uint8_t>((x & 1) ? (row[x >> 1] | index) : index << 4);
      }
    }
  return p;
}

// Dithers the picture with both versions, row by row, and compares the packed rows and
// both error rows after every row. The buffers are exactly as long as the stage's, so
// that a sanitizer build sees any reach past them.
void ExpectSameDithering(const DitherRowTo1Version& fast, const Picture& p) {
  SCOPED_TRACE(testing::Message() << fast.name << ": " << p.width << "x" << p.height << " at " << p.bits << " bits");
  ErrorRows plainRows, fastRows;
  ASSERT_TRUE(AllocateErrorRows(plainRows, p.width));
  ASSERT_TRUE(AllocateErrorRows(fastRows, p.width));
  const size_t outBytes = (static_cast<size_t>(p.width) + 7) / 8;
  std::vector<uint8_t> plainOut(outBytes ? outBytes : 1), fastOut(outBytes ? outBytes : 1);
  for (int32_t y = 0; y < p.height; ++y) {
    std::vector<uint8_t> source(p.bytes.begin() + static_cast<size_t>(y) * p.rowBytes,
                                p.bytes.begin() + static_cast<size_t>(y + 1) * p.rowBytes);
    DitherRowTo1Plain(source.data(), p.bits, p.palette, p.width, plainRows, plainOut.data());
    fast.dither(source.data(), p.bits, p.palette, p.width, fastRows, fastOut.data());
    ASSERT_EQ(plainOut, fastOut) << "row " << y;
    for (int32_t x = 1; x <= p.width; ++x) {
      const ErrorEntry& a = plainRows.current[x];
      const ErrorEntry& b = fastRows.current[x];
      ASSERT_TRUE(a.red == b.red && a.green == b.green && a.blue == b.blue)
          << "error carried to pixel " << x - 1 << " of row " << y + 1 << ": " << a.red << " " << a.green << " "
          << a.blue << " against " << b.red << " " << b.green << " " << b.blue;
    }
    for (int32_t x = 0; x < p.width + 2; ++x) {
      const ErrorEntry& b = fastRows.next[x];
      ASSERT_TRUE(b.red == 0 && b.green == 0 && b.blue == 0) << "entry " << x << " of the row below after row " << y;
    }
  }
  FreeErrorRows(plainRows);
  FreeErrorRows(fastRows);
}

TEST(FastPaths, EveryOperationHasAFastVersionInThisBuild) {
  EXPECT_GE(kDitherRowTo1VersionCount, 2);
  EXPECT_GE(kPcxEncoderVersionCount, 2);
  EXPECT_EQ(kDitherRowTo1Versions[0].dither, DitherRowTo1Plain);
  EXPECT_EQ(kPcxEncoderVersions[0].encode, EncodePcxBytesPlain);
}

TEST(FastPaths, DitheringToOneBitMatchesThePlainVersionAtEverySize) {
  // Widths around the output bytes (8 pixels), the carried rows' vectors (8 components,
  // 2 2/3 pixels) and their ends.
  std::vector<int32_t> widths;
  for (int32_t w = 0; w <= 40; ++w) widths.push_back(w);
  for (int32_t w : {63, 64, 65, 67, 127, 128, 129, 255, 256, 257, 1001}) widths.push_back(w);
  unsigned seed = 1;
  for (int v = 1; v < kDitherRowTo1VersionCount; ++v)
    for (int bits : {4, 8, 24})
      for (int32_t width : widths)
        for (PictureKind kind : {Noise, Photo, Flat}) {
          ExpectSameDithering(kDitherRowTo1Versions[v], MakePicture(bits, width, width > 100 ? 9 : 13, kind, seed++));
          if (HasFatalFailure()) return;
        }
}

TEST(FastPaths, DitheringToOneBitMatchesThePlainVersionOnLargePictures) {
  // Large enough for the errors to travel far across and down.
  for (int v = 1; v < kDitherRowTo1VersionCount; ++v) {
    for (int bits : {4, 8, 24})
      for (PictureKind kind : {Noise, Photo, Flat})
        ExpectSameDithering(kDitherRowTo1Versions[v], MakePicture(bits, 67, 41, kind, 5));
    ExpectSameDithering(kDitherRowTo1Versions[v], MakePicture(24, 900, 600, Photo, 6));
    ExpectSameDithering(kDitherRowTo1Versions[v], MakePicture(8, 901, 333, Photo, 7));
    ExpectSameDithering(kDitherRowTo1Versions[v], MakePicture(24, 2000, 1500, Photo, 8));
  }
}

// ---- PCX run-length coding ----

// A row of n bytes: 0 noise, 1 bytes that read as counts, 2 long runs (past 63),
// 3 short runs everywhere, 4 one byte throughout, 5 photo-like scan lines.
Bytes MakeRow(int32_t n, int kind, std::minstd_rand& next) {
  Bytes in;
  while (static_cast<int32_t>(in.size()) < n) {
    const uint8_t v = static_cast<uint8_t>(next());
    const uint32_t pick = next() % 16;
    size_t count = 1;
    uint8_t b = v;
    if (kind == 1 && pick < 8) b = static_cast<uint8_t>(v | 0xC0);
    if (kind == 2 && pick < 4) count = 1 + next() % 200;
    if (kind == 3 && pick < 8) count = 2 + next() % 3;
    if (kind == 4) count = static_cast<size_t>(n), b = 0xC7;
    if (kind == 5) b = static_cast<uint8_t>(128 + 100 * std::sin(in.size() / 40.0) + next() % 4);
    in.insert(in.end(), count, b);
  }
  in.resize(n);
  return in;
}

void ExpectSameCoding(const PcxEncoderVersion& fast, const Bytes& in) {
  const int32_t n = static_cast<int32_t>(in.size());
  // Exactly n and 2 n bytes, so that a sanitizer build sees any reach past them.
  Bytes source(in), plainOut(2 * in.size() + (n ? 0 : 1)), fastOut(plainOut.size());
  const int32_t plainLength = EncodePcxBytesPlain(source.data(), n, plainOut.data());
  const int32_t fastLength = fast.encode(source.data(), n, fastOut.data());
  ASSERT_EQ(plainLength, fastLength) << fast.name << ", row of " << n;
  plainOut.resize(plainLength);
  fastOut.resize(fastLength);
  ASSERT_EQ(plainOut, fastOut) << fast.name << ", row of " << n;
}

TEST(FastPaths, PcxCodingMatchesThePlainVersionAtEveryLength) {
  // Lengths around the copied pieces (32), the mark words (64) and the longest row coded
  // by its marks (32767), up to rows longer than any raster has.
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (int32_t n : {255, 256, 257, 1000, 4095, 4096, 4097, 32766, 32767, 32768, 40000}) lengths.push_back(n);
  std::minstd_rand next(11);
  for (int v = 1; v < kPcxEncoderVersionCount; ++v)
    for (int32_t n : lengths)
      for (int kind = 0; kind < 6; ++kind) {
        ExpectSameCoding(kPcxEncoderVersions[v], MakeRow(n, kind, next));
        if (HasFatalFailure()) return;
      }
}

TEST(FastPaths, PcxCodingMatchesThePlainVersionOnPictures) {
  // The scan lines of pictures from 1x1 to three megapixels, as the writer hands them
  // over: one plane at 1, 4 and 8 bits, three planes of even lines for 24 bits.
  struct Size {
    int32_t width, height, bits;
  };
  const Size sizes[] = {{1, 1, 8}, {1, 1, 24}, {3, 2, 1}, {67, 41, 4}, {67, 41, 24}, {640, 480, 8}, {2000, 1500, 24}};
  std::minstd_rand next(12);
  for (int v = 1; v < kPcxEncoderVersionCount; ++v)
    for (const Size& s : sizes) {
      const Picture p = MakePicture(s.bits == 24 ? 24 : 8, s.width, s.height, Photo, static_cast<unsigned>(s.width));
      const int32_t lineBytes = s.bits == 24 ? 3 * ((s.width + 1) & ~1) : (s.width * s.bits + 15) / 16 * 2;
      for (int32_t y = 0; y < s.height; ++y) {
        Bytes line(lineBytes, 0);
        const uint8_t* row = &p.bytes[static_cast<size_t>(y) * p.rowBytes];
        if (s.bits == 24) {
          const int32_t plane = lineBytes / 3;
          for (int32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c) line[c * plane + x] = row[3 * x + c];
        } else {
          // Fewer bits: the 8-bit picture's indexes cut down and packed.
          for (int32_t x = 0; x < s.width; ++x) {
            const int per = 8 / s.bits;
            const uint8_t value = static_cast<uint8_t>(row[x] >> (8 - s.bits));
            line[x / per] = static_cast<uint8_t>(line[x / per] | value << (8 - s.bits * (x % per + 1)));
          }
        }
        ExpectSameCoding(kPcxEncoderVersions[v], line);
        if (HasFatalFailure()) return;
      }
    }
}

}  // namespace
