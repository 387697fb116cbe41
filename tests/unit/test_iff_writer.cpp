/*
 * Builds small test pictures, writes them as ILBM or PBM files and checks the resulting bytes.
 * WriteIff is the common path: it opens a raster file as the job's source, fills in the job, runs
 * the header writer and then the image writer, and returns the written file. The header step
 * leaves its results in iffFacts for the image step, so the two must run in that order. The run
 * coder is also tested on its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/iff.h"
#include "iff_build.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// What the header step leaves the image step, as a run keeps it.
IffFacts iffFacts;

Bytes Pack(const Bytes& line) {
  // The coded length is known only after the call, so the buffer starts at 2n + 1 bytes and is
  // then cut to the returned length.
  Bytes code(2 * line.size() + 1);
  code.resize(PackByteRun1(line.data(), static_cast<int32_t>(line.size()), code.data()));
  return code;
}

// Rows of the test image at rowBytes, the padding after the pixels all ones.
Bytes SourceRaster(int width, int height, int bits, int rowBytes) {
  Bytes raster;
  const int usedBits = width * bits;
  for (int y = 0; y < height; ++y) {
    Bytes row = PackedRow(TestRow(width, y, bits), bits, rowBytes);
    // Sets the bits from the last pixel to the end of the row, highest bit first. Width 13 at 1
    // bit in 2 bytes sets bits 13 to 15, which is 0x07 in the second byte. A writer that copied
    // padding into the file would show up.
    for (int bit = usedBits; bit < rowBytes * 8; ++bit) row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    Append(raster, row);
  }
  return raster;
}

void FillPalette() {
  for (int i = 0; i < kPaletteEntries; ++i)
    for (int c = 0; c < 3; ++c) job.image.outputPalette[i][c] = static_cast<uint8_t>(i * 3 + c * 101 + 5);
}

// Writes the test image as format through the header and image writers; returns the file.
Bytes WriteIff(FileFormat format, int width, int height, int bits, int rowBytes, std::vector<std::string>* messages) {
  MessageRecorder recorder;
  AllocateIoBuffers();
  WriteBytes("raster.bin", SourceRaster(width, height, bits, rowBytes));
  job.files.sourceHandle = FileOpen("raster.bin", kOpenReadOnly);
  job.files.outputHandle = FileCreate("out.lbm");
  job.outputFormat = format;
  job.image.width = static_cast<int16_t>(width);
  job.image.height = static_cast<int16_t>(height);
  job.image.bitsPerPixel = static_cast<int16_t>(bits);
  job.image.rowBytes = static_cast<int16_t>(rowBytes);
  FillPalette();
  WriteLbmHeader(iffFacts);
  // A refused header sets job.failed, and the image step is then left out. Both formats share the
  // header writer and part only here.
  if (!job.failed) (format == FormatPbm ? WritePbmImage : WriteLbmImage)(iffFacts);
  FileClose(job.files.outputHandle);
  job.files.outputHandle = -1;
  *messages = recorder.messages();
  return ReadBytes("out.lbm");
}

// IFF numbers are big-endian: bytes 0x01 0x40 give 320.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// Checks FORM, BMHD and CMAP of a written file; returns the offset of the BODY chunk.
size_t CheckHeader(const Bytes& f, const char* type, int width, int height, int bits, int compression) {
  // The offsets follow from the chunk order: FORM and its size take 8 bytes, the type 4, BMHD 8 +
  // 20, so CMAP starts at 40 and its colours at 48. The FORM size is left to the callers.
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "FORM");
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 12), type);
  EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "BMHD");
  EXPECT_EQ(Get32(f, 16), 20u);
  EXPECT_EQ(Get16(f, 20), width);
  EXPECT_EQ(Get16(f, 22), height);
  // The 16 BMHD bytes after width and height: index 4 holds the plane count, index 6 the
  // compression, and the rest has to be zero.
  const Bytes bmhdRest(f.begin() + 24, f.begin() + 40);
  Bytes expected(16, 0);
  expected[4] = static_cast<uint8_t>(bits);
  expected[6] = static_cast<uint8_t>(compression);
  EXPECT_EQ(bmhdRest, expected);
  EXPECT_EQ(std::string(f.begin() + 40, f.begin() + 44), "CMAP");
  // Three bytes for each of 2^bits colours: 6, 48 or 768 for 1, 4 or 8 bits. These are even, so
  // BODY follows without a pad byte.
  const uint32_t p = 3u << bits;
  EXPECT_EQ(Get32(f, 44), p);
  EXPECT_EQ(memcmp(f.data() + 48, job.image.outputPalette, p), 0);
  EXPECT_EQ(std::string(f.begin() + 48 + p, f.begin() + 52 + p), "BODY");
  return 48 + p;
}

}  // namespace

TEST(PackByteRun1, CodesRunsByTheRules) {
  // A control byte n from 0 up is followed by n + 1 literal bytes, a negative n by one byte to
  // repeat 1 - n times. So 0xFD, which is -3, means four copies, and 200 equal bytes split into
  // 128 (0x81) and 72 (0xB9).
  struct Case {
    Bytes line, code;
  } cases[] = {
      {{0, 0, 0, 0}, {0xFD, 0x00}},
      {{5, 5, 7, 7}, {0x03, 5, 5, 7, 7}},  // pairs stay literal
      {{1, 2, 2, 2, 2, 3}, {0x00, 1, 0xFD, 2, 0x00, 3}},
      {Bytes(200, 0x2A), {0x81, 0x2A, 0xB9, 0x2A}},
      {{9}, {0x00, 9}},
      {{4, 4}, {0x01, 4, 4}},
      {{1, 2, 3, 3, 3}, {0x01, 1, 2, 0xFE, 3}},
      {{6, 6, 6, 1, 2}, {0xFE, 6, 0x01, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pack(c.line), c.code) << c.line.size() << " bytes";

  Bytes distinct(130);  // a literal run stops at 128 bytes
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i);
  const Bytes code = Pack(distinct);
  ASSERT_EQ(code.size(), 1u + 128 + 1 + 2);
  EXPECT_EQ(code[0], 0x7F);
  EXPECT_EQ(code[129], 0x01);
}

TEST(PackByteRun1, DecodesBackNeverWritesMinus128AndStaysWithinTwiceTheLine) {
  uint32_t state = 12345;
  for (int trial = 0; trial < 300; ++trial) {
    Bytes line(1 + trial % 97 * 3);
    for (uint8_t& b : line) {
      state = state * 1103515245u + 12345u;
      b = static_cast<uint8_t>((state >> 16) % (trial % 4 + 2));  // few values: many runs
    }
    const Bytes code = Pack(line);
    EXPECT_EQ(UnpackByteRun1(code), line) << trial;
    EXPECT_LE(code.size(), 2 * line.size());
    for (size_t i = 0; i < code.size();) {  // walk the controls
      const int n = static_cast<int8_t>(code[i]);
      ASSERT_NE(n, -128);
      ASSERT_GE(n, -127);
      i += n >= 0 ? n + 2 : 2;
    }
  }
}

TEST(WriteLbm, PlaneLinesOfEveryRowEachCodedByItself) {
  struct Case {
    int bits, width, height, rowBytes;
  } cases[] = {
      {1, 13, 5, 2}, {1, 12, 3, 4},  // width 12: plane lines of 2 bytes, the last 4 bits 0
      {4, 13, 5, 7}, {4, 13, 4, 8}, {8, 13, 5, 13}, {8, 13, 3, 16}, {8, 320, 2, 320},  // s = 40
      {1, 3, 1, 1},  // a body of 3 bytes: the pad byte
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> messages;
    const Bytes f = WriteIff(FormatLbm, c.width, c.height, c.bits, c.rowBytes, &messages);
    const std::string what = std::to_string(c.bits) + " bits, width " + std::to_string(c.width);
    ASSERT_TRUE(messages.empty()) << what << ": " << messages[0];
    const size_t bodyAt = CheckHeader(f, "ILBM", c.width, c.height, c.bits, 1);
    const uint32_t bodySize = Get32(f, bodyAt + 4);
    // IFF chunks start at even offsets, so an odd body is followed by one zero byte that its own
    // size does not count.
    const size_t pad = bodySize % 2;
    ASSERT_EQ(f.size(), bodyAt + 8 + bodySize + pad) << what;
    if (pad) {
      EXPECT_EQ(f.back(), 0) << what;
    }
    EXPECT_EQ(Get32(f, 4), f.size() - 8) << what;  // the FORM size counts the pad byte
    const int s = PlaneLine(c.width);
    size_t at = bodyAt + 8;
    const size_t end = bodyAt + 8 + bodySize;
    for (int y = 0; y < c.height; ++y) {
      const std::vector<uint8_t> pixels = TestRow(c.width, y, c.bits);
      for (int j = 0; j < c.bits; ++j) {
        Bytes line;  // runs of this line only: none may reach into the next
        // The end check stops at a body that is too short, and the comparison below then fails on
        // the incomplete line. A run reaching past the line makes it longer than s and fails there
        // too.
        while (line.size() < static_cast<size_t>(s) && at < end) {
          const int n = static_cast<int8_t>(f[at++]);
          if (n >= 0) {
            line.insert(line.end(), f.begin() + at, f.begin() + at + n + 1);
            at += n + 1;
          } else {
            line.insert(line.end(), 1 - n, f[at++]);
          }
        }
        ASSERT_EQ(line, PlaneOf(pixels, j)) << what << ", row " << y << ", plane " << j;
      }
    }
    EXPECT_EQ(at, end) << what;
  }
  ScratchDir dir;
  std::vector<std::string> messages;
  const Bytes odd = WriteIff(FormatLbm, 3, 1, 1, 1, &messages);
  EXPECT_EQ(Get32(odd, 48 + 6 + 4), 3u);  // the case above that must have the pad byte
}

TEST(WriteLbm, WrittenFilesReadBackToTheSourcePixels) {
  for (int bits : {1, 4, 8}) {
    ScratchDir dir;
    std::vector<std::string> messages;
    const int width = 21, height = 6;
    WriteIff(FormatLbm, width, height, bits, (width * bits + 7) / 8 + 1, &messages);  // padding of ones
    ASSERT_TRUE(messages.empty());
    // The handles are closed while the job still holds them; the reset then keeps the reader from
    // leaning on sizes left by the writer's run.
    CloseJobHandles();
    ResetJob();
    MessageRecorder recorder;
    job.files.sourceHandle = FileOpen("out.lbm", kOpenReadOnly);
    ReadLbmHeader(iffFacts);
    ReadLbmImage(iffFacts);
    ASSERT_TRUE(recorder.messages().empty()) << recorder.messages()[0];
    // The row size is the reader's choice, so the expected rows are built to it, without the ones
    // SourceRaster puts in the padding.
    const int rowBytes = job.image.rowBytes;
    Bytes got(height * rowBytes);
    ASSERT_EQ(FileRead(job.files.sourceHandle, got.data(), static_cast<int32_t>(got.size())),
              static_cast<int32_t>(got.size()));
    Bytes expected;
    for (int y = 0; y < height; ++y) Append(expected, PackedRow(TestRow(width, y, bits), bits, rowBytes));
    EXPECT_EQ(got, expected) << bits;
  }
}

TEST(WritePbm, StoredRowsPaddedToAnEvenWidth) {
  for (int rowBytes : {5, 6, 8}) {  // shorter than, equal to, longer than the written row
    ScratchDir dir;
    std::vector<std::string> messages;
    const Bytes f = WriteIff(FormatPbm, 5, 2, 8, rowBytes, &messages);
    ASSERT_TRUE(messages.empty()) << messages[0];
    const size_t bodyAt = CheckHeader(f, "PBM ", 5, 2, 8, 0);
    // 4 for the type, 28 for BMHD, 776 for CMAP and 8 + 12 for BODY make 828; FORM and its size
    // add 8 to the file.
    EXPECT_EQ(Get32(f, 4), 828u);
    EXPECT_EQ(Get32(f, bodyAt + 4), 12u);
    ASSERT_EQ(f.size(), 836u);
    Bytes expected;
    for (int y = 0; y < 2; ++y) {
      Append(expected, TestRow(5, y, 8));
      // Five pixels are stored as six bytes. With source rows of 6 or 8 bytes the byte after the
      // pixels is 0xFF, so this zero has to come from the writer.
      expected.push_back(0);
    }
    EXPECT_EQ(Bytes(f.begin() + bodyAt + 8, f.end()), expected) << rowBytes;
    EXPECT_EQ(job.image.outRowBytes, 6);
  }
  ScratchDir dir;
  std::vector<std::string> messages;
  const Bytes f = WriteIff(FormatPbm, 6, 3, 8, 8, &messages);
  EXPECT_EQ(Get32(f, 4), 4u + 28 + 776 + 8 + 18);
  EXPECT_EQ(f.size(), 8u + 4 + 28 + 776 + 8 + 18);
}

TEST(WriteLbm, DepthsAndWidthsTheWritersRefuse) {
  struct Case {
    FileFormat format;
    int bits, width;
    const char* message;
  } cases[] = {
      {FormatPbm, 4, 6, "Only 256 color PBM files are supported"},
      {FormatPbm, 1, 6, "Only 256 color PBM files are supported"},
      {FormatLbm, 24, 6, "24 bit LBMs are not supported"},
      {FormatPbm, 8, 32767, "Image Too Wide to Convert"},  // 32768 bytes a row once padded
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::vector<std::string> messages;
    const Bytes f = WriteIff(c.format, c.width, 1, c.bits, (c.width * c.bits + 7) / 8, &messages);
    EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.bits;
    EXPECT_TRUE(f.empty()) << c.bits;  // nothing written
  }
}
