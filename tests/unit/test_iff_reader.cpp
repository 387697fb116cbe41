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

Bytes CmapOf(int planes) {
  Bytes cmap(3 << (planes > 8 ? 8 : planes));
  for (size_t i = 0; i < cmap.size(); ++i) cmap[i] = static_cast<uint8_t>(i * 37 + 11);
  return cmap;
}

// The BODY data of the test image: ILBM plane lines (and a mask line of ones), or PBM
// rows of one byte a pixel with the pad byte of an odd width set to 0x99.
Bytes BodyOf(bool planar, int width, int height, int planes, bool mask) {
  Bytes body;
  for (int y = 0; y < height; ++y) {
    const std::vector<uint8_t> pixels = TestRow(width, y, planes);
    if (planar) {
      for (int j = 0; j < planes; ++j) Append(body, PlaneOf(pixels, j));
      if (mask) Append(body, Bytes(PlaneLine(width), 0xFF));
    } else {
      Append(body, pixels);
      if (width % 2) body.push_back(0x99);
    }
  }
  return body;
}

// The raster the reader must leave: packed rows of rowBytes.
Bytes RasterOf(bool planar, int width, int height, int planes, int rowBytes) {
  Bytes raster;
  for (int y = 0; y < height; ++y) {
    if (planar) {
      Append(raster, PackedRow(TestRow(width, y, planes), planes, rowBytes));
    } else {
      Append(raster, TestRow(width, y, planes));
      if (width % 2) raster.push_back(0x99);
    }
  }
  return raster;
}

struct Outcome {
  std::vector<std::string> messages;
  Bytes raster;       // height * rowBytes from the source after the reader
  int16_t workFiles;  // currentWorkFile afterwards
  int32_t sourceAt;   // position of the source when the reader was done
};

// Reads the file through ReadLbmHeader and ReadLbmImage, as the pipeline does.
Outcome ReadIff(const Bytes& file) {
  Outcome o;
  MessageRecorder recorder;
  AllocateIoBuffers();
  WriteBytes("in.lbm", file);
  job.files.sourceHandle = FileOpen("in.lbm", kOpenReadOnly);
  ReadLbmHeader(iffFacts);
  if (!job.failed) ReadLbmImage(iffFacts);
  o.messages = recorder.messages();
  o.workFiles = job.files.currentWorkFile;
  o.sourceAt = FileTell(job.files.sourceHandle);
  if (!job.failed) {
    o.raster.resize(static_cast<size_t>(job.image.height) * job.image.rowBytes);
    FileRead(job.files.sourceHandle, o.raster.data(), static_cast<int32_t>(o.raster.size()));
  }
  return o;
}

}  // namespace

TEST(ReadLbm, IlbmAndPbmFilesBecomePackedRasters) {
  struct Case {
    const char* type;
    int planes, masking, compression, width, height;
    int rowBytes;
  } cases[] = {
      {"ILBM", 8, 0, 1, 10, 3, 10},  // last two pixels from bits 7 and 6 of byte 1 of each line
      {"ILBM", 4, 0, 0, 12, 4, 6},   {"ILBM", 1, 0, 1, 12, 3, 2},  {"ILBM", 4, 1, 1, 13, 3, 8},  // mask plane
      {"ILBM", 4, 2, 0, 13, 2, 8},   // masking 2: no mask plane in the body
      {"ILBM", 8, 3, 2, 7, 5, 8},    // compression 2 is stored; masking 3 has a mask plane
      {"PBM ", 8, 0, 1, 5, 3, 6},    {"PBM ", 8, 0, 1, 6, 2, 6},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const bool planar = c.type[0] == 'I';
    const bool mask = c.masking != 0 && c.masking != 2;
    Bytes body = BodyOf(planar, c.width, c.height, c.planes, mask);
    if (c.compression == 1) body = PackPlainly(body);
    const Bytes file = Form(c.type, {Chunk("BMHD", Bmhd(c.width, c.height, c.planes, c.masking, c.compression)),
                                     Chunk("CMAP", CmapOf(c.planes)), Chunk("BODY", body)});
    const Outcome o = ReadIff(file);
    const std::string what = std::string(c.type) + " " + std::to_string(c.planes) + " planes, width " +
                             std::to_string(c.width) + ", compression " + std::to_string(c.compression);
    ASSERT_TRUE(o.messages.empty()) << what << ": " << o.messages[0];
    EXPECT_EQ(job.image.width, c.width) << what;
    EXPECT_EQ(job.image.height, c.height) << what;
    EXPECT_EQ(job.image.bitsPerPixel, c.planes) << what;
    EXPECT_EQ(job.image.rowBytes, c.rowBytes) << what;
    EXPECT_EQ(job.image.paletteSource, kPaletteFromFile) << what;
    const Bytes cmap = CmapOf(c.planes);
    EXPECT_EQ(memcmp(job.image.inputPalette, cmap.data(), cmap.size()), 0) << what;
    EXPECT_EQ(o.raster, RasterOf(planar, c.width, c.height, c.planes, c.rowBytes)) << what;
  }
}

TEST(ReadLbm, AStoredPbmBodyIsReadInPlace) {
  ScratchDir dir;
  const Bytes body = BodyOf(false, 5, 2, 8, false);
  const Bytes file = Form("PBM ", {Chunk("BMHD", Bmhd(5, 2, 8, 0, 0)), Chunk("CMAP", CmapOf(8)), Chunk("BODY", body)});
  const Outcome o = ReadIff(file);
  ASSERT_TRUE(o.messages.empty());
  EXPECT_EQ(o.workFiles, 0);  // no work file made
  EXPECT_EQ(o.sourceAt, 12 + 28 + 8 + 768 + 8);
  EXPECT_EQ(o.raster, body);
}

TEST(ReadLbm, ChunksInAnyOrderAmongOthersWithTheirPadBytes) {
  ScratchDir dir;
  const Bytes body = PackPlainly(BodyOf(true, 13, 3, 4, false));
  const Bytes odd = {'a', 'b', 'c'};
  Bytes cmap = CmapOf(4);
  cmap.push_back(0x42);  // 49 bytes: odd, with a pad byte after it
  const Bytes file =
      Form("ILBM", {Chunk("ANNO", odd), Chunk("BODY", body), Chunk("DPPS", Bytes(7, 0xC3)), Chunk("CMAP", cmap),
                    Chunk("CRNG", Bytes(8, 1)), Chunk("BMHD", Bmhd(13, 3, 4, 0, 1))});
  const Outcome o = ReadIff(file);
  ASSERT_TRUE(o.messages.empty()) << o.messages[0];
  EXPECT_EQ(o.raster, RasterOf(true, 13, 3, 4, 8));
  EXPECT_EQ(job.image.inputPalette[16][0], 0x42);
  EXPECT_EQ(job.image.inputPalette[17][0], 0);
}

TEST(ReadLbm, OddButReadableFiles) {
  {  // CMAP of 800 bytes: the first 768 are kept, the rest skipped, the next chunk found
    ScratchDir dir;
    Bytes cmap(800);
    for (size_t i = 0; i < cmap.size(); ++i) cmap[i] = static_cast<uint8_t>(i + 1);
    const Bytes file = Form("PBM ", {Chunk("CMAP", cmap), Chunk("BODY", BodyOf(false, 6, 2, 8, false)),
                                     Chunk("BMHD", Bmhd(6, 2, 8, 0, 0))});
    const Outcome o = ReadIff(file);
    ASSERT_TRUE(o.messages.empty()) << o.messages[0];
    EXPECT_EQ(job.image.inputPalette[255][2], static_cast<uint8_t>(768));
    EXPECT_EQ(o.raster, RasterOf(false, 6, 2, 8, 6));
  }
  {  // a body that decodes to more than the rows: the excess is not used
    ScratchDir dir;
    Bytes body = BodyOf(true, 9, 2, 1, false);
    Append(body, Bytes(300, 0x5A));
    const Bytes file = Form("ILBM", {Chunk("BMHD", Bmhd(9, 2, 1, 0, 1)), Chunk("CMAP", CmapOf(1)),
                                     Chunk("BODY", PackPlainly(body))});
    const Outcome o = ReadIff(file);
    ASSERT_TRUE(o.messages.empty()) << o.messages[0];
    EXPECT_EQ(o.raster, RasterOf(true, 9, 2, 1, 2));
    EXPECT_EQ(FileLength(job.files.sourceHandle), 4);
  }
  {  // a BMHD whose size field says 0 is still taken as 20 bytes long
    ScratchDir dir;
    Bytes file = Form("ILBM", {Chunk("BMHD", Bmhd(8, 1, 1, 0, 0), 0), Chunk("CMAP", CmapOf(1)),
                               Chunk("BODY", BodyOf(true, 8, 1, 1, false))});
    const Outcome o = ReadIff(file);
    ASSERT_TRUE(o.messages.empty()) << o.messages[0];
    EXPECT_EQ(job.image.width, 8);
  }
}

TEST(ReadLbm, BadFilesAreRefused) {
  const Bytes bmhd = Chunk("BMHD", Bmhd(6, 2, 4, 0, 1));
  const Bytes cmap = Chunk("CMAP", CmapOf(4));
  const Bytes packed = PackPlainly(BodyOf(true, 6, 2, 4, false));
  const Bytes body = Chunk("BODY", packed);
  Bytes truncated = Form("ILBM", {bmhd, cmap, body});
  truncated.resize(truncated.size() - 3);  // the file ends inside the body
  Bytes headerOnly = Form("ILBM", {bmhd});
  headerOnly.resize(12 + 8 + 10);  // ends inside the BMHD
  const Bytes shortBody(packed.begin(), packed.begin() + packed.size() / 2);
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"not a FORM", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, "Error in Input File"},
      {"another form type", Form("ACBM", {bmhd, cmap, body}), "Error in Input File"},
      {"shorter than a FORM header", Bytes{'F', 'O', 'R', 'M', 0}, "Error in Input File"},
      {"no CMAP", Form("ILBM", {bmhd, body}), "Error in Input File"},
      {"no BODY", Form("ILBM", {bmhd, cmap}), "Error in Input File"},
      {"ends inside the BMHD", headerOnly, "Error in Input File"},
      {"a chunk reaching past the end", Form("ILBM", {bmhd, Chunk("ANNO", Bytes(4, 1), 0xFFFFFFF0u), cmap, body}),
       "Error in Input File"},
      {"a chunk size of 2^31 - 1", Form("ILBM", {bmhd, Chunk("ANNO", Bytes(4, 1), 0x7FFFFFFFu), cmap, body}),
       "Error in Input File"},
      {"width 0", Form("ILBM", {Chunk("BMHD", Bmhd(0, 2, 4, 0, 1)), cmap, body}), "Error in Input File"},
      {"height -1", Form("ILBM", {Chunk("BMHD", Bmhd(6, 0xFFFF, 4, 0, 1)), cmap, body}), "Error in Input File"},
      {"24 planes", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 24, 0, 1)), cmap, body}), "Unsupported Input Bit Depth"},
      {"16 planes", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 16, 0, 0)), cmap, body}), "Unsupported Input Bit Depth"},
      {"a row of 32768 bytes", Form("ILBM", {Chunk("BMHD", Bmhd(32767, 2, 8, 0, 1)), cmap, body}),
       "Image Too Wide to Convert"},
      {"the file ends inside the body", truncated, "Error in Input File"},
      {"a body size past the end of the file", Form("ILBM", {bmhd, cmap, Chunk("BODY", shortBody, 5000)}),
       "Error in Input File"},
      {"a body that decodes to too few bytes", Form("ILBM", {bmhd, cmap, Chunk("BODY", shortBody)}),
       "Error in Input File"},
      {"a stored body shorter than the rows",
       Form("PBM ", {Chunk("BMHD", Bmhd(6, 3, 8, 0, 0)), Chunk("BODY", Bytes(12, 7)), Chunk("CMAP", CmapOf(8))}),
       "Error in Input File"},
      {"a stored body cut off by the end of the file",
       Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 4, 0, 0)), cmap, Chunk("BODY", Bytes(10, 7), 16)}),
       "Error in Input File"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const Outcome o = ReadIff(c.file);
    EXPECT_EQ(o.messages, std::vector<std::string>{c.message}) << c.what;
  }
}
