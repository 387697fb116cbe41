/*
 * Builds small TGA files in memory, reads them with the header step and then the image step, and
 * compares raster, palette and recorded messages with bytes worked out by hand. The writer is
 * tested the other way round: a raster goes in and the bytes of the file are compared, and a last
 * test reads written files back. Both reading steps work on the global job and share one tgaFacts,
 * so the header step has to run first, and on the same file. A step that refuses its input shows
 * it in job.failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_test.h"
#include "formats/tga.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// What the header step leaves the image step, as a run keeps it.
TgaFacts tgaFacts;

// The defaults describe a 3 by 2 picture in 24-bit true colour with a 3-byte identification field
// and no colour map, so a test sets only what differs. Nothing ties the fields together: mapLength
// can promise entries that map does not hold, and some refusal cases depend on that.
struct TgaFile {
  int idLength = 3;
  int mapType = 0;
  int imageType = 2;
  int mapLength = 0;
  int mapEntryBits = 0;
  int width = 3;
  int height = 2;
  int depth = 24;
  int descriptor = 0;
  Bytes map;
  Bytes pixels;  // rows as stored
};

// Lays out the 18-byte header, the identification bytes, the map and the pixels, in that order.
// Header bytes not set here stay zero, among them the first colour map index at bytes 3 and 4; a
// test that needs another index patches the result.
Bytes Build(const TgaFile& t) {
  Bytes b(18, 0);
  b[0] = static_cast<uint8_t>(t.idLength);
  b[1] = static_cast<uint8_t>(t.mapType);
  b[2] = static_cast<uint8_t>(t.imageType);
  PutLe16At(b, 5, t.mapLength);
  b[7] = static_cast<uint8_t>(t.mapEntryBits);
  PutLe16At(b, 12, t.width);
  PutLe16At(b, 14, t.height);
  b[16] = static_cast<uint8_t>(t.depth);
  b[17] = static_cast<uint8_t>(t.descriptor);
  // With the default of 3 bytes the map or the pixels start at offset 21. The filler is not zero,
  // so a reader that does not skip the field takes 0xAA for data and the comparison fails.
  for (int i = 0; i < t.idLength; ++i) b.push_back(0xAA);
  b.insert(b.end(), t.map.begin(), t.map.end());
  b.insert(b.end(), t.pixels.begin(), t.pixels.end());
  return b;
}

// Run-length data come through the process's buffered reader, as in a run.
void OpenSource(const Bytes& file) {
  EXPECT_TRUE(AllocateIoBuffers());
  OpenSourceFile(file, "in.tga");
}

Bytes Raster() { return SourceRasterBytes(); }

// Two stored rows of three true-colour pixels; the bottom row is stored first unless the
// descriptor says top-left.
TgaFile TrueColour(int depth, int descriptor) {
  TgaFile t;
  t.depth = depth;
  t.descriptor = descriptor;
  // The descriptor does not change the stored bytes, only where the reader must put them. Pixels
  // are stored blue, green, red, so 3, 2, 1 must come out as 1, 2, 3. Components 1 to 9 belong to
  // the row stored first, 11 to 19 to the second. The fourth bytes of the 32-bit pixels must not
  // reach the raster.
  if (depth == 24)
    t.pixels = {3, 2, 1, 6, 5, 4, 9, 8, 7, 13, 12, 11, 16, 15, 14, 19, 18, 17};
  else if (depth == 32)
    t.pixels = {3, 2, 1, 0xFF, 6, 5, 4, 0xFF, 9, 8, 7, 0, 13, 12, 11, 1, 16, 15, 14, 2, 19, 18, 17, 3};
  else  // 16 and 15: red 1..6 in the top five bits of the words, green 2, blue 3
    for (int i = 0; i < 6; ++i) {
      // For i = 0 the word is 0x0400 | 0x0040 | 3 | 0x8000 = 0x8443, stored as 0x43, 0x84 and
      // expected back as 8, 16, 24. Only this pixel has the top bit set, so a reader that let the
      // bit into red would give a wrong first component.
      const int w = (i + 1) << 10 | 2 << 5 | 3 | (i == 0 ? 0x8000 : 0);
      t.pixels.push_back(static_cast<uint8_t>(w));
      t.pixels.push_back(static_cast<uint8_t>(w >> 8));
    }
  return t;
}

}  // namespace

TEST(ExpandTga16Row, FiveBitComponentsTimesEight) {
  // The four words fill the first 8 bytes and the result needs all 12, so the buffer must have
  // room for three bytes per pixel. Writing straight over it from the front would destroy the
  // second word before it is read. 0x7FFF gives 31 * 8 = 248 three times, and 0x83E0 gives green
  // alone, its top bit ignored.
  Bytes row = {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C, 0xE0, 0x83, 0, 0, 0, 0};
  ExpandTga16Row(row.data(), 4);
  EXPECT_EQ(row, (Bytes{248, 248, 248, 0, 0, 248, 248, 0, 0, 0, 248, 0}));
}

TEST(ReadTga, TrueColourBecomesTopRowFirstRedGreenBlue) {
  struct Case {
    int depth, descriptor;
    Bytes raster;
  } cases[] = {
      {24, 0x00, {11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {24, 0x20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {32, 0x08, {11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {32, 0x28, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {16, 0x00, {32, 16, 24, 40, 16, 24, 48, 16, 24, 8, 16, 24, 16, 16, 24, 24, 16, 24}},
      {15, 0x20, {8, 16, 24, 16, 16, 24, 24, 16, 24, 32, 16, 24, 40, 16, 24, 48, 16, 24}},
  };
  // Bit 0x20 of the descriptor means that the top row is stored first. Without it the row stored
  // second, with 11 to 19, must lead the raster. The 0x08 of the 32-bit cases only counts alpha
  // bits and must not affect the order.
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    OpenSource(Build(TrueColour(c.depth, c.descriptor)));
    ReadTgaHeader(tgaFacts);
    ASSERT_FALSE(job.failed) << c.depth;
    EXPECT_EQ(job.image.width, 3);
    EXPECT_EQ(job.image.height, 2);
    ReadTgaImage(tgaFacts);
    ASSERT_FALSE(job.failed) << c.depth << " " << recorder.messages()[0];
    EXPECT_EQ(job.image.bitsPerPixel, 24);
    // Three pixels of three bytes, without padding at the row end.
    EXPECT_EQ(job.image.rowBytes, 9);
    EXPECT_EQ(job.files.currentWorkFile, 1);
    EXPECT_EQ(Raster(), c.raster) << c.depth << " bits, descriptor " << c.descriptor;
  }
}

TEST(ReadTga, ColourMapsOfEveryEntrySize) {
  struct Case {
    int entryBits;
    Bytes map;  // two entries
    Bytes entry0, entry1;
  } cases[] = {
      {24, {10, 20, 30, 40, 50, 60}, {30, 20, 10}, {60, 50, 40}},
      {16, {0x1F, 0x7C, 0xE1, 0x83}, {248, 0, 248}, {0, 248, 8}},
      {15, {0xFF, 0x7F, 0x00, 0x00}, {248, 248, 248}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    TgaFile t;
    t.mapType = 1;
    t.imageType = 1;
    t.mapLength = 2;
    t.mapEntryBits = c.entryBits;
    t.map = c.map;
    t.depth = 8;
    t.pixels = {0, 1, 1, 1, 0, 0};
    OpenSource(Build(t));
    ReadTgaHeader(tgaFacts);
    ASSERT_FALSE(job.failed) << c.entryBits;
    EXPECT_EQ(job.image.paletteSource, kPaletteFromFile);
    EXPECT_EQ(Bytes(job.image.inputPalette[0], job.image.inputPalette[0] + 3), c.entry0) << c.entryBits;
    EXPECT_EQ(Bytes(job.image.inputPalette[1], job.image.inputPalette[1] + 3), c.entry1) << c.entryBits;
    // The map has two entries, so the third must still be zero.
    EXPECT_EQ(job.image.inputPalette[2][0], 0);
    ReadTgaImage(tgaFacts);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(job.image.bitsPerPixel, 8);
    // Indices pass through unchanged; only the rows swap, because descriptor 0 stores the bottom
    // row first.
    EXPECT_EQ(Raster(), (Bytes{1, 0, 0, 0, 1, 1}));
  }
}

TEST(ReadTga, AColourMapStartingPastZeroFillsFromItsFirstIndex) {
  ScratchDir dir;
  TgaFile t;
  t.mapType = 1;
  t.imageType = 1;
  t.mapLength = 2;
  t.mapEntryBits = 24;
  t.map = {10, 20, 30, 40, 50, 60};
  t.depth = 8;
  t.pixels = {39, 40, 40, 40, 39, 39};
  Bytes file = Build(t);
  // This is the low byte of the first index. The two entries must land at 39 and 40, the values
  // the pixels use, and leave entry 0 untouched.
  file[3] = 39;  // first colour map entry
  OpenSource(file);
  ReadTgaHeader(tgaFacts);
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(Bytes(job.image.inputPalette[39], job.image.inputPalette[39] + 3), (Bytes{30, 20, 10}));
  EXPECT_EQ(Bytes(job.image.inputPalette[40], job.image.inputPalette[40] + 3), (Bytes{60, 50, 40}));
  EXPECT_EQ(job.image.inputPalette[0][0], 0);
  MessageRecorder recorder;
  file[3] = 255;  // entries 255 and 256: the second is past the palette, read and dropped
  OpenSource(file);
  ReadTgaHeader(tgaFacts);
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_EQ(Bytes(job.image.inputPalette[255], job.image.inputPalette[255] + 3), (Bytes{30, 20, 10}));
  // The header, identification field and map take 18 + 3 + 6 = 27 bytes. The dropped entry must
  // still be consumed, or the image step would take its three bytes for pixels.
  EXPECT_EQ(FileTell(job.files.sourceHandle), static_cast<int32_t>(file.size() - t.pixels.size()));  // after the map
}

TEST(ReadTga, GreyImagesGetTheRampAndTheRightWayUp) {
  for (int descriptor : {0, 0x20}) {
    ScratchDir dir;
    TgaFile t;
    t.imageType = 3;
    t.depth = 8;
    t.width = 2;
    t.height = 3;
    // Three rows of two pixels: when the order is reversed the middle row, 3 and 4, keeps its
    // place while the outer rows change over.
    t.pixels = {1, 2, 3, 4, 5, 6};
    t.descriptor = descriptor;
    OpenSource(Build(t));
    ReadTgaHeader(tgaFacts);
    EXPECT_EQ(job.image.paletteSource, kPaletteGrayRamp);
    ReadTgaImage(tgaFacts);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(Raster(), descriptor ? (Bytes{1, 2, 3, 4, 5, 6}) : (Bytes{5, 6, 3, 4, 1, 2}));
  }
}

// Run-length packets run on across rows; the origin bits then place the rows and mirror
// right-to-left ones. The same two rows of three pixels, stored every way.
TEST(ReadTga, RunLengthAndEveryOriginGiveTheSamePicture) {
  // The top row is not symmetrical, so a missing or doubled mirroring shows in it. The bottom row
  // is uniform, so that one repeat packet can hold it.
  const Bytes top = {1, 2, 3, 1, 2, 3, 7, 8, 9};  // red, green, blue as read
  const Bytes bottom = {4, 5, 6, 4, 5, 6, 4, 5, 6};
  // Turns a row of the expected raster into its stored form: blue, green, red, and last pixel
  // first when reversed. The top row becomes 3, 2, 1, 3, 2, 1, 9, 8, 7, or 9, 8, 7, 3, 2, 1, 3, 2,
  // 1 when mirrored.
  auto bgr = [](const Bytes& rgb, bool reversed) {
    Bytes out;
    for (int i = 0; i < 3; ++i) {
      const int p = reversed ? 2 - i : i;
      out.insert(out.end(), {rgb[3 * p + 2], rgb[3 * p + 1], rgb[3 * p]});
    }
    return out;
  };
  for (int descriptor : {0x00, 0x10, 0x20, 0x30}) {
    for (bool rle : {false, true}) {
      SCOPED_TRACE(testing::Message() << "descriptor " << descriptor << (rle ? " run-length" : " stored"));
      ScratchDir dir;
      MessageRecorder recorder;
      const bool topFirst = descriptor & 0x20, reversed = descriptor & 0x10;
      Bytes stored = bgr(topFirst ? top : bottom, reversed);
      const Bytes second = bgr(topFirst ? bottom : top, reversed);
      stored.insert(stored.end(), second.begin(), second.end());
      TgaFile t = TrueColour(24, descriptor);
      t.pixels = stored;
      if (rle) {
        // One repeat packet over the row end (the last pixel of row 1, all of row 2 when it
        // is the uniform one) or a literal packet for all six, whichever the rows allow.
        t.imageType = 10;
        // A literal packet of 5 + 1 = 6 pixels. With three pixels to a row it runs across the row
        // end.
        t.pixels = {0x05};
        t.pixels.insert(t.pixels.end(), stored.begin(), stored.end());
        if (!topFirst) {
          // bottom row uniform: one packet of 3 repeats, then literals for the top row.
          t.pixels = {0x82, stored[0], stored[1], stored[2], 0x02};
          // The 0x82 is a repeat packet of 2 + 1 = 3 pixels, the whole bottom row, and 0x02 starts
          // a literal packet of three. The second stored row begins at byte 9, after three pixels
          // of three bytes.
          t.pixels.insert(t.pixels.end(), stored.begin() + 9, stored.end());
        }
      }
      OpenSource(Build(t));
      ReadTgaHeader(tgaFacts);
      ReadTgaImage(tgaFacts);
      ASSERT_FALSE(job.failed);
      // The same for all eight combinations, because storage order and packing must leave no trace
      // in the raster.
      Bytes expected = top;
      expected.insert(expected.end(), bottom.begin(), bottom.end());
      EXPECT_EQ(Raster(), expected);
    }
  }
}

TEST(ReadTga, GreyWithAlphaIsReadAsGreyAndThirtyTwoBitMapsDropAlpha) {
  ScratchDir dir;
  MessageRecorder recorder;
  TgaFile grey;
  grey.imageType = 11;
  grey.depth = 16;
  grey.descriptor = 0x20;
  // 0x85 repeats one two-byte pixel 5 + 1 = 6 times. The result has one byte per pixel, so none of
  // the 255s may appear.
  grey.pixels = {0x85, 77, 0xFF};  // six pixels of grey 77, alpha 255
  OpenSource(Build(grey));
  ReadTgaHeader(tgaFacts);
  ReadTgaImage(tgaFacts);
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(job.image.bitsPerPixel, 8);
  EXPECT_EQ(Raster(), Bytes(6, 77));

  TgaFile mapped;
  mapped.imageType = 1;
  mapped.mapType = 1;
  mapped.mapLength = 2;
  mapped.mapEntryBits = 32;
  mapped.depth = 8;
  // Entries are four bytes apart. A reader stepping by three would build entry 1 from 0, 40, 50
  // instead of 40, 50, 60.
  mapped.map = {10, 20, 30, 0, 40, 50, 60, 0x80};
  mapped.pixels = {0, 1, 1, 0, 0, 1};
  OpenSource(Build(mapped));
  ReadTgaHeader(tgaFacts);
  ASSERT_FALSE(job.failed);
  EXPECT_EQ(Bytes(job.image.inputPalette[1], job.image.inputPalette[1] + 3), (Bytes{60, 50, 40}));
}

TEST(ReadTga, RefusalsAndTheirMessages) {
  struct Case {
    const char* what;
    TgaFile file;
    // Bytes taken off the end of the built file, for data that stop too early.
    size_t cut;
    bool headerPasses;  // the message comes from the image reader
    const char* message;
  } cases[] = {
      {"run-length packet past the picture",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.imageType = 10;
         // 0x86 asks for 7 pixels where the picture has 6.
         t.pixels = {0x86, 1, 2, 3};
         return t;
       }(),
       0, true, "Error in Input File"},
      {"run-length data cut",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.imageType = 10;
         // 0x84 supplies 5 of the 6 pixels, and then the file ends.
         t.pixels = {0x84, 1, 2, 3};
         return t;
       }(),
       0, true, "Error in Input File"},
      {"run-length grey of 4 bits",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.imageType = 11;
         t.depth = 4;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"grey of 32 bits",
       [] {
         TgaFile t = TrueColour(32, 0);
         t.imageType = 3;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"unnamed type 0",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.imageType = 0;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"unnamed type 32",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.imageType = 32;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"colour map type 2",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.mapType = 2;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"257 map entries",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.mapType = 1;
         t.mapLength = 257;
         t.mapEntryBits = 24;
         // All 257 * 3 = 771 bytes are present, so the entry count is the only thing wrong with
         // the map. The image is true colour and does not need the map, yet the header step must
         // refuse it.
         t.map = Bytes(771, 1);
         return t;
       }(),
       0, false, "Error in Input File"},
      {"8-bit map entries",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.mapType = 1;
         t.mapLength = 1;
         t.mapEntryBits = 8;
         t.map = Bytes(1, 1);
         return t;
       }(),
       0, false, "Error in Input File"},
      {"colour-mapped without a map",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.imageType = 1;
         t.depth = 8;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"true colour of 8 bits",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.depth = 8;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"width 0",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.width = 0;
         return t;
       }(),
       0, false, "Error in Input File"},
      {"raster short by a byte", TrueColour(24, 0), 1, true, "Error in Input File"},
      {"map cut off",
       [] {
         TgaFile t = TrueColour(24, 0);
         t.mapType = 1;
         t.mapLength = 200;
         t.mapEntryBits = 24;
         // The header promises 200 * 3 = 600 map bytes, but the file ends right after the
         // identification field.
         t.pixels.clear();
         return t;
       }(),
       0, false, "Error in Input File"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    Bytes file = Build(c.file);
    file.resize(file.size() - c.cut);
    OpenSource(file);
    ReadTgaHeader(tgaFacts);
    EXPECT_EQ(!job.failed, c.headerPasses) << c.what;
    if (!job.failed) ReadTgaImage(tgaFacts);
    // The whole list is compared, so a refusal reported twice fails as well as one not reported.
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{c.message}) << c.what;
  }
}

namespace {

Bytes WriteTgaOf(int bits, int width, int height, const Bytes& raster, int rowBytes) {
  return WriteThroughCodec(FormatTga, "OUT.TGA", bits, width, height, raster, rowBytes);
}

}  // namespace

TEST(WriteTga, EightBitsColourMappedBottomRowFirst) {
  ScratchDir dir;
  // Rows of 3 pixels with one padding byte in the raster.
  Bytes file = WriteTgaOf(8, 3, 2, {1, 2, 3, 99, 4, 5, 6, 99}, 4);
  ASSERT_FALSE(job.failed);
  // The header, 256 palette entries of three bytes, and six pixels: the padding byte of each
  // raster row must not be written.
  ASSERT_EQ(file.size(), 18u + 768 + 6);
  // Bytes 5 and 6 hold the map length 256, low byte first, as 0, 1.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), (Bytes{0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0}));
  EXPECT_EQ(Bytes(file.begin() + 18 + 3 * 10, file.begin() + 18 + 3 * 11), (Bytes{5, 245, 10}));  // blue, green, red
  EXPECT_EQ(Bytes(file.end() - 6, file.end()), (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(WriteTga, TwentyFourBitsTrueColourBlueGreenRed) {
  ScratchDir dir;
  // Each row is 2 * 3 = 6 bytes and one padding byte, so the second row starts at byte 7 of the
  // raster.
  Bytes file = WriteTgaOf(24, 2, 2, {1, 2, 3, 4, 5, 6, 0, 11, 12, 13, 14, 15, 16, 0}, 7);
  ASSERT_FALSE(job.failed);
  ASSERT_EQ(file.size(), 18u + 12);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), (Bytes{0, 0, 2, 0, 0, 0, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0}));
  EXPECT_EQ(Bytes(file.begin() + 18, file.end()), (Bytes{13, 12, 11, 16, 15, 14, 3, 2, 1, 6, 5, 4}));
}

TEST(WriteTga, WrittenFilesReadBackToTheSamePixelsAndPalette) {
  for (int bits : {8, 24}) {
    ScratchDir dir;
    const int width = 5, height = 4, rowBytes = width * bits / 8;
    Bytes raster(height * rowBytes);
    // The factor 29 is odd, so the values repeat only after 256 bytes. Within the 20 or 60 bytes
    // used here no two are equal, and any misplaced byte shows.
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 29 + 3);
    WriteTgaOf(bits, width, height, raster, rowBytes);
    // The job is reset between writing and reading, so that the reader has to find size, depth and
    // palette in the file.
    ResetJob();
    job.files.sourceHandle = FileOpen("OUT.TGA", kOpenReadOnly);
    ReadTgaHeader(tgaFacts);
    ReadTgaImage(tgaFacts);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(job.image.bitsPerPixel, bits);
    EXPECT_EQ(Raster(), raster) << bits;
    if (bits == 8) {
      EXPECT_EQ(job.image.inputPalette[77][1], 255 - 77);
    }
  }
}
