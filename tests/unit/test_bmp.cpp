/*
 * Runs the BMP reader and writer on real files and compares the results byte for byte. On the read
 * side, WindowsFile or a hand-built byte vector supplies the input, and ReadRaster passes it
 * through ReadHeader and ReadBmpImage. On the write side, WriteRaster hands a raster to
 * WriteBmpHeader and WriteBmpImage and returns the finished file. Both directions exchange sizes,
 * palettes, handles and the failed flag through the global `job`, so the order of calls matters.
 * Each test, or each case of a table, creates its own ScratchDir and MessageRecorder before it
 * touches a file, and refusals are checked by the recorded message text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "formats/bmp.h"
#include "formats/codecs.h"
#include "io/buffered_io.h"
#include "io/work_files.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

typedef std::vector<uint8_t> Bytes;
// Red, green, blue, the order the raster and the job's palettes use; files store the reverse.
typedef std::array<uint8_t, 3> Rgb;

// Stores the low 16 bits, low byte first, and drops the rest without complaint, which Put32 relies
// on. The bytes must already exist: nothing grows the vector.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}
uint32_t Get32(const Bytes& b, size_t at) {
  // The top byte is cast before the shift because a byte promotes to signed int, where 0x80 << 24
  // does not fit. The cast also makes the whole expression unsigned.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A Windows bitmap as other programs write it: 14 + 40 header bytes, the palette as
// blue, green, red, 0, then `data` at the data offset.
struct WindowsFile {
  int32_t width;
  // Signed so that a test can ask for a negative height; Build stores the two's complement bits,
  // -3 becoming 0xFFFFFFFD.
  int32_t height;
  uint16_t bits;
  uint32_t compression;
  std::vector<Rgb> palette;
  Bytes data;
  // 64 bits wide so that the marker -1 stays distinct from 0xFFFFFFFF, which one test stores as a
  // real field value.
  int64_t imageSize = -1;   // -1: the size of data
  // Goes into the header field and nothing else: the number of entries stored follows
  // palette.size(), so the two can be made to disagree.
  uint32_t coloursUsed = 0;
  // Changes just the size field at offset 14. The layout stays that of a 40-byte header whatever
  // is put here.
  uint32_t headerSize = 40;

  Bytes Build() const {
    // The pixels follow the palette directly: no palette gives 54, 16 entries give 118 and 256
    // entries give 1078.
    uint32_t offset = static_cast<uint32_t>(54 + 4 * palette.size());
    // Zero filling covers the header fields not set below and the fourth byte of each palette
    // entry.
    Bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(offset + data.size()));
    Put32(b, 10, offset);
    Put32(b, 14, headerSize);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, bits);
    Put32(b, 30, compression);
    Put32(b, 34, static_cast<uint32_t>(imageSize < 0 ? static_cast<int64_t>(data.size()) : imageSize));
    Put32(b, 46, coloursUsed);
    for (size_t i = 0; i < palette.size(); ++i) {
      b[54 + 4 * i] = palette[i][2];
      b[55 + 4 * i] = palette[i][1];
      b[56 + 4 * i] = palette[i][0];
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// Sixteen distinct entries, with three different slopes so that swapped channels or shifted
// entries show up. All values fit a byte: the last entry is 240, 135, 46.
std::vector<Rgb> Sixteen() {
  std::vector<Rgb> p;
  for (int i = 0; i < 16; ++i)
    p.push_back({static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 8), static_cast<uint8_t>(i * 3 + 1)});
  return p;
}

// Runs the pipeline's header step and the body reader on a file; returns the raster
// (height rows of rowBytes, top row first), empty after a failure.
Bytes ReadRaster(const Bytes& file) {
  WriteBytes("in.bmp", file);
  EXPECT_TRUE(AllocateIoBuffers());
  job.inputFormat = FormatBmp;
  job.files.sourceHandle = FileOpen("IN.BMP", kOpenReadOnly);
  CodecFacts facts = {};
  ReadHeader(facts);
  // The body reader depends on the image fields and file position the header step leaves behind,
  // so it is skipped after a failure. The second check then handles a failure of either step and
  // still closes the files.
  if (!job.failed) ReadBmpImage();
  if (job.failed) {
    CloseJobFiles();
    return {};
  }
  // The size comes from the job, not from the caller: the reader may change the row length and
  // depth, as it does for run-length and 16-bit files. The raster is read through sourceHandle
  // from its current position, so the reader must leave that handle at the start of the top row.
  Bytes raster(static_cast<size_t>(job.image.height) * job.image.rowBytes);
  EXPECT_TRUE(ReadFully(job.files.sourceHandle, raster.data(), static_cast<int32_t>(raster.size())));
  uint8_t extra;
  // One more read must hit the end of the file. Without this, surplus rows or bytes behind the
  // raster would go unnoticed.
  EXPECT_EQ(FileRead(job.files.sourceHandle, &extra, 1), 0) << "raster longer than height x rowBytes";
  CloseJobFiles();
  return raster;
}

// Writes a raster (top row first) as the last work file and runs the BMP writer on it.
Bytes WriteRaster(int16_t width, int16_t height, int16_t bits, int16_t rowBytes, const Bytes& raster) {
  WriteBytes("raster.bin", raster);
  job.image.width = width;
  job.image.height = height;
  job.image.bitsPerPixel = bits;
  job.image.rowBytes = rowBytes;
  job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
  job.files.outputHandle = FileCreate("OUT.BMP");
  WriteBmpHeader();
  if (!job.failed) WriteBmpImage();
  FileClose(job.files.outputHandle);
  FileClose(job.files.sourceHandle);
  // Both files are closed by now. Old handle numbers left in the shared job could be closed a
  // second time by later clean-up.
  job.files.outputHandle = job.files.sourceHandle = -1;
  return ReadBytes("OUT.BMP");
}

}  // namespace

TEST(WriteBmp, HeaderFieldsFollowDepthAndWidth) {
  struct Case {
    int16_t width, height, bits;
    // storedRow is the packed row rounded up to a multiple of 4: 13 pixels at 4 bits are 52 bits,
    // so 7 bytes, stored as 8. With 16 palette entries and 7 rows that file has 54 + 64 + 56 = 174
    // bytes.
    uint32_t storedRow, colours;
  } cases[] = {
      {1, 3, 1, 4, 2},  // 54 + 8 + 4 x height bytes, data at 62
      {13, 7, 4, 8, 16}, {5, 3, 8, 8, 256}, {5, 3, 24, 16, 0}, {6, 5, 32, 24, 0}, {3, 2, 16, 8, 0},
      {33, 2, 1, 8, 2},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const int16_t rowBytes = static_cast<int16_t>(PackedRowBytes(c.width, c.bits));
    Bytes raster(static_cast<size_t>(rowBytes) * c.height, 0x5A);
    // Red equals the index, which lets the check at the end of the loop find the last entry by its
    // own number and so prove that the palette was written to its full length.
    for (uint32_t i = 0; i < c.colours; ++i) job.image.outputPalette[i][0] = static_cast<uint8_t>(i);
    // Entry 1 becomes red 1, green 200, blue 100. Three different values are needed to tell the
    // stored order 100, 200, 1, 0 from any other.
    job.image.outputPalette[1][1] = 200;
    job.image.outputPalette[1][2] = 100;
    Bytes out = WriteRaster(c.width, c.height, c.bits, rowBytes, raster);
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    EXPECT_TRUE(recorder.messages().empty());
    const uint32_t offset = 54 + 4 * c.colours, size = offset + c.storedRow * c.height;
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    EXPECT_EQ(Get32(out, 2), size);
    EXPECT_EQ(Get32(out, 6), 0u);
    EXPECT_EQ(Get32(out, 10), offset);
    EXPECT_EQ(Get32(out, 14), 40u);
    EXPECT_EQ(Get32(out, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Get32(out, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(Get16(out, 26), 1);
    EXPECT_EQ(Get16(out, 28), c.bits);
    EXPECT_EQ(Get32(out, 30), 0u);
    EXPECT_EQ(Get32(out, 34), c.storedRow * c.height);
    EXPECT_EQ(Get32(out, 38), 0u);
    EXPECT_EQ(Get32(out, 42), 0u);
    EXPECT_EQ(Get32(out, 46), c.colours);
    EXPECT_EQ(Get32(out, 50), c.colours);
    // The writer also leaves the padded row length in the job, apart from the packed length it was
    // given in rowBytes.
    EXPECT_EQ(job.image.outRowBytes, static_cast<int16_t>(c.storedRow));
    if (c.colours) {  // blue, green, red, 0
      EXPECT_EQ(out[54 + 4], 100);
      EXPECT_EQ(out[54 + 5], 200);
      EXPECT_EQ(out[54 + 6], 1);
      EXPECT_EQ(out[54 + 7], 0);
      EXPECT_EQ(out[54 + 4 * (c.colours - 1) + 2], c.colours - 1);
    }
  }
}

// Two reversals are checked at once, rows and channels. Raster row r must land at 54 + 8 x (2 -
// r), so the top row 1, 2, 3, 4, 5, 6 ends up at offset 70 as 3, 2, 1, 6, 5, 4.
TEST(WriteBmp, RowsGoBottomUpWith24BitPixelsAsBlueGreenRed) {
  ScratchDir dir;
  MessageRecorder recorder;
  // 2 x 3, red green blue per pixel, each byte distinct.
  const Bytes raster = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26};
  Bytes out = WriteRaster(2, 3, 24, 6, raster);
  ASSERT_EQ(out.size(), 54u + 3 * 8);
  const Bytes rows(out.begin() + 54, out.end());
  // Stored bottom row first, padded to 8 bytes (the pad bytes carry no meaning).
  const Bytes bottom = {23, 22, 21, 26, 25, 24}, middle = {13, 12, 11, 16, 15, 14}, top = {3, 2, 1, 6, 5, 4};
  EXPECT_EQ(Bytes(rows.begin(), rows.begin() + 6), bottom);
  EXPECT_EQ(Bytes(rows.begin() + 8, rows.begin() + 14), middle);
  EXPECT_EQ(Bytes(rows.begin() + 16, rows.begin() + 22), top);
  EXPECT_TRUE(recorder.messages().empty());
}

// The limit is that of a signed 16-bit row length, 32767. The test picks a width where the packed
// row passes and the padded one does not, so a check on the packed length alone would let it
// through.
TEST(WriteBmp, ARowTooLongIsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  MessageRecorder recorder;
  // 10922 x 3 bytes = 32766 fit the raster, but the stored row pads to 32768.
  Bytes out = WriteRaster(10922, 1, 24, 32766, Bytes(32766, 7));
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Image Too Wide to Convert"});
  EXPECT_TRUE(out.empty());
}

TEST(BmpRoundTrip, WrittenFilesReadBackToTheSameRasterAndPalette) {
  struct Case {
    int16_t width, height, bits;
  } cases[] = {{6, 5, 24}, {13, 7, 8}, {13, 7, 4}, {13, 7, 1}, {1, 1, 24}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    const int32_t packed = PackedRowBytes(c.width, c.bits);
    Bytes raster(static_cast<size_t>(packed) * c.height);
    // The factor 37 is odd, so 256 successive bytes are all different and a displaced row or byte
    // is detected.
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 37 + 11);
    const int colours = c.bits <= 8 ? 1 << c.bits : 0;
    for (int i = 0; i < colours; ++i) {
      job.image.outputPalette[i][0] = static_cast<uint8_t>(i);
      job.image.outputPalette[i][1] = static_cast<uint8_t>(255 - i);
      job.image.outputPalette[i][2] = static_cast<uint8_t>(i ^ 0x55);
    }
    // Keeps a copy for the comparison at the end, since the job is reset before the file is read
    // back.
    Palette written;
    memcpy(written, job.image.outputPalette, sizeof written);
    Bytes file = WriteRaster(c.width, c.height, c.bits, static_cast<int16_t>(packed), raster);
    // Clears what the writer left behind, so that the sizes and palette checked below must come
    // from the file itself.
    ResetJob();
    Bytes back = ReadRaster(file);
    ASSERT_FALSE(job.failed);
    ASSERT_EQ(job.image.width, c.width);
    ASSERT_EQ(job.image.height, c.height);
    ASSERT_EQ(job.image.bitsPerPixel, c.bits);
    const int32_t stored = job.image.rowBytes;
    EXPECT_EQ(stored % 4, 0);
    // Compare the pixel bytes of each row; the stored rows keep their padding.
    const int usedBits = c.width * c.bits % 8;
    const uint8_t lastMask = static_cast<uint8_t>(usedBits ? 0xFF << (8 - usedBits) : 0xFF);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < packed; ++x) {
        uint8_t mask = x == packed - 1 ? lastMask : 0xFF;
        // The two sides have different row lengths: the raster read back steps by the padded
        // length, the original by the packed one.
        ASSERT_EQ(back[y * stored + x] & mask, raster[y * packed + x] & mask) << "row " << y << " byte " << x;
      }
    for (int i = c.bits == 1 ? 2 : 0; i < colours; ++i)  // 1-bit palettes become black and white
      for (int k = 0; k < 3; ++k) ASSERT_EQ(job.image.inputPalette[i][k], written[i][k]) << "entry " << i;
  }
}

TEST(ReadBmp, StoredRowsComeTopFirstAsRedGreenBlue) {
  ScratchDir dir;
  MessageRecorder recorder;
  // No palette is given, so the pixels start at offset 54.
  WindowsFile f{2, 3, 24, 0, {}, {}};
  // Bottom row first, blue green red, rows padded to 8 bytes with 0xEE.
  f.data = {30, 20, 10, 31, 21, 11, 0xEE, 0xEE,    // bottom
            130, 120, 110, 131, 121, 111, 0xEE, 0xEE,  // middle
            230, 220, 210, 231, 221, 211, 0xEE, 0xEE};
  Bytes raster = ReadRaster(f.Build());
  ASSERT_FALSE(job.failed);
  // Uncompressed 24-bit rows keep the file's padding in the raster: 6 pixel bytes, but a step of
  // 8. That is why the bottom row is looked up at 16.
  EXPECT_EQ(job.image.rowBytes, 8);
  EXPECT_EQ(job.image.paletteSource, kPaletteFromFile);
  const Bytes top = {210, 220, 230, 211, 221, 231}, bottom = {10, 20, 30, 11, 21, 31};
  EXPECT_EQ(Bytes(raster.begin(), raster.begin() + 6), top);
  EXPECT_EQ(Bytes(raster.begin() + 16, raster.begin() + 22), bottom);
}

// A 16- or 32-bit file whose red, green and blue masks follow the 40-byte header.
static Bytes WithMasks(WindowsFile f, uint32_t red, uint32_t green, uint32_t blue) {
  f.compression = 3;
  Bytes b = f.Build();
  Bytes masks(12);
  Put32(masks, 0, red);
  Put32(masks, 4, green);
  Put32(masks, 8, blue);
  b.insert(b.begin() + 54, masks.begin(), masks.end());
  Put32(b, 10, 54 + 12);
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

TEST(ReadBmp, SixteenAndThirtyTwoBitPixelsBecomeRedGreenBlue) {
  // One row of two pixels, padded to four bytes, each case with the colours it gives.
  struct Case {
    const char* name;
    uint16_t bits;
    Bytes row;
    bool masks;
    uint32_t red, green, blue;
    // Two pixels of three bytes. A channel is shifted to the top of its byte without filling the
    // low bits, so a full 5-bit channel gives 31 << 3 = 248 and not 255, while a 10-bit one gives
    // 1023 >> 2 = 255. In the default 32-bit case the fourth byte of each pixel, 4 and 8, is
    // dropped.
    Bytes expected;
  } cases[] = {
      // 5-5-5 by default: 0x7FFF is white at 248, 0x001F blue.
      {"16 default", 16, {0xFF, 0x7F, 0x1F, 0x00}, false, 0, 0, 0, {248, 248, 248, 0, 0, 248}},
      // 5-6-5 masks: 0xF800 red, 0x07E0 green (6 bits: 63 << 2 = 252).
      {"16 masks 565", 16, {0x00, 0xF8, 0xE0, 0x07}, true, 0xF800, 0x07E0, 0x001F, {248, 0, 0, 0, 252, 0}},
      // 4-4-4 in the low bits: 0x0F0 green 240, 0x00A blue 160.
      {"16 masks 444", 16, {0xF0, 0x00, 0x0A, 0x00}, true, 0x0F00, 0x00F0, 0x000F, {0, 240, 0, 0, 0, 160}},
      // 8-8-8 by default, blue in the lowest byte.
      {"32 default", 32, {1, 2, 3, 4, 5, 6, 7, 8}, false, 0, 0, 0, {3, 2, 1, 7, 6, 5}},
      // 10-10-10: a wide channel keeps its top 8 bits.
      {"32 masks 10", 32, {0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, true, 0x3FF00000, 0x000FFC00,
       0x000003FF, {0, 0, 255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    WindowsFile f{2, 1, c.bits, 0, {}, c.row};
    Bytes raster = ReadRaster(c.masks ? WithMasks(f, c.red, c.green, c.blue) : f.Build());
    ASSERT_FALSE(job.failed) << c.name;
    EXPECT_EQ(job.image.bitsPerPixel, 24) << c.name;
    // Converted rows are packed, 2 x 3 bytes with no padding, unlike rows that were 24-bit in the
    // file.
    EXPECT_EQ(job.image.rowBytes, 6) << c.name;
    EXPECT_EQ(raster, c.expected) << c.name;
  }
}

// One defect per case: green has no bits; 0xF800 and 0x0FE0 share bit 11; 0xFF0F00 has a hole at
// bits 12 to 15; 0x1F0000 begins at bit 16, above a 16-bit pixel.
TEST(ReadBmp, MasksThatCannotBeChannelsAreRefused) {
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t red, green, blue;
  } cases[] = {
      {"empty", 16, 0xF800, 0, 0x001F},
      {"overlapping", 16, 0xF800, 0x0FE0, 0x001F},
      {"with a gap", 32, 0xFF0F00, 0x0000F0, 0x00000F},
      {"outside a 16-bit pixel", 16, 0x1F0000, 0x07E0, 0x001F},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    // A complete row of two pixels, 4 or 8 bytes, so that the masks are the sole reason for a
    // refusal.
    WindowsFile f{2, 1, c.bits, 0, {}, Bytes(c.bits == 16 ? 4 : 8, 0)};
    ReadRaster(WithMasks(f, c.red, c.green, c.blue));
    EXPECT_TRUE(job.failed) << c.name;
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error in Input File"}) << c.name;
  }
}

TEST(ReadBmp, PaletteIsTakenFromOffset54WhateverColoursUsedSays) {
  ScratchDir dir;
  MessageRecorder recorder;
  // Colours used 2: only two entries are stored, the pixels start right after them.
  WindowsFile f{5, 3, 4, 0, {{255, 0, 0}, {0, 0, 255}}, {}};
  // The pixels now begin at 62. A reader that assumed all 16 entries of a 4-bit palette would look
  // for them at 118, so the header's data offset has to be followed.
  f.coloursUsed = 2;
  f.data = {0x01, 0x10, 0x10, 0, 0x11, 0x11, 0x00, 0, 0x00, 0x01, 0x10, 0};
  Bytes raster = ReadRaster(f.Build());
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.image.inputPalette[0][0], 255);
  EXPECT_EQ(job.image.inputPalette[1][2], 255);
  EXPECT_EQ(job.image.inputPalette[1][0], 0);
  EXPECT_EQ(Bytes(raster.begin(), raster.begin() + 3), (Bytes{0x00, 0x01, 0x10}));
  EXPECT_EQ(Bytes(raster.begin() + 8, raster.begin() + 11), (Bytes{0x01, 0x10, 0x10}));
}

TEST(ReadBmp, OneBitPaletteKeepsItsTwoColours) {
  ScratchDir dir;
  MessageRecorder recorder;
  // Three pixels sit in the top bits of each 4-byte row: 0xA0 is 1 0 1 and, stored first, the
  // bottom row; 0x40 is 0 1 0, the top row. Red and blue are used so that a palette replaced by
  // black and white would fail.
  WindowsFile f{3, 2, 1, 0, {{255, 0, 0}, {0, 0, 255}}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}};
  Bytes raster = ReadRaster(f.Build());
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(Bytes(job.image.inputPalette[0], job.image.inputPalette[0] + 3), (Bytes{255, 0, 0}));
  EXPECT_EQ(Bytes(job.image.inputPalette[1], job.image.inputPalette[1] + 3), (Bytes{0, 0, 255}));
  EXPECT_EQ(raster[0], 0x40);
  EXPECT_EQ(raster[4], 0xA0);
}

TEST(ReadBmp, Os2CoreHeaderWithThreeBytePalette) {
  ScratchDir dir;
  MessageRecorder recorder;
  // 5 x 3 at 4 bits: 12 + 2 x 2 + 2 x 2 header bytes, 16 triples blue green red at 26.
  Bytes b(26, 0);
  b[0] = 'B';
  b[1] = 'M';
  // 16 entries of 3 bytes are 48, so the rows start at 74.
  Put32(b, 10, 26 + 48);
  Put32(b, 14, 12);
  Put16(b, 18, 5);
  Put16(b, 20, 3);
  Put16(b, 22, 1);
  Put16(b, 24, 4);
  // The three channels use separate ranges, so a wrong order or an entry size of 4 is visible.
  // Entry 7 is stored as 7, 107, 207 and must arrive as red 207, green 107, blue 7.
  for (int i = 0; i < 16; ++i) {
    b.push_back(static_cast<uint8_t>(i));        // blue
    b.push_back(static_cast<uint8_t>(100 + i));  // green
    b.push_back(static_cast<uint8_t>(200 + i));  // red
  }
  const Bytes rows = {0x12, 0x34, 0x50, 0, 0x67, 0x89, 0xA0, 0, 0xBC, 0xDE, 0xF0, 0};
  b.insert(b.end(), rows.begin(), rows.end());
  Bytes raster = ReadRaster(b);
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.image.width, 5);
  EXPECT_EQ(job.image.height, 3);
  EXPECT_EQ(job.image.bitsPerPixel, 4);
  EXPECT_EQ(job.image.inputPalette[7][0], 207);
  EXPECT_EQ(job.image.inputPalette[7][1], 107);
  EXPECT_EQ(job.image.inputPalette[7][2], 7);
  EXPECT_EQ(Bytes(raster.begin(), raster.begin() + 3), (Bytes{0xBC, 0xDE, 0xF0}));
  EXPECT_EQ(Bytes(raster.begin() + 8, raster.begin() + 11), (Bytes{0x12, 0x34, 0x50}));
}

TEST(ReadBmp, RunLengthStreams) {
  // Used as a one-element topFirst. It cannot be mistaken for an image, since a decoded one has
  // ten indexes.
  const uint8_t kBad = 0xFF;  // marks a case that must be refused
  struct Case {
    const char* name;
    bool rle4;
    // Read as pairs, bottom row first. In the case with 0, 3, 4, 5, 6, 0xAA, 2, 8 the zero
    // announces three literal pixels; 0xAA fills them up to an even length and must be skipped, or
    // the pair 2, 8 would be read out of step. The row becomes 4, 5, 6, 8, 8.
    Bytes stream;
    // Short and long rows both come out at exactly five pixels. In the long-row case 7, 9 yields
    // five nines, and after the literals 1, 2, 3, 4 just one pixel of the run 3, 5 still fits.
    Bytes topFirst;  // 5 x 2 indexes, top row first; {kBad}: "Error in Input File"
  } cases[] = {
      {"rows of exactly the width", false, {5, 7, 0, 0, 2, 1, 3, 2, 0, 0, 0, 1}, {1, 1, 2, 2, 2, 7, 7, 7, 7, 7}},
      {"long rows are cut at the end of line", false, {7, 9, 0, 0, 0, 4, 1, 2, 3, 4, 3, 5, 0, 0, 0, 1},
       {1, 2, 3, 4, 5, 9, 9, 9, 9, 9}},
      {"a row that ends early is completed with 0", false, {2, 6, 0, 0, 5, 3, 0, 0}, {3, 3, 3, 3, 3, 6, 6, 0, 0, 0}},
      {"odd absolute run padded to 16 bits", false, {0, 3, 4, 5, 6, 0xAA, 2, 8, 0, 0, 1, 1, 0, 0},
       {1, 0, 0, 0, 0, 4, 5, 6, 8, 8}},
      {"even absolute run", false, {0, 4, 4, 5, 6, 7, 1, 9, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0},
       {1, 2, 3, 4, 5, 4, 5, 6, 7, 9}},
      {"end of bitmap completes with 0", false, {3, 4, 0, 1}, {0, 0, 0, 0, 0, 4, 4, 4, 0, 0}},
      {"end of bitmap right after a row", false, {5, 4, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 4, 4, 4, 4, 4}},
      {"delta is refused", false, {2, 1, 0, 2, 1, 0, 0, 0, 5, 1, 0, 0}, {kBad}},
      {"truncated: rows incomplete, no end of bitmap", false, {5, 1, 0, 0, 3, 2}, {kBad}},
      {"truncated inside a record", false, {5, 1, 0, 0, 3}, {kBad}},
      {"absolute run past the data", false, {5, 1, 0, 0, 0, 200, 1, 2, 3}, {kBad}},
      {"escapes after the last row are not needed", false, {5, 1, 0, 0, 5, 2, 0, 0}, {2, 2, 2, 2, 2, 1, 1, 1, 1, 1}},
      {"RLE4 encoded runs alternate nibbles", true, {5, 0x3A, 0, 0, 4, 0x12, 0, 0, 0, 1},
       {1, 2, 1, 2, 0, 3, 10, 3, 10, 3}},
      {"RLE4 odd absolute run (3 bytes padded to 4)", true, {0, 5, 0x12, 0x34, 0x50, 0xFF, 0, 0, 0, 3, 0xAB, 0xC0, 0, 0},
       {10, 11, 12, 0, 0, 1, 2, 3, 4, 5}},
      {"RLE4 even absolute run, long row cut", true, {0, 4, 0x9A, 0xBC, 4, 0x11, 0, 0, 2, 0x70, 0, 1},
       {7, 0, 0, 0, 0, 9, 10, 11, 12, 1}},
      {"RLE4 delta is refused", true, {0, 2, 0, 0}, {kBad}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    SCOPED_TRACE(c.name);
    // Depth, compression code and palette size go together: 4 bits, code 2 and 16 entries, or 8
    // bits, code 1 and 256 entries.
    WindowsFile f{5, 2, static_cast<uint16_t>(c.rle4 ? 4 : 8), c.rle4 ? 2u : 1u,
                  c.rle4 ? Sixteen() : std::vector<Rgb>(256, Rgb{1, 2, 3}), c.stream};
    Bytes raster = ReadRaster(f.Build());
    if (c.topFirst.size() == 1 && c.topFirst[0] == kBad) {
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error in Input File"});
      EXPECT_TRUE(raster.empty());
      continue;
    }
    // The message is evaluated just when the expectation fails, and then the list has a first
    // element.
    EXPECT_TRUE(recorder.messages().empty()) << recorder.messages()[0];
    // RLE4 is expanded to one byte per pixel as well, in rows of 5 without padding. The flag
    // expandedFrom16 is what still tells such an image from a real 256-colour one.
    EXPECT_EQ(job.image.bitsPerPixel, 8);
    EXPECT_EQ(job.image.rowBytes, 5);
    EXPECT_EQ(job.expandedFrom16, c.rle4 ? 1 : 0);
    EXPECT_EQ(raster, c.topFirst);
  }
}

TEST(ReadBmp, Rle4PaletteFillsTheFirstSixteenEntries) {
  ScratchDir dir;
  MessageRecorder recorder;
  // The high nibble comes first: 5, 0xF0 gives 15, 0, 15, 0, 15 for the bottom row and 5, 0x0F
  // gives 0, 15, 0, 15, 0 for the top one.
  WindowsFile f{5, 2, 4, 2, Sixteen(), {5, 0xF0, 0, 0, 5, 0x0F, 0, 1}};
  Bytes raster = ReadRaster(f.Build());
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(raster, (Bytes{0, 15, 0, 15, 0, 15, 0, 15, 0, 15}));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(job.image.inputPalette[i][1], 255 - i * 8);
}

TEST(ReadBmp, RunLengthSizeFieldsThatDisagreeWithTheFile) {
  const Bytes stream = {5, 1, 0, 0, 5, 2, 0, 1};
  const Bytes topFirst = {2, 2, 2, 2, 2, 1, 1, 1, 1, 1};
  struct Case {
    int64_t imageSize;
    // The stream has 8 bytes. A size of 0 or one beyond the end of the file must not prevent
    // decoding, but a smaller one is obeyed: with 4 the data ends after 5, 1, 0, 0 and the top row
    // is missing.
    bool decodes;
  } cases[] = {{0, true}, {8, true}, {1000000, true}, {0xFFFFFFFF, true}, {4, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    WindowsFile f{5, 2, 8, 1, std::vector<Rgb>(256), stream};
    f.imageSize = c.imageSize;
    Bytes raster = ReadRaster(f.Build());
    if (c.decodes)
      EXPECT_EQ(raster, topFirst) << c.imageSize;
    else
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error in Input File"}) << c.imageSize;
  }
}

TEST(ReadBmp, HostileStreamsEndWithAMessage) {
  // Pseudo-random streams: the decoder must finish (message or image) without a crash.
  uint32_t state = 12345;
  for (int n = 0; n < 300; ++n) {
    ScratchDir dir;
    MessageRecorder recorder;
    // Lengths run from 1 to 97 bytes, which includes streams far too short for the image.
    Bytes stream(static_cast<size_t>(n % 97 + 1));
    for (uint8_t& b : stream) {
      state = state * 1103515245 + 12345;
      b = static_cast<uint8_t>(state >> 16);
      // Forces a zero when three state bits are all clear, about one byte in eight. A zero opens
      // an escape, the part of the format with the most branches.
      if ((state >> 8 & 7) == 0) b = 0;  // plenty of escapes
    }
    WindowsFile f{7, 3, static_cast<uint16_t>(n & 1 ? 4 : 8), n & 1 ? 2u : 1u, Sixteen(), stream};
    Bytes raster = ReadRaster(f.Build());
    if (job.failed)
      EXPECT_FALSE(recorder.messages().empty());
    else
      EXPECT_EQ(raster.size(), 21u);
  }
}

TEST(ReadBmp, MalformedHeadersAreRefused) {
  struct Case {
    const char* name;
    int32_t width, height;
    uint16_t bits;
    uint32_t headerSize;
    // Where the file is cut, counted from its start. 54 + 500 ends inside the 1024 palette bytes;
    // 54 + 1024 + 16 leaves two of the three stored rows.
    size_t cutTo;  // 0: whole file
    const char* message;
  } cases[] = {
      {"larger info header", 5, 3, 8, 108, 0, "Error in Input File"},
      {"OS/2 version 2 header", 5, 3, 8, 64, 0, "Error in Input File"},
      {"top-down rows", 5, -3, 8, 40, 0, "Error in Input File"},
      {"width 0", 0, 3, 8, 40, 0, "Error in Input File"},
      {"negative width", -5, 3, 8, 40, 0, "Error in Input File"},
      {"height 0", 5, 0, 8, 40, 0, "Error in Input File"},
      {"width beyond 16 bits", 40000, 3, 1, 40, 0, "Error in Input File"},
      {"height beyond 16 bits", 5, 70000, 8, 40, 0, "Error in Input File"},
      {"file header only", 5, 3, 8, 40, 10, "Error in Input File"},
      {"info header cut", 5, 3, 8, 40, 40, "Error in Input File"},
      {"palette cut", 5, 3, 8, 40, 54 + 500, "Error in Input File"},
      {"stored rows cut", 5, 3, 8, 40, 54 + 1024 + 16, "Error in Input File"},
      {"24-bit row of 32 768 bytes", 10922, 1, 24, 40, 0, "Image Too Wide to Convert"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    SCOPED_TRACE(c.name);
    WindowsFile f{c.width, c.height, c.bits, 0, std::vector<Rgb>(c.bits <= 8 ? 1 << c.bits : 0), {}};
    // 24 bytes are exactly the rows of a 5 x 3 image at 8 bits, so cases of that size have no
    // defect but the one named. The 10922-pixel case gets no more data than that, yet must be
    // refused for its width and not for missing rows.
    f.data.assign(static_cast<size_t>(3 * 8), 1);
    f.headerSize = c.headerSize;
    Bytes file = f.Build();
    if (c.cutTo) file.resize(c.cutTo);
    Bytes raster = ReadRaster(file);
    EXPECT_TRUE(job.failed);
    ASSERT_FALSE(recorder.messages().empty());
    // Checks the first message, the one that gives the cause, and leaves room for others after it.
    EXPECT_EQ(recorder.messages()[0], c.message);
    EXPECT_TRUE(raster.empty());
  }
}

TEST(ReadBmp, WideRowsUpTo32767BytesAreRead) {
  ScratchDir dir;
  MessageRecorder recorder;
  // 10921 x 3 = 32763 bytes, stored as 32764: the widest 24-bit row there is.
  WindowsFile f{10921, 2, 24, 0, {}, Bytes(2 * 32764)};
  // A period of 251 does not divide the row length of 32764, so the same column differs between
  // the two rows and exchanged rows are noticed.
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<uint8_t>(i % 251);
  Bytes raster = ReadRaster(f.Build());
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.image.rowBytes, 32764);
  // Top row = second stored row; its last pixel swapped to red, green, blue.
  const size_t last = 32764 + 3 * 10920;
  EXPECT_EQ(raster[3 * 10920], f.data[last + 2]);
  EXPECT_EQ(raster[3 * 10920 + 2], f.data[last]);
  // The middle byte of a pixel is green and stays in place when red and blue are swapped; this one
  // shows that the first stored row became the bottom row.
  EXPECT_EQ(raster[32764 + 1], f.data[1]);
}

TEST(ReadBmp, OnlyThePaddingOfTheLastStoredRowMayBeMissing) {
  struct Case {
    // The last stored row ends in 3 pad bytes, so cutting 3 loses no pixel, while cutting 4 takes
    // the pixel with value 24.
    size_t cut;  // bytes taken off the end of the file
    bool decodes;
  } cases[] = {{0, true}, {3, true}, {4, false}, {9, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    // 5 x 3 at 8 bits: rows of 5 pixels and 3 pad bytes; the top row is stored last.
    WindowsFile f{5, 3, 8, 0, std::vector<Rgb>(256), {}};
    // A pixel's value is 10 x stored row + column, so the row stored last, 20 to 24, must come out
    // on top.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x) f.data.push_back(static_cast<uint8_t>(x < 5 ? 10 * y + x : 0xEE));
    Bytes file = f.Build();
    file.resize(file.size() - c.cut);
    Bytes raster = ReadRaster(file);
    SCOPED_TRACE(c.cut);
    if (!c.decodes) {
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error in Input File"});
      continue;
    }
    // Still three rows of 8 bytes, even when the file lacked the last padding: the raster's row
    // length must not depend on the cut.
    ASSERT_EQ(raster.size(), 24u);
    EXPECT_EQ(Bytes(raster.begin(), raster.begin() + 5), (Bytes{20, 21, 22, 23, 24}));
    EXPECT_EQ(Bytes(raster.begin() + 16, raster.begin() + 21), (Bytes{0, 1, 2, 3, 4}));
  }
}
