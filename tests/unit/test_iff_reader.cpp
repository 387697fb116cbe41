/*
 * Builds small IFF pictures in memory, runs them through the header and image steps, and checks
 * the image fields, the palette, the raster and the messages that come out. The input body and the
 * expected raster are made from the same TestRow pixels, or computed side by side in the test, so
 * that a difference points at the reader. ReadIff writes the file into the current directory, so a
 * ScratchDir is made before each call. Its results lie partly in the returned Outcome and partly
 * in the global job, which has to be checked before the next file is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/codecs.h"
#include "formats/iff.h"
#include "iff_build.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// What the header step leaves the image step, as a run keeps it.
CodecFacts facts;

Bytes CmapOf(int planes) {
  // Three bytes an entry and one entry for each index: 48 bytes for 4 planes, 768 for 8, which is
  // also the ceiling.
  Bytes cmap(3 << (planes > 8 ? 8 : planes));
  // The step of 37 is odd, so no byte value repeats within 256 bytes and swapped channels or
  // shifted entries show up.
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
      // The lines of one row stand together, lowest plane first and the mask last, before the next
      // row begins.
      for (int j = 0; j < planes; ++j) Append(body, PlaneOf(pixels, j));
      // All ones, so that a mask line taken for picture data would change the indexes.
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
      // The planes argument doubles as the packed depth here, which holds for the 1, 4 and 8
      // planes that callers pass; the test over every plane count packs its rows itself.
      Append(raster, PackedRow(TestRow(width, y, planes), planes, rowBytes));
    } else {
      Append(raster, TestRow(width, y, planes));
      // A PBM row already has the packed layout, so its pad byte is expected to come through
      // unchanged.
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

// Reads the file through the pipeline's header and image steps, which hold 2 and 3 planes
// at 4 bits and 5 to 7 at 8.
Outcome ReadIff(const Bytes& file) {
  Outcome o;
  // Made before the steps run, so that it catches the messages of both.
  MessageRecorder recorder;
  AllocateIoBuffers();
  WriteBytes("in.lbm", file);
  job.files.sourceHandle = FileOpen("in.lbm", kOpenReadOnly);
  job.inputFormat = FormatLbm;
  // Cleared so that nothing learnt from the previous file reaches this one.
  facts = {};
  ReadHeader(facts);
  if (!job.failed) ReadImage(facts);
  o.messages = recorder.messages();
  o.workFiles = job.files.currentWorkFile;
  // Taken before the raster is read below, since that read moves the position.
  o.sourceAt = FileTell(job.files.sourceHandle);
  if (!job.failed) {
    // After a failure the raster stays empty. Otherwise it is read from wherever the reader left
    // the source handle, which may by then be a work file with the decoded rows instead of in.lbm.
    o.raster.resize(static_cast<size_t>(job.image.height) * job.image.rowBytes);
    FileRead(job.files.sourceHandle, o.raster.data(), static_cast<int32_t>(o.raster.size()));
  }
  return o;
}

}  // namespace

// Packed rows are rounded up to an even number of bytes: 13 pixels at 4 bits need 6.5 bytes and
// get 8, 7 pixels at 8 bits get 8, and 12 pixels at 1 bit get 2.
TEST(ReadLbm, IlbmAndPbmFilesBecomePackedRasters) {
  struct Case {
    const char* type;
    int planes, masking, compression, width, height;
    int rowBytes;
  } cases[] = {
      {"ILBM", 8, 0, 1, 10, 3, 10},  // last two pixels from bits 7 and 6 of byte 1 of each line
      {"ILBM", 4, 0, 0, 12, 4, 6},  {"ILBM", 1, 0, 1, 12, 3, 2}, {"ILBM", 4, 1, 1, 13, 3, 8},  // mask plane
      {"ILBM", 4, 2, 0, 13, 2, 8},  // masking 2: no mask plane in the body
      {"ILBM", 8, 3, 0, 7, 5, 8},   // masking 3 has a mask plane
      {"PBM ", 8, 0, 1, 5, 3, 6},   {"PBM ", 8, 0, 1, 6, 2, 6},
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
    // The streamed text is evaluated only when the assertion fails, so messages[0] is not touched
    // while the list is empty.
    ASSERT_TRUE(o.messages.empty()) << what << ": " << o.messages[0];
    EXPECT_EQ(job.image.width, c.width) << what;
    EXPECT_EQ(job.image.height, c.height) << what;
    EXPECT_EQ(job.image.bitsPerPixel, c.planes) << what;
    EXPECT_EQ(job.image.rowBytes, c.rowBytes) << what;
    EXPECT_EQ(job.image.paletteSource, kPaletteFromFile) << what;
    const Bytes cmap = CmapOf(c.planes);
    // Only the entries present in the CMAP are compared; what follows them is looked at in other
    // tests.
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
  // The FORM header takes 12 bytes, the BMHD chunk 8 + 20, the CMAP chunk 8 + 768 and the BODY
  // header 8, so the source must stand at 824, the first byte of the body.
  EXPECT_EQ(o.sourceAt, 12 + 28 + 8 + 768 + 8);
  EXPECT_EQ(o.raster, body);
}

// The BODY comes before the BMHD and CMAP that explain it, so the reader has to note its place and
// return to it. ANNO, DPPS and CMAP have odd sizes: without skipping their pad bytes, the next
// chunk header would be read one byte early.
TEST(ReadLbm, ChunksInAnyOrderAmongOthersWithTheirPadBytes) {
  ScratchDir dir;
  const Bytes body = PackPlainly(BodyOf(true, 13, 3, 4, false));
  const Bytes odd = {'a', 'b', 'c'};
  Bytes cmap = CmapOf(4);
  cmap.push_back(0x42);  // 49 bytes: odd, with a pad byte after it
  const Bytes file = Form("ILBM",
                          {Chunk("ANNO", odd), Chunk("BODY", body), Chunk("DPPS", Bytes(7, 0xC3)), Chunk("CMAP", cmap),
                           Chunk("CRNG", Bytes(8, 1)), Chunk("BMHD", Bmhd(13, 3, 4, 0, 1))});
  const Outcome o = ReadIff(file);
  ASSERT_TRUE(o.messages.empty()) << o.messages[0];
  EXPECT_EQ(o.raster, RasterOf(true, 13, 3, 4, 8));
  // Byte 48 of the CMAP is the first byte of entry 16, one beyond the 16 colours of 4 planes, and
  // it is kept; entry 17 gets nothing from the file and stays black.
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
    // This is byte 767, the last one kept, and its value is 768 cut to 8 bits, which is 0.
    EXPECT_EQ(job.image.inputPalette[255][2], static_cast<uint8_t>(768));
    EXPECT_EQ(o.raster, RasterOf(false, 6, 2, 8, 6));
  }
  {  // a body that decodes to more than the rows: the excess is not used
    ScratchDir dir;
    Bytes body = BodyOf(true, 9, 2, 1, false);
    Append(body, Bytes(300, 0x5A));
    const Bytes file = Form(
        "ILBM", {Chunk("BMHD", Bmhd(9, 2, 1, 0, 1)), Chunk("CMAP", CmapOf(1)), Chunk("BODY", PackPlainly(body))});
    const Outcome o = ReadIff(file);
    ASSERT_TRUE(o.messages.empty()) << o.messages[0];
    EXPECT_EQ(o.raster, RasterOf(true, 9, 2, 1, 2));
    // The source handle now leads to the decoded data: 9 pixels of one plane take 2 bytes a line,
    // so two rows make 4 bytes and the 300 extra ones are not written.
    EXPECT_EQ(FileLength(job.files.sourceHandle), 4);
  }
  {  // a BMHD whose size field says 0 is still taken as 20 bytes long
    ScratchDir dir;
    // The last argument of Chunk replaces the size field while the 20 data bytes stay. A reader
    // that went by the 0 would look for the next chunk header inside the BMHD.
    Bytes file = Form("ILBM", {Chunk("BMHD", Bmhd(8, 1, 1, 0, 0), 0), Chunk("CMAP", CmapOf(1)),
                               Chunk("BODY", BodyOf(true, 8, 1, 1, false))});
    const Outcome o = ReadIff(file);
    ASSERT_TRUE(o.messages.empty()) << o.messages[0];
    EXPECT_EQ(job.image.width, 8);
  }
}

// The starting point is a readable picture of 6 by 2 pixels in 4 planes, and the cases depart from
// it. Damaged files give the input file error, and depths or colour modes that are not handled
// give the bit depth one.
TEST(ReadLbm, BadFilesAreRefused) {
  const Bytes bmhd = Chunk("BMHD", Bmhd(6, 2, 4, 0, 1));
  const Bytes cmap = Chunk("CMAP", CmapOf(4));
  const Bytes packed = PackPlainly(BodyOf(true, 6, 2, 4, false));
  const Bytes body = Chunk("BODY", packed);
  Bytes truncated = Form("ILBM", {bmhd, cmap, body});
  // Three bytes, because an odd chunk ends in a pad byte whose loss alone would leave the body
  // whole.
  truncated.resize(truncated.size() - 3);  // the file ends inside the body
  Bytes headerOnly = Form("ILBM", {bmhd});
  // The FORM header, the chunk header and 10 of the 20 BMHD bytes remain.
  headerOnly.resize(12 + 8 + 10);  // ends inside the BMHD
  const Bytes shortBody(packed.begin(), packed.begin() + packed.size() / 2);
  // The numbers sit at limits of the arithmetic. A chunk size of 0xFFFFFFF0 is -16 as a signed
  // 32-bit value and would step backwards, and 2^31 - 1 overflows once a file position is added. A
  // width of 32767 at 8 bits rounds up to 32768 bytes a row, one more than a signed 16-bit field
  // holds. The stored PBM needs 6 * 3 = 18 bytes and has 12; the stored ILBM needs 2 * 4 * 2 = 16
  // and has 10.
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"not a FORM", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, "Error in Input File"},
      {"another form type", Form("ACBM", {bmhd, cmap, body}), "Error in Input File"},
      {"shorter than a FORM header", Bytes{'F', 'O', 'R', 'M', 0}, "Error in Input File"},
      {"compression 2 (vertical runs)", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 4, 0, 2)), cmap, body}),
       "Error in Input File"},
      {"an index beyond the CMAP", Form("ILBM", {bmhd, Chunk("CMAP", Bytes(3 * 9, 1)), body}), "Error in Input File"},
      {"a palette changed line by line", Form("ILBM", {bmhd, cmap, Chunk("PCHG", Bytes(20, 0)), body}),
       "Unsupported Input Bit Depth"},
      {"SHAM colours", Form("ILBM", {bmhd, Chunk("SHAM", Bytes(34, 0)), cmap, body}), "Unsupported Input Bit Depth"},
      {"hold-and-modify of 4 planes", Form("ILBM", {bmhd, Chunk("CAMG", {0, 0, 8, 0}), cmap, body}),
       "Unsupported Input Bit Depth"},
      {"a PBM of 5 planes", Form("PBM ", {Chunk("BMHD", Bmhd(6, 2, 5, 0, 0)), cmap, body}),
       "Unsupported Input Bit Depth"},
      {"24 planes, the body of 4", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 24, 0, 1)), body}), "Error in Input File"},
      {"no BODY", Form("ILBM", {bmhd, cmap}), "Error in Input File"},
      {"ends inside the BMHD", headerOnly, "Error in Input File"},
      {"a chunk reaching past the end", Form("ILBM", {bmhd, Chunk("ANNO", Bytes(4, 1), 0xFFFFFFF0u), cmap, body}),
       "Error in Input File"},
      {"a chunk size of 2^31 - 1", Form("ILBM", {bmhd, Chunk("ANNO", Bytes(4, 1), 0x7FFFFFFFu), cmap, body}),
       "Error in Input File"},
      {"width 0", Form("ILBM", {Chunk("BMHD", Bmhd(0, 2, 4, 0, 1)), cmap, body}), "Error in Input File"},
      {"height -1", Form("ILBM", {Chunk("BMHD", Bmhd(6, 0xFFFF, 4, 0, 1)), cmap, body}), "Error in Input File"},
      {"32 planes", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 32, 0, 1)), cmap, body}), "Unsupported Input Bit Depth"},
      {"16 planes", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 16, 0, 0)), cmap, body}), "Unsupported Input Bit Depth"},
      {"64 planes", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 64, 0, 0)), cmap, body}), "Unsupported Input Bit Depth"},
      {"0 planes", Form("ILBM", {Chunk("BMHD", Bmhd(6, 2, 0, 0, 0)), cmap, body}), "Unsupported Input Bit Depth"},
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
    // The whole list is compared, so a second message for the same fault fails the test too.
    EXPECT_EQ(o.messages, std::vector<std::string>{c.message}) << c.what;
  }
}

// Every plane count from 1 to 8, with and without mask, CMAP or none (a rounded grey ramp):
// the raster holds the same indexes at 1, 4 or 8 bits.
TEST(ReadLbm, EveryPlaneCountKeepsItsIndexes) {
  for (int planes = 1; planes <= 8; ++planes)
    for (int variant = 0; variant < 4; ++variant) {
      ScratchDir dir;
      // Bit 0 of the variant adds the mask plane and bit 1 the CMAP, which gives the four
      // combinations.
      const bool mask = variant & 1, withCmap = variant & 2;
      const int width = 21, height = 3;
      // Two and three planes are widened to 4 bits, five to seven to 8. The image reports that
      // width in bitsPerPixel and keeps the file's own plane count in storedBits.
      const int held = planes == 1 ? 1 : planes <= 4 ? 4 : 8;
      std::vector<Bytes> chunks = {Chunk("BMHD", Bmhd(width, height, planes, mask ? 1 : 0, 1))};
      if (withCmap) chunks.push_back(Chunk("CMAP", CmapOf(planes)));
      chunks.push_back(Chunk("BODY", PackPlainly(BodyOf(true, width, height, planes, mask))));
      const Outcome o = ReadIff(Form("ILBM", chunks));
      const std::string what = std::to_string(planes) + " planes, variant " + std::to_string(variant);
      ASSERT_TRUE(o.messages.empty()) << what << ": " << o.messages[0];
      EXPECT_EQ(job.image.bitsPerPixel, held) << what;
      EXPECT_EQ(job.image.storedBits, planes) << what;
      // Taken from the reader, so this test checks the indexes and the depth but not the length of
      // the rows.
      const int rowBytes = job.image.rowBytes;
      Bytes expected;
      for (int y = 0; y < height; ++y) Append(expected, PackedRow(TestRow(width, y, planes), held, rowBytes));
      EXPECT_EQ(o.raster, expected) << what;
      const int n = 1 << planes;
      for (int i = 0; i < n; ++i) {
        // Adding half the divisor rounds to nearest: for 3 planes, entry 2 is (1020 + 7) / 14 =
        // 73, where plain division of 510 by 7 would give 72.
        const int grey = (i * 255 * 2 + (n - 1)) / (2 * (n - 1));  // rounded
        const int want = withCmap ? CmapOf(planes)[3 * i] : grey;
        EXPECT_EQ(job.image.inputPalette[i][0], want) << what << " entry " << i;
      }
      // With 8 planes the palette is full and there is no entry after the last one to look at.
      if (n < 256) {
        EXPECT_EQ(job.image.inputPalette[n][0], 0) << what;  // padded black
      }
    }
}

// Extra-Half-Brite: a 32-entry CMAP gives indexes 32 to 63 its colours halved, a 64-entry
// one its own upper half.
TEST(ReadLbm, ExtraHalfBriteTakesHalvesOrTheStoredUpperHalf) {
  for (int entries : {32, 64}) {
    ScratchDir dir;
    Bytes cmap(3 * entries);
    for (size_t i = 0; i < cmap.size(); ++i) cmap[i] = static_cast<uint8_t>(i * 7 + 3);
    // The CAMG that sets the mode is the last chunk, so the upper half of the palette can be
    // settled only after the whole file has been walked.
    const Bytes file = Form("ILBM", {Chunk("BMHD", Bmhd(19, 2, 6, 0, 1)), Chunk("CMAP", cmap),
                                     Chunk("BODY", PackPlainly(BodyOf(true, 19, 2, 6, false))),
                                     Chunk("CAMG", {0, 0, 0x40, 0x80})});  // after the BODY
    const Outcome o = ReadIff(file);
    ASSERT_TRUE(o.messages.empty()) << entries << ": " << o.messages[0];
    // The shift applies only to the 32-entry case. There index 33 takes its red from entry 1, 24
    // halved to 12; with 64 entries it is the stored byte 99, which is 184.
    for (int i = 32; i < 64; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(job.image.inputPalette[i][c], entries == 64 ? cmap[3 * i + c] : cmap[3 * (i - 32) + c] >> 1)
            << entries << " entries, index " << i;
  }
}

// Hold-and-modify of 5, 6 and 8 planes, and deep pictures of 24 and 48 planes, become
// 24-bit rows, worked out here pixel by pixel from the rules.
TEST(ReadLbm, HoldAndModifyAndDeepPicturesBecome24BitRows) {
  const int width = 23, height = 3;
  for (int planes : {5, 6, 8, 24, 48}) {
    ScratchDir dir;
    const bool ham = planes <= 8;
    // The top two bits of a hold-and-modify value are the control and the other b bits the data,
    // so the CMAP has 2^b entries: 8, 16 or 64 for 5, 6 or 8 planes.
    const int b = planes - 2;
    Bytes cmap(3 << (ham ? b : 0));
    for (size_t i = 0; i < cmap.size(); ++i) cmap[i] = static_cast<uint8_t>(i * 41 + 5);
    Bytes body, expected;
    for (int y = 0; y < height; ++y) {
      if (ham) {
        std::vector<uint8_t> values(width);
        // Each row starts again from black, not from the end of the row above or from CMAP entry
        // 0. With 6 planes row 2 begins with the value 22, control 1 and data 6, so its first
        // pixel is 0, 0, 96.
        uint8_t colour[3] = {0, 0, 0};
        for (int x = 0; x < width; ++x) {
          values[x] = static_cast<uint8_t>((x * 37 + y * 11 + x * x) % (1 << planes));
          const int c = values[x] >> b, d = values[x] & ((1 << b) - 1);
          if (c == 0) {
            for (int k = 0; k < 3; ++k) colour[k] = cmap[3 * d + k];
          } else {
            // Control 1 changes blue, 2 red and 3 green; the other two components are held from
            // the pixel to the left.
            uint8_t& v = colour[c == 1 ? 2 : c == 2 ? 0 : 1];
            // The data replaces the high bits and the low bits of the old component remain: with 4
            // data bits, 6 put into 0x2E gives 0x6E.
            v = static_cast<uint8_t>(d << (8 - b) | (v & ((1 << (8 - b)) - 1)));
          }
          Append(expected, Bytes(colour, colour + 3));
        }
        for (int j = 0; j < planes; ++j) Append(body, PlaneOf(values, j));
      } else {
        const int per = planes / 3;
        std::vector<std::vector<uint32_t>> samples(3, std::vector<uint32_t>(width));
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) {
            samples[c][x] = static_cast<uint32_t>((x * 9157 + y * 131 + c * 40503) % (1u << per));
            // Only the top 8 bits of a sample survive: with 48 planes 9157 becomes 35, while with
            // 24 planes the sample has 8 bits and nothing is shifted out.
            expected.push_back(static_cast<uint8_t>(samples[c][x] >> (per - 8)));
          }
        // Deep rows store all the planes of red, then green, then blue, each from its lowest bit
        // up.
        for (int c = 0; c < 3; ++c)
          for (int j = 0; j < per; ++j) {
            // A 16-bit sample does not fit the byte a pixel that PlaneOf takes, so each bit is put
            // in a row of its own and packed as plane 0.
            std::vector<uint8_t> bits(width);
            for (int x = 0; x < width; ++x) bits[x] = static_cast<uint8_t>(samples[c][x] >> j & 1);
            Append(body, PlaneOf(bits, 0));
          }
      }
    }
    std::vector<Bytes> chunks = {Chunk("BMHD", Bmhd(width, height, planes, 0, 1))};
    if (ham) {
      chunks.push_back(Chunk("CAMG", {0, 0, 0x08, 0x00}));
      chunks.push_back(Chunk("CMAP", cmap));
    }
    chunks.push_back(Chunk("BODY", PackPlainly(body)));
    const Outcome o = ReadIff(Form("ILBM", chunks));
    ASSERT_TRUE(o.messages.empty()) << planes << ": " << o.messages[0];
    EXPECT_EQ(job.image.bitsPerPixel, 24) << planes;
    // That is 69 bytes, an odd number: 24-bit rows are not rounded up to even as the indexed ones
    // are.
    EXPECT_EQ(job.image.rowBytes, 3 * width) << planes;
    EXPECT_EQ(o.raster, expected) << planes << " planes";
  }
}

// RGB8: records of red, green, blue and a count, whose runs cross the ends of rows.
TEST(ReadLbm, ColourRecordsRunAcrossRows) {
  const int width = 5, height = 3;
  Bytes body, expected;
  int pixels = 0;
  for (int k = 0; pixels < width * height; ++k) {
    // The counts come out as 1, 4, 7 and 3, exactly the 15 pixels of the picture. The run of 7
    // covers pixels 5 to 11 and so crosses from the second row into the third.
    const int count = 1 + k * 3 % 7;  // 1 to 7 pixels a record
    const Bytes rgb = {static_cast<uint8_t>(k * 40), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(k * 9 + 1)};
    Append(body, rgb);
    body.push_back(static_cast<uint8_t>(0x80 | count));  // the genlock bit is dropped
    for (int n = 0; n < count && pixels < width * height; ++n, ++pixels) Append(expected, rgb);
  }
  const Bytes bmhd = Chunk("BMHD", Bmhd(width, height, 25, 0, 4));
  {
    ScratchDir dir;
    const Outcome o = ReadIff(Form("RGB8", {bmhd, Chunk("BODY", body)}));
    ASSERT_TRUE(o.messages.empty()) << o.messages[0];
    EXPECT_EQ(job.image.bitsPerPixel, 24);
    EXPECT_EQ(o.raster, expected);
  }
  Bytes zeroCount = body;
  // Records are 4 bytes long, so byte 7 is the count of the second one; the genlock bit stays set,
  // and the count must be seen as 0 all the same.
  zeroCount[7] = 0x80;
  // The early end drops the last record, which leaves 12 of the 15 pixels. Compression 1 is
  // refused although the body is unchanged, because these records go with compression 4.
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"a body that ends early", Form("RGB8", {bmhd, Chunk("BODY", Bytes(body.begin(), body.end() - 4))}),
       "Error in Input File"},
      {"a count of 0", Form("RGB8", {bmhd, Chunk("BODY", zeroCount)}), "Error in Input File"},
      {"compression 1", Form("RGB8", {Chunk("BMHD", Bmhd(width, height, 25, 0, 1)), Chunk("BODY", body)}),
       "Unsupported Input Bit Depth"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    EXPECT_EQ(ReadIff(c.file).messages, std::vector<std::string>{c.message}) << c.what;
  }
}
