// Every fast version against the plain version it speeds up: the same bytes for random
// inputs of many sizes. Built only with the fast versions; the plain versions are what
// the other tests prove right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "colour/dither.h"
#include "formats/gif.h"
#include "formats/gif_lzw.h"
#include "formats/pcx_encode.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "job/messages.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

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
  EXPECT_GE(kGifLzwDecoderVersionCount, 2);
  EXPECT_EQ(kDitherRowTo1Versions[0].dither, DitherRowTo1Plain);
  EXPECT_EQ(kPcxEncoderVersions[0].encode, EncodePcxBytesPlain);
  EXPECT_EQ(kGifLzwDecoderVersions[0].decode, DecodeGifLzwPlain);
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

// ---- GIF LZW decoding ----

typedef std::vector<std::pair<int, int>> Codes;  // code, width in bits

// How a test encoder writes its stream.
struct LzwShape {
  int codeSize;        // 2 to 11
  bool leadingClear;   // a clear code first
  bool clearWhenFull;  // a clear code once entry 4095 is made; else the table stays full
  int clearEvery;      // also a clear code (sometimes two) after about this many codes; 0: never
  bool endCode;        // the end code last
};

// A greedy LZW encoder as GIF encoders work: the width grows one code after the entry
// that needs it. The table is a child per byte, reset through the list of entries made.
Codes EncodeLzw(const Bytes& pixels, const LzwShape& s, std::minstd_rand& random) {
  const int clear = 1 << s.codeSize, firstWidth = s.codeSize + 1;
  static std::vector<int16_t> child(static_cast<size_t>(kGifTableSize) * 256, -1);
  std::vector<size_t> made;
  int next = clear + 2, width = firstWidth;
  Codes codes;
  auto reset = [&]() {
    for (size_t m : made) child[m] = -1;
    made.clear();
    next = clear + 2;
    width = firstWidth;
  };
  auto putClear = [&]() {
    codes.push_back({clear, width});
    reset();
  };
  if (s.leadingClear) putClear();
  if (pixels.empty()) {
    if (s.endCode) codes.push_back({clear + 1, width});
    return codes;
  }
  int prefix = pixels[0];
  int sinceClear = 0;
  for (size_t i = 1; i <= pixels.size(); ++i) {
    if (i < pixels.size()) {
      const size_t slot = static_cast<size_t>(prefix) * 256 + pixels[i];
      if (child[slot] >= 0) {
        prefix = child[slot];
        continue;
      }
      codes.push_back({prefix, width});
      if (next >= (1 << width) && width < kGifMaxCodeWidth) ++width;
      if (next < kGifTableSize) {
        child[slot] = static_cast<int16_t>(next++);
        made.push_back(slot);
      } else if (s.clearWhenFull) {
        putClear();
      }
      if (s.clearEvery && ++sinceClear >= s.clearEvery && random() % 4 == 0) {
        sinceClear = 0;
        putClear();
        if (random() % 3 == 0) putClear();
      }
      prefix = pixels[i];
    } else {
      codes.push_back({prefix, width});
      if (next >= (1 << width) && width < kGifMaxCodeWidth) ++width;
    }
  }
  if (s.endCode) codes.push_back({clear + 1, width});
  reset();  // the table is left empty for the next stream
  return codes;
}

Bytes PackCodes(const Codes& codes) {
  Bytes out;
  uint32_t bits = 0;
  int held = 0;
  for (const auto& c : codes) {
    bits |= static_cast<uint32_t>(c.first) << held;
    held += c.second;
    for (; held >= 8; held -= 8, bits >>= 8) out.push_back(static_cast<uint8_t>(bits));
  }
  if (held > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

// Data sub-blocks of blockSize bytes (0: of random sizes), and the terminator if asked.
Bytes SubBlocks(const Bytes& data, size_t blockSize, bool terminator, std::minstd_rand& random) {
  Bytes out;
  for (size_t i = 0; i < data.size();) {
    const size_t n = std::min(blockSize ? blockSize : 1 + random() % 255, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    i += n;
  }
  if (terminator) out.push_back(0);
  return out;
}

struct LzwRun {
  Bytes file;  // what follows the code size byte
  int32_t width, height, codeSize, colours;
  int abortAtShow;  // the user aborts at this progress figure shown (counted from 1); 0: never
  bool fullDisk;
};

struct LzwOutcome {
  bool failed;
  std::vector<std::string> messages;
  std::vector<int> shown;  // the progress figures
  Bytes pixels;            // the work file
};

std::vector<int>& ShownFigures() {
  static std::vector<int> shown;
  return shown;
}
int& AbortAtShow() {
  static int at = 0;
  return at;
}

// Runs one version as the reader does: the buffers reset, the writer flushed after a
// decoding that did not fail.
LzwOutcome RunLzw(const GifLzwDecoderVersion& version, const LzwRun& run) {
  ScratchDir dir;
  ResetJob();
  AllocateIoBuffers();
  WriteBytes("DATA", run.file);
  job.files.sourceHandle = FileOpen("DATA", kOpenReadOnly);
  job.files.workHandle = run.fullDisk ? FileOpen("/dev/full", kOpenReadWrite) : FileCreate("WORK");
  job.image.width = static_cast<int16_t>(run.width);
  job.image.height = static_cast<int16_t>(run.height);
  job.commandLineMode = false;
  MessageRecorder recorder;
  const MessageScreen before = messageScreen;
  ShownFigures().clear();
  AbortAtShow() = run.abortAtShow;
  messageScreen.message = [](const char*) -> KeyCode { return 0; };
  messageScreen.progress = [](int16_t percent) {
    ShownFigures().push_back(percent);
    if (static_cast<int>(ShownFigures().size()) == AbortAtShow()) job.failed = 1;
  };
  ResetProgress();
  ResetBufferedReader();
  ResetBufferedWriter();
  version.decode(run.codeSize, run.colours);
  if (!job.failed) FlushWrites(job.files.workHandle);
  messageScreen = before;
  LzwOutcome o;
  o.failed = job.failed != 0;
  o.messages = recorder.messages();
  o.shown = ShownFigures();
  CloseJobHandles();
  if (!run.fullDisk) o.pixels = ReadBytes("WORK");
  return o;
}

// Both versions on the run: the same pixels, messages, figures and failure. Returns the
// plain version's outcome.
LzwOutcome ExpectSameDecoding(const LzwRun& run, const std::string& what) {
  const LzwOutcome plain = RunLzw(kGifLzwDecoderVersions[0], run);
  for (int v = 1; v < kGifLzwDecoderVersionCount; ++v) {
    const LzwOutcome fast = RunLzw(kGifLzwDecoderVersions[v], run);
    SCOPED_TRACE(testing::Message() << kGifLzwDecoderVersions[v].name << ": " << what << ", " << run.width << "x"
                                    << run.height << ", code size " << run.codeSize << ", " << run.colours
                                    << " colours");
    EXPECT_EQ(plain.failed, fast.failed);
    EXPECT_EQ(plain.messages, fast.messages);
    EXPECT_EQ(plain.shown, fast.shown);
    EXPECT_EQ(plain.pixels.size(), fast.pixels.size());
    EXPECT_TRUE(plain.pixels == fast.pixels);
  }
  return plain;
}

// width x height pixels below 2^bits: 0 noise, 1 bands (long strings), 2 noise of few
// values (strings of every length), 3 one value.
Bytes MakePixels(int32_t width, int32_t height, int bits, int kind, std::minstd_rand& random) {
  Bytes p(static_cast<size_t>(width) * height);
  const uint32_t values = 1u << bits;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v;
      if (kind == 0)
        v = random();
      else if (kind == 1)
        v = static_cast<uint32_t>(x / 7 + y / 3) + (random() % 50 == 0 ? random() : 0);
      else if (kind == 2)
        v = random() % 3;
      else
        v = 5;
      p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v % values);
    }
  return p;
}

TEST(FastPaths, GifLzwDecodingMatchesThePlainVersionForWellFormedStreams) {
  // Sizes around the gathered input (4096 bytes), the write buffer (32767 bytes) and the
  // longest string, from 1x1 to three megapixels.
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1, 1},     {2, 1},     {1, 3},     {7, 5},     {8, 8},     {63, 65},    {255, 1},
                        {256, 17},  {257, 3},   {4095, 1},  {4096, 2},  {4097, 3},  {181, 181},  {32766, 1},
                        {32767, 1}, {32767, 2}, {1, 32767}, {333, 211}, {640, 480}, {2000, 1500}};
  std::minstd_rand random(21);
  int checked = 0;
  for (const Size& size : sizes)
    for (int kind = 0; kind < 4; ++kind) {
      const bool large = static_cast<int64_t>(size.width) * size.height > 100000;
      if (large && kind > 1) continue;
      // The large ones as a common encoder writes them, noise cleared and bands kept full.
      const int codeSize = large ? 8 : 2 + static_cast<int>(random() % 10);
      const Bytes pixels = MakePixels(size.width, size.height, std::min(codeSize, 8), kind, random);
      LzwShape shape = {codeSize, random() % 4 != 0, random() % 3 != 0, random() % 3 == 0 ? 300 : 0, true};
      if (large) shape = {8, true, kind == 0, 0, true};
      const Bytes data = PackCodes(EncodeLzw(pixels, shape, random));
      for (size_t blockSize : {size_t{255}, size_t{1}, size_t{0}}) {
        if (large && blockSize == 0) continue;
        const LzwRun run = {SubBlocks(data, blockSize, true, random), size.width, size.height, codeSize, 256, 0, false};
        const LzwOutcome plain = ExpectSameDecoding(run, "kind " + std::to_string(kind));
        ASSERT_FALSE(plain.failed) << size.width << "x" << size.height << " kind " << kind;
        ASSERT_TRUE(plain.pixels == pixels) << size.width << "x" << size.height << " kind " << kind;
        ++checked;
        if (HasFailure()) return;
      }
    }
  EXPECT_GT(checked, 150);
}

TEST(FastPaths, GifLzwDecodingMatchesThePlainVersionWhenTheTableFillsAndClears) {
  // Noise of every code size: the table fills again and again, cleared or kept full, with
  // clear codes anywhere and twice in a row, with and without a leading one.
  std::minstd_rand random(22);
  for (int codeSize = 2; codeSize <= 11; ++codeSize)
    for (int variant = 0; variant < 8; ++variant) {
      const int bits = std::min(codeSize, 8);
      const Bytes pixels = MakePixels(311, 97, bits, variant % 2 ? 2 : 0, random);
      const LzwShape shape = {codeSize, (variant & 1) == 0, (variant & 2) == 0, (variant & 4) ? 700 : 0, true};
      const Bytes data = PackCodes(EncodeLzw(pixels, shape, random));
      for (size_t blockSize : {size_t{255}, size_t{1}}) {
        const LzwRun run = {SubBlocks(data, blockSize, true, random), 311, 97, codeSize, 256, 0, false};
        const LzwOutcome plain = ExpectSameDecoding(run, "variant " + std::to_string(variant));
        ASSERT_TRUE(plain.pixels == pixels) << "code size " << codeSize << " variant " << variant;
        if (HasFailure()) return;
      }
    }
}

TEST(FastPaths, GifLzwDecodingMatchesThePlainVersionForHostileStreams) {
  std::minstd_rand random(23);
  int refused = 0, taken = 0;
  for (int round = 0; round < 600; ++round) {
    const int codeSize = 2 + static_cast<int>(random() % 10);
    const int32_t width = 1 + static_cast<int32_t>(random() % 300), height = 1 + static_cast<int32_t>(random() % 40);
    const int colours = 1 << (1 + random() % 8);
    const int bits = std::min(codeSize, 8);
    const Bytes pixels = MakePixels(width, height + static_cast<int32_t>(random() % 3), bits, round % 3, random);
    const LzwShape shape = {codeSize, random() % 2 == 0, random() % 2 == 0, random() % 2 ? 200 : 0, random() % 3 != 0};
    Codes codes = EncodeLzw(pixels, shape, random);
    const int fault = round % 8;
    std::string what = "fault " + std::to_string(fault);
    if (fault == 1 && codes.size() > 2) {  // a code of any value anywhere
      const size_t at = random() % codes.size();
      codes[at].first = static_cast<int>(random() % (1u << codes[at].second));
    } else if (fault == 2) {  // an end code early
      codes.insert(codes.begin() + random() % (codes.size() + 1), {(1 << codeSize) + 1, codeSize + 1});
    } else if (fault == 3) {  // data after the end code
      for (int i = 0; i < 30; ++i) codes.push_back({static_cast<int>(random() % 4096), 12});
    }
    Bytes data = PackCodes(codes);
    if (fault == 4)  // bytes changed
      for (int i = 0; i < 3 && !data.empty(); ++i)
        data[random() % data.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    if (fault == 5) {  // nothing but noise
      data.resize(random() % 2000);
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    }
    const size_t blockSize = random() % 3 == 0 ? 1 : random() % 2 ? 255 : 0;
    Bytes file = SubBlocks(data, blockSize, fault != 6, random);
    if (fault == 6 && !file.empty()) file.resize(random() % file.size());  // the file ends early
    if (fault == 7) {  // a sub-block claims more than the file holds, or the terminator is missing
      file.push_back(static_cast<uint8_t>(random()));
      file.insert(file.end(), random() % 40, 0x55);
    }
    const LzwRun run = {file, width, height, codeSize, colours, 0, false};
    const LzwOutcome plain = ExpectSameDecoding(run, what);
    (plain.failed ? refused : taken)++;
    if (HasFailure()) return;
  }
  // Both kinds of outcome were met often.
  EXPECT_GT(refused, 100);
  EXPECT_GT(taken, 100);
}

TEST(FastPaths, GifLzwDecodingShowsTheSameProgressAndStopsAlikeAtAnAbortOrAFullDisk) {
  std::minstd_rand random(24);
  struct Case {
    int32_t width, height;
    int kind;
  } cases[] = {{700, 400, 0}, {700, 400, 1}, {257, 1301, 2}, {1000, 1000, 3}};
  for (const Case& c : cases) {
    const Bytes pixels = MakePixels(c.width, c.height, 8, c.kind, random);
    const Bytes data = PackCodes(EncodeLzw(pixels, {8, true, true, 0, true}, random));
    LzwRun run = {SubBlocks(data, 255, true, random), c.width, c.height, 8, 256, 0, false};
    const LzwOutcome whole = ExpectSameDecoding(run, "whole");
    ASSERT_GE(whole.shown.size(), 50u);
    for (int at : {1, 2, 37, static_cast<int>(whole.shown.size())}) {
      run.abortAtShow = at;
      const LzwOutcome aborted = ExpectSameDecoding(run, "abort at figure " + std::to_string(at));
      EXPECT_TRUE(aborted.failed);
      EXPECT_EQ(aborted.shown.size(), static_cast<size_t>(at));
    }
    run.abortAtShow = 0;
    run.fullDisk = true;
    const LzwOutcome full = ExpectSameDecoding(run, "full disk");
    EXPECT_EQ(full.messages, std::vector<std::string>{"Insufficient Disk Space for Conversion"});
    if (HasFailure()) return;
  }
}

}  // namespace
