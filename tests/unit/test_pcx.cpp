/*
 * Tests PCX coding in both directions. The run encoder is compared with fixed vectors and with a
 * simple model, the reader is fed files assembled byte by byte, and the writer is checked field by
 * field and then through the reader. Reading takes two steps in a fixed order: ReadPcxHeader fills
 * pcxFacts and the job's image fields, then ReadPcxImage uses them to produce the raster. Results
 * and failures are observed through the shared job and the recorded messages.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec_test.h"
#include "formats/pcx.h"
#include "formats/pcx_encode.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// What the header step leaves the image step, as a run keeps it.
PcxFacts pcxFacts;

// The defaults describe a run-coded version 5 file of 5 by 3 pixels at 8 bits, with one pad byte
// per line and a palette at the end. Each test changes just the fields it is about. Nothing ties
// the fields together, so inconsistent headers can be built on purpose.
struct PcxFile {
  int bitsPerPlane = 8;
  int planes = 1;
  int width = 5;
  int height = 3;
  int bytesPerLine = 6;
  int version = 5;
  int encoding = 1;
  std::vector<Bytes> lines;  // plane lines in file order, each bytesPerLine long
  bool trailingPalette = true;
  uint8_t paletteMark = 12;
};

// Each byte as its own count-1 run: a coding independent of the program's encoder.
Bytes Build(const PcxFile& p) {
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = static_cast<uint8_t>(p.version);
  b[2] = static_cast<uint8_t>(p.encoding);
  b[3] = static_cast<uint8_t>(p.bitsPerPlane);
  PutLe16At(b, 4, 2);  // x min 2, y min 1: the size comes from the differences
  PutLe16At(b, 6, 1);
  // The maxima are inclusive: width 5 stores x max 6, and 6 - 2 + 1 gives 5 back. Width -1 stores
  // 0, which lies below x min and makes the bad-size case.
  PutLe16At(b, 8, p.width + 1);
  PutLe16At(b, 10, p.height);
  // Header map bytes count up from 100, so a test can tell which byte it got: entry 3 red is 100 +
  // 9 = 109, entry 15 blue is 100 + 47 = 147.
  for (int i = 0; i < 48; ++i) b[16 + i] = static_cast<uint8_t>(100 + i);
  b[65] = static_cast<uint8_t>(p.planes);
  PutLe16At(b, 66, p.bytesPerLine);
  for (const Bytes& line : p.lines)
    for (uint8_t v : line) {
      // Prefixing low bytes too is valid coding, though longer than needed. Stored files (encoding
      // 0) get the bare values.
      if (p.encoding == 1) b.push_back(0xC1);
      b.push_back(v);
    }
  if (p.trailingPalette) {
    b.push_back(p.paletteMark);
    // The trailing palette counts down and wraps after 256 bytes, which keeps it distinct from the
    // header map: entry 1 green is byte 4, so 255 - 4 = 251.
    for (int i = 0; i < 768; ++i) b.push_back(static_cast<uint8_t>(255 - i % 256));
  }
  return b;
}

Bytes Line(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}

void OpenSource(const Bytes& file) { OpenSourceFile(file, "in.pcx"); }

Bytes Raster() { return SourceRasterBytes(); }

// Runs both reading steps as a conversion would. The image step is skipped once the header step
// has failed, since pcxFacts is then not to be relied on.
void ReadImageOf(const PcxFile& p) {
  OpenSource(Build(p));
  ReadPcxHeader(pcxFacts);
  if (!job.failed) ReadPcxImage(pcxFacts);
}

}  // namespace

TEST(EncodePcxBytes, RunsEscapesAndLiterals) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"100 equal bytes", Bytes(100, 7), {0xFF, 7, 0xE5, 7}},
      {"a lone high byte", {0xC5}, {0xC1, 0xC5}},
      {"two equal bytes", {0x20, 0x20}, {0xC2, 0x20}},
      {"64 high bytes", Bytes(64, 0xC5), {0xFF, 0xC5, 0xC1, 0xC5}},
      {"literals", {1, 2, 0xBF, 0xC0}, {1, 2, 0xBF, 0xC1, 0xC0}},
      {"run then literal", {9, 9, 9, 4}, {0xC3, 9, 4}},
  };
  // A count holds at most 63, so 100 equal bytes split into 63 (0xFF) and 37 (0xE5). Of 64 high
  // bytes the last is left alone and still needs its 0xC1 prefix, because a bare 0xC5 would read
  // as a count of 5.
  for (const Case& c : cases) {
    // Two output bytes per input byte is the worst case, reached when lone high bytes each need a
    // prefix. The returned length then trims the buffer for an exact comparison.
    Bytes out(2 * c.in.size() + 1, 0xEE);
    int32_t n = EncodePcxBytes(c.in.data(), static_cast<int32_t>(c.in.size()), out.data());
    out.resize(n);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// The coding as a reader would state it: a run of 2 to 63 equal bytes is its count and
// the byte, a lone byte of 0xC0..0xFF is a count of 1 and the byte, others are themselves.
static Bytes ModelPcxCoding(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t run = 1;
    while (run < 63 && i + run < in.size() && in[i + run] == in[i]) ++run;
    // The limit of 63 keeps the count within the low six bits, so the OR cannot disturb the two
    // marker bits. A run of 3 becomes 0xC3.
    if (run > 1 || in[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(in[i]);
    i += run;
  }
  return out;
}

TEST(EncodePcxBytes, RowsOfEveryLengthMatchTheModel) {
  // Rows mixing plain bytes, high bytes and runs of every length, the long ones crossing
  // many 64-byte words; the buffers are exactly n and 2 n long, so that a sanitizer
  // build sees any reach past them.
  std::minstd_rand next(7);
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // The larger lengths include both sides of 32767, the greatest signed 16-bit value, so a length
  // or index kept in 16 bits would show up.
  for (int32_t n : {1000, 6000, 32766, 32767, 32768, 40000}) lengths.push_back(n);
  for (int32_t n : lengths) {
    for (int kind = 0; kind < 3; ++kind) {
      Bytes in;
      while (static_cast<int32_t>(in.size()) < n) {
        const uint8_t v = static_cast<uint8_t>(next());
        const uint32_t pick = next() % 16;
        size_t count = 1;
        // Counts from 1 to 140 go past 63, so some runs need two or three codes.
        if (kind == 1 && pick < 4) count = 1 + next() % 140;  // long runs
        // Runs of 2 to 4 bytes start and stop often, which exercises the switch between runs and
        // literals.
        if (kind == 2 && pick < 8) count = 2 + next() % 3;    // short runs everywhere
        in.insert(in.end(), count, kind == 0 && pick < 6 ? static_cast<uint8_t>(v | 0xC0) : v);
      }
      // The last insert may overshoot n, so the row is trimmed to its exact length. This can cut a
      // run short at the end of the buffer.
      in.resize(n);
      Bytes out(2 * static_cast<size_t>(n));
      const int32_t written = EncodePcxBytes(in.data(), n, out.data());
      // Must come before the resize below, which would otherwise grow the buffer and hide an
      // excessive length until the comparison.
      ASSERT_LE(written, 2 * n);
      out.resize(written);
      ASSERT_EQ(out, ModelPcxCoding(in)) << "n " << n << " kind " << kind;
    }
  }
}

// Each line is 6 bytes for 5 pixels, and the pad byte stays in the raster that the reader leaves
// behind.
TEST(ReadPcx, Version5EightBitTakesTheTrailingPalette) {
  ScratchDir dir;
  MessageRecorder recorder;
  PcxFile p;
  p.lines = {Line({1, 2, 3, 4, 5, 0}), Line({6, 7, 8, 9, 10, 0}), Line({11, 12, 13, 14, 15, 0})};
  ReadImageOf(p);
  ASSERT_FALSE(job.failed) << recorder.messages()[0];
  EXPECT_EQ(job.image.width, 5);
  EXPECT_EQ(job.image.height, 3);
  EXPECT_EQ(job.image.bitsPerPixel, 8);
  EXPECT_EQ(job.image.paletteSource, kPaletteFromFile);
  EXPECT_EQ(job.image.inputPalette[0][0], 255);  // from the file's end, not the header
  EXPECT_EQ(job.image.inputPalette[1][1], 251);
  EXPECT_EQ(job.image.inputPalette[255][2], 255 - 767 % 256);
  EXPECT_EQ(Raster(), (Bytes{1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0, 11, 12, 13, 14, 15, 0}));
}

TEST(ReadPcx, OlderEightBitFilesUseTheHeaderMapForSixteenEntries) {
  ScratchDir dir;
  PcxFile p;
  p.version = 3;
  p.trailingPalette = false;
  p.lines = {Line({1, 2, 3, 4, 5, 0}), Line({1, 2, 3, 4, 5, 0}), Line({1, 2, 3, 4, 5, 0})};
  ReadImageOf(p);
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.image.inputPalette[0][0], 100);
  EXPECT_EQ(job.image.inputPalette[15][2], 147);
  // The header map ends after 16 entries, and the rest of the 256 must read as black rather than
  // keep old values.
  EXPECT_EQ(job.image.inputPalette[16][0], 0);
  EXPECT_EQ(job.image.inputPalette[255][1], 0);
}

TEST(ReadPcx, FourOneBitPlanesBecomePackedFourBitPixels) {
  // Width 13 with an odd 3-byte plane line, as some encoders write it.
  ScratchDir dir;
  MessageRecorder recorder;
  PcxFile p;
  p.bitsPerPlane = 1;
  p.planes = 4;
  p.width = 13;
  p.height = 2;
  p.bytesPerLine = 3;
  p.trailingPalette = false;
  // Row 0: pixel x has index x (mod 16); row 1: every pixel 9 (planes 0 and 3 set).
  std::vector<Bytes> lines;
  for (int plane = 0; plane < 4; ++plane) {
    Bytes line(3, 0);
    for (int x = 0; x < 13; ++x)
      if ((x >> plane) & 1) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    // Thirteen pixels end inside byte 1, so all of byte 2 is padding. Junk there must not reach
    // the packed row.
    line[2] = 0x55;  // bits past the width carry nothing
    lines.push_back(line);
  }
  // 0xFF 0xF8 is 13 set bits; set in planes 0 and 3 they give 1 + 8 = 9 for each pixel.
  for (int plane = 0; plane < 4; ++plane)
    lines.push_back(plane == 0 || plane == 3 ? Line({0xFF, 0xF8, 0}) : Line({0, 0, 0}));
  p.lines = lines;
  ReadImageOf(p);
  ASSERT_FALSE(job.failed) << recorder.messages()[0];
  EXPECT_EQ(job.image.bitsPerPixel, 4);
  // Thirteen 4-bit pixels need 52 bits, hence 7 bytes, with the last low nibble zero.
  ASSERT_EQ(job.image.rowBytes, 7);
  EXPECT_EQ(Raster(), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xC0, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x90}));
  EXPECT_EQ(job.image.inputPalette[3][0], 109);  // the header's 16 colours
}

TEST(ReadPcx, ThreeEightBitPlanesJoinToRedGreenBlue) {
  // Run-coded and stored files must give the same joined raster.
  for (int encoding : {1, 0}) {
    ScratchDir dir;
    MessageRecorder recorder;
    PcxFile p;
    p.planes = 3;
    p.width = 3;
    p.height = 2;
    p.bytesPerLine = 4;
    p.encoding = encoding;
    p.trailingPalette = false;
    p.lines = {Line({10, 11, 12, 0}), Line({20, 21, 22, 0}), Line({30, 31, 32, 0}),
               Line({40, 41, 42, 0}), Line({50, 51, 52, 0}), Line({60, 61, 62, 0})};
    ReadImageOf(p);
    ASSERT_FALSE(job.failed) << recorder.messages()[0];
    EXPECT_EQ(job.image.bitsPerPixel, 24);
    // Three pixels of three bytes: the pad byte that ends each plane line is dropped when the
    // planes are joined.
    ASSERT_EQ(job.image.rowBytes, 9);
    EXPECT_EQ(Raster(), (Bytes{10, 20, 30, 11, 21, 31, 12, 22, 32, 40, 50, 60, 41, 51, 61, 42, 52, 62}))
        << "encoding " << encoding;
  }
}

// A single plane is already packed, so rows come through byte for byte, padding included: five
// 4-bit pixels need 3 bytes, yet the fourth byte of the line stays.
TEST(ReadPcx, OneAndFourBitSinglePlanesAreUsedAsDecoded) {
  struct Case {
    int bits, width, bytesPerLine;
    Bytes row;
  } cases[] = {{1, 13, 2, {0xA5, 0xF8}}, {4, 5, 4, {0x12, 0x34, 0x50, 0x00}}};
  for (const Case& c : cases) {
    ScratchDir dir;
    PcxFile p;
    p.bitsPerPlane = c.bits;
    p.width = c.width;
    p.height = 2;
    p.bytesPerLine = c.bytesPerLine;
    p.trailingPalette = false;
    p.lines = {c.row, c.row};
    ReadImageOf(p);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(job.image.bitsPerPixel, c.bits);
    Bytes both = c.row;
    both.insert(both.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(Raster(), both) << c.bits;
  }
}

TEST(ReadPcx, StoredSinglePlaneFilesAreReadInPlace) {
  ScratchDir dir;
  PcxFile p;
  p.encoding = 0;
  // 0xC3 would be a run count in coded data; in a stored file it has to come back as a pixel.
  p.lines = {Line({1, 2, 3, 4, 5, 0}), Line({6, 7, 8, 9, 10, 0}), Line({11, 0xC3, 13, 14, 15, 0})};
  ReadImageOf(p);
  ASSERT_FALSE(job.failed);
  // No work file has been made and the source handle stands just past the 128-byte header, so
  // later steps read pixels straight from the input.
  EXPECT_EQ(job.files.currentWorkFile, 0);
  EXPECT_EQ(FileTell(job.files.sourceHandle), 128);
  EXPECT_EQ(Raster(), (Bytes{1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0, 11, 0xC3, 13, 14, 15, 0}));
}

TEST(ReadPcx, ARunPastTheLineEndIsCutThere) {
  ScratchDir dir;
  // With no lines and no palette, Build returns the bare header, and the coded data is appended by
  // hand.
  Bytes file = Build([] {
    PcxFile p;
    p.width = 4;
    p.height = 2;
    p.bytesPerLine = 4;
    p.version = 3;
    p.trailingPalette = false;
    return p;
  }());
  // Row 0: a run of 6 sevens fills the line; row 1 starts with the next byte.
  for (uint8_t b : {0xC6, 7, 1, 2, 0xC2, 3}) file.push_back(b);
  OpenSource(file);
  ReadPcxHeader(pcxFacts);
  ReadPcxImage(pcxFacts);
  ASSERT_FALSE(job.failed);
  // The count of 6 fills the 4-byte line and its other two sevens are dropped. Carrying them over
  // would make row 1 start 7, 7.
  EXPECT_EQ(Raster(), (Bytes{7, 7, 7, 7, 1, 2, 3, 3}));
}

static PcxFile EightBitFile() {
  PcxFile p;
  p.lines = {Line({1, 2, 3, 4, 5, 0}), Line({1, 2, 3, 4, 5, 0}), Line({1, 2, 3, 4, 5, 0})};
  return p;
}

// Each case damages one aspect of a good file. Comparing the whole message list proves that a
// failure is reported once, not again by a later step. The 2-bit case must stay silent here.
TEST(ReadPcx, BadFilesAreRefused) {
  struct Case {
    const char* what;
    PcxFile file;
    size_t cut;           // bytes dropped from the end
    const char* message;  // null: no message from the reader
  } cases[] = {
      {"palette cut off", EightBitFile(), 800, "Error in Input File"},
      {"no palette mark", [] { PcxFile p = EightBitFile(); p.paletteMark = 11; return p; }(), 0,
       "Error in Input File"},
      {"lines end early", [] { PcxFile p = EightBitFile(); p.version = 3; p.trailingPalette = false; return p; }(), 5,
       "Error in Input File"},
      {"a count without its value", [] { PcxFile p = EightBitFile(); p.version = 3; p.trailingPalette = false; return p; }(),
       1, "Error in Input File"},
      {"stored and short", [] { PcxFile p = EightBitFile(); p.encoding = 0; p.trailingPalette = false; return p; }(), 3,
       "Error in Input File"},
      {"two 4-bit planes", [] { PcxFile p = EightBitFile(); p.bitsPerPlane = 4; p.planes = 2; return p; }(), 0,
       "Error in Input File"},
      {"four 8-bit planes", [] { PcxFile p = EightBitFile(); p.planes = 4; return p; }(), 0, "Error in Input File"},
      {"line shorter than the width", [] { PcxFile p = EightBitFile(); p.bytesPerLine = 4; return p; }(), 0,
       "Error in Input File"},
      {"x max below x min", [] { PcxFile p = EightBitFile(); p.width = -1; return p; }(), 0, "Error in Input File"},
      {"2 bits: left to the depth check", [] { PcxFile p = EightBitFile(); p.bitsPerPlane = 2; return p; }(), 0,
       nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    Bytes file = Build(c.file);
    // Cuts are exact byte counts. The run-coded lines take 2 * 18 = 36 bytes, so cutting 1 removes
    // the last value and leaves its count, while cutting 5 removes two whole pairs and one more
    // value.
    file.resize(file.size() - c.cut);
    OpenSource(file);
    ReadPcxHeader(pcxFacts);
    if (!job.failed) ReadPcxImage(pcxFacts);
    if (c.message)
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{c.message}) << c.what;
    else
      EXPECT_TRUE(recorder.messages().empty()) << c.what;
  }
  ScratchDir dir;
  MessageRecorder recorder;
  // Sixty bytes are fewer than the 128-byte header, so the header step must fail by itself, even
  // though the first byte is the expected 10.
  OpenSource(Bytes(60, 10));
  ReadPcxHeader(pcxFacts);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error in Input File"}) << "short header";
}

namespace {

Bytes WritePcxOf(int bits, int width, int height, const Bytes& raster, int rowBytes) {
  return WriteThroughCodec(FormatPcx, "OUT.PCX", bits, width, height, raster, rowBytes);
}

// Reads a little-endian 16-bit header field; the caller must make sure that at + 1 lies inside the
// file.
int Word(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

}  // namespace

TEST(WritePcx, EightBitsOfWidthFiveHaveEvenLinesAndATrailingPalette) {
  ScratchDir dir;
  MessageRecorder recorder;
  Bytes raster = {1, 1, 1, 2, 0xC7, 3, 3, 3, 3, 3};
  Bytes file = WritePcxOf(8, 5, 2, raster, 5);
  ASSERT_FALSE(job.failed);
  // 128 header bytes, 9 coded bytes for both rows, then the palette mark and 768 palette bytes.
  ASSERT_EQ(file.size(), 128u + 9 + 769);
  EXPECT_EQ(file[0], 10);
  EXPECT_EQ(file[1], 5);
  EXPECT_EQ(file[2], 1);
  EXPECT_EQ(file[3], 8);
  EXPECT_EQ(Word(file, 4), 0);
  // Minima are 0 and maxima inclusive, so width 5 stores 4 and height 2 stores 1.
  EXPECT_EQ(Word(file, 8), 4);
  EXPECT_EQ(Word(file, 10), 1);
  EXPECT_EQ(file[65], 1);
  // Five pixel bytes are rounded up to an even line length of 6.
  EXPECT_EQ(Word(file, 66), 6);
  EXPECT_EQ(Word(file, 68), 1);
  EXPECT_EQ(Word(file, 70), 5);
  EXPECT_EQ(Word(file, 72), 2);
  EXPECT_EQ(file[16 + 3 * 5 + 1], 250);  // header map entry 5 green
  // Rows: 1 1 1 2 C7 pad | 3 3 3 3 3 pad, pad bytes 0.
  EXPECT_EQ(Bytes(file.begin() + 128, file.begin() + 128 + 9), (Bytes{0xC3, 1, 2, 0xC1, 0xC7, 0, 0xC5, 3, 0}));
  EXPECT_EQ(file[128 + 9], 12);
  // Entry 200 starts 3 * 200 bytes after the mark; its red is 200 and its green 255 - 200 = 55.
  EXPECT_EQ(file[128 + 9 + 1 + 3 * 200], 200);
  EXPECT_EQ(file[128 + 9 + 1 + 3 * 200 + 1], 55);
  EXPECT_EQ(file.back(), 127);
}

TEST(WritePcx, FourAndOneBitImagesAreOnePlaneWithTheHeaderMapOnly) {
  // Line lengths round up to even: 13 pixels at 4 bits need 7 bytes and get 8, and 17 at 1 bit
  // need 3 and get 4.
  struct Case {
    int bits, width, bytesPerLine;
  } cases[] = {{4, 13, 8}, {1, 13, 2}, {1, 17, 4}};
  for (const Case& c : cases) {
    ScratchDir dir;
    int rowBytes = (c.width * c.bits + 7) / 8;
    Bytes raster(2 * rowBytes, 0x12);
    Bytes file = WritePcxOf(c.bits, c.width, 2, raster, rowBytes);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(file[3], c.bits);
    EXPECT_EQ(file[65], 1);
    EXPECT_EQ(Word(file, 66), c.bytesPerLine) << c.bits << " " << c.width;
    // Coding at most doubles a line. For the 8-byte line the limit is 128 + 32 = 160, far too
    // small to hide a 769-byte palette.
    EXPECT_LE(file.size(), 128u + 2 * 2 * c.bytesPerLine);  // two coded rows and no trailing palette
  }
}

TEST(WritePcx, WrittenFilesReadBackToTheSamePixels) {
  struct Case {
    int bits, width;
    bool solid;  // one colour: runs pass from plane to plane
  } cases[] = {{24, 7, false}, {24, 6, false}, {24, 6, true}, {8, 7, false}, {4, 7, false}, {1, 19, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const int rowBytes = (c.width * c.bits + 7) / 8;
    const int height = 5;
    Bytes raster(height * rowBytes, 0x40);
    for (size_t i = 0; i < raster.size() && !c.solid; ++i)
      raster[i] = static_cast<uint8_t>(i * 37 % 251 | (i % 3 == 0 ? 0xC0 : 0));
    // Clears the bits past the last pixel, because rows are compared as whole bytes: 7 pixels at 4
    // bits leave a spare nibble, and 19 at 1 bit use three bits of the last byte.
    if (c.bits == 4 && c.width % 2) for (int r = 0; r < height; ++r) raster[r * rowBytes + rowBytes - 1] &= 0xF0;
    if (c.bits == 1) for (int r = 0; r < height; ++r) raster[r * rowBytes + rowBytes - 1] &= 0xE0;
    WritePcxOf(c.bits, c.width, height, raster, rowBytes);
    ASSERT_FALSE(job.failed);
    // Clears what the write left in the job, so that the values checked below can only come from
    // reading the file.
    ResetJob();
    job.files.sourceHandle = FileOpen("OUT.PCX", kOpenReadOnly);
    ReadPcxHeader(pcxFacts);
    ReadPcxImage(pcxFacts);
    ASSERT_FALSE(job.failed) << recorder.messages()[0];
    ASSERT_EQ(job.image.bitsPerPixel, c.bits);
    ASSERT_EQ(job.image.width, c.width);
    Bytes back = Raster();
    // Each side steps by its own row length, since the reader may keep line padding: 7-byte rows
    // at 8 bits are written as 8-byte lines.
    for (int r = 0; r < height; ++r)
      EXPECT_TRUE(std::equal(raster.begin() + r * rowBytes, raster.begin() + (r + 1) * rowBytes,
                             back.begin() + r * job.image.rowBytes))
          << c.bits << " bits, width " << c.width << (c.solid ? " solid" : "") << ", row " << r;
  }
}
