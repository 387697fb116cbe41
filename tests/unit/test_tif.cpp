/*
 * Checks the TIF reader and writer byte by byte. For reading, a small file is assembled in memory
 * from a tag list and pixels and opened as the job's source; ReadTifHeader then fills the global
 * job and tifFacts, and ReadTifImage uses them to make the raster, so the header step has to come
 * first and must not have failed. For writing, a raster goes through the codec and the resulting
 * file is taken apart entry by entry. The job is global state, so a case sets up its own
 * ScratchDir before it touches the job, and refusals are seen through job.failed and the recorded
 * messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec_test.h"
#include "core/pipeline.h"
#include "formats/codecs.h"
#include "formats/tif.h"
#include "io/work_files.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// What the header step leaves the image step, as a run keeps it.
TifFacts tifFacts;

// TIFF field type codes: a SHORT takes 2 bytes and a LONG takes 4. Build treats whatever is not
// kShort as 4 bytes wide.
const uint16_t kShort = 3, kLong = 4;

// One directory entry before it is laid out. The entry's count field is the number of values, so
// {258, kShort, {8, 8, 8}} becomes an entry with count 3.
struct Tag {
  uint16_t tag, type;
  std::vector<uint32_t> values;
};

// Writes the low size bytes of v in the chosen byte order: 0x0102 in 2 bytes becomes 01 02 when
// big and 02 01 otherwise. It does not grow b, so the caller must have resized it to hold at +
// size bytes.
void Put(Bytes& b, size_t at, uint32_t v, int size, bool big) {
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (big ? size - 1 - i : i)));
}

// Header, then the pixels from offset 8, then out-of-line values, then the directory.
Bytes Build(bool big, const std::vector<Tag>& tags, const Bytes& pixels) {
  Bytes b;
  b.reserve(8 + pixels.size() + 4096);
  b.resize(8, 0);
  b[0] = b[1] = big ? 'M' : 'I';
  // The byte-order mark is followed by the number 42, itself written in that byte order.
  Put(b, 2, 42, 2, big);
  b.insert(b.end(), pixels.begin(), pixels.end());
  // Offsets of the out-of-line values, filled only for tags that need them. The values are laid
  // out before the directory so that these offsets are known when the entries are written.
  std::vector<uint32_t> where(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const int size = tags[i].type == kShort ? 2 : 4;
    // Values that fit in 4 bytes are stored in the entry itself: two SHORTs stay inline, while two
    // LONGs or three SHORTs go out of line.
    if (tags[i].values.size() * size <= 4) continue;
    where[i] = static_cast<uint32_t>(b.size());
    for (uint32_t v : tags[i].values) {
      b.resize(b.size() + size);
      Put(b, b.size() - size, v, size, big);
    }
  }
  // TIFF wants the directory on an even offset. For RgbTags with kRgbPixels, 8 + 18 + 6 bytes of
  // BitsPerSample give 32, and no padding is needed.
  if (b.size() % 2) b.push_back(0);
  Put(b, 4, static_cast<uint32_t>(b.size()), 4, big);
  size_t at = b.size();
  // A 2-byte entry count, 12 bytes per entry and a 4-byte link to the next directory. Filling with
  // zeros makes that link say there is none and clears the unused bytes of short inline values.
  b.resize(at + 2 + 12 * tags.size() + 4, 0);
  Put(b, at, static_cast<uint32_t>(tags.size()), 2, big);
  // Entries keep the order of the list. Because With appends a new tag, tag 278 added to RgbTags
  // comes after 284, so the reader also meets directories that are not in ascending order.
  for (size_t i = 0; i < tags.size(); ++i) {
    const size_t e = at + 2 + 12 * i;
    const int size = tags[i].type == kShort ? 2 : 4;
    Put(b, e, tags[i].tag, 2, big);
    Put(b, e + 2, tags[i].type, 2, big);
    Put(b, e + 4, static_cast<uint32_t>(tags[i].values.size()), 4, big);
    // Inline values start at the first byte of the 4-byte field in both byte orders. A big-endian
    // SHORT therefore fills the first two bytes and is not right-aligned as a LONG of the same
    // value would be.
    if (tags[i].values.size() * size <= 4)
      for (size_t k = 0; k < tags[i].values.size(); ++k) Put(b, e + 8 + k * size, tags[i].values[k], size, big);
    else
      Put(b, e + 8, where[i], 4, big);
  }
  return b;
}

// A 3x2 red-green-blue image in one strip at offset 8.
std::vector<Tag> RgbTags() {
  // The strip offset 8 matches where Build puts the pixels, and the byte count 18 is 3 pixels x 3
  // samples x 2 rows. Tag 278, rows per strip, is absent, which by the TIFF default makes the
  // whole image one strip.
  return {{256, kShort, {3}}, {257, kLong, {2}},  {258, kShort, {8, 8, 8}}, {259, kShort, {1}}, {262, kShort, {2}},
          {273, kLong, {8}},  {277, kShort, {3}}, {279, kLong, {18}},       {284, kShort, {1}}};
}
// Every byte is different, so a swapped, skipped or repeated byte changes the comparison.
const Bytes kRgbPixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

// Replaces the tag of the same number or appends it. The list is taken by value, so calls can be
// nested to change several tags without touching the caller's list.
std::vector<Tag> With(std::vector<Tag> tags, const Tag& t) {
  for (Tag& old : tags)
    if (old.tag == t.tag) {
      old = t;
      return tags;
    }
  tags.push_back(t);
  return tags;
}
std::vector<Tag> Without(std::vector<Tag> tags, uint16_t tag) {
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i].tag == tag) tags.erase(tags.begin() + i);
  return tags;
}

void OpenSource(const Bytes& file) { OpenSourceFile(file, "in.tif"); }

Bytes Raster() { return SourceRasterBytes(); }
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// An uncompressed image whose strip is already the raster needs no copy: the reader leaves the
// source file current and positioned at the strip.
TEST(ReadTif, BothByteOrdersReadAlikeAndTheFileStaysTheSource) {
  for (bool big : {false, true}) {
    ScratchDir dir;
    MessageRecorder recorder;
    OpenSource(Build(big, RgbTags(), kRgbPixels));
    ReadTifHeader(tifFacts);
    ASSERT_FALSE(job.failed) << big;
    EXPECT_EQ(job.image.width, 3);
    EXPECT_EQ(job.image.height, 2);
    EXPECT_EQ(job.image.bitsPerPixel, 24);
    EXPECT_EQ(job.image.rowBytes, 9);
    EXPECT_EQ(job.image.paletteSource, kPaletteFromFile);
    ReadTifImage(tifFacts);
    // Work file 0 means the raster is still read from the source file, so the handle must stand at
    // offset 8, where the pixels begin.
    EXPECT_EQ(job.files.currentWorkFile, 0);
    EXPECT_EQ(FileTell(job.files.sourceHandle), 8);
    EXPECT_EQ(Raster(), kRgbPixels);
  }
}

TEST(ReadTif, GreyAndPaletteImages) {
  struct Case {
    const char* what;
    // A photometric of -1 leaves tag 262 out of the file, to test the reader's default.
    int bits, photometric;
    bool map;
    int16_t paletteSource;
  } cases[] = {
      {"1 bit min-is-white", 1, 0, false, kPaletteInvertedGrayRamp},
      {"4 bits min-is-black", 4, 1, false, kPaletteGrayRamp},
      {"8 bits no photometric: white is zero", 8, -1, false, kPaletteInvertedGrayRamp},
      {"8 bits palette", 8, 3, true, kPaletteFromFile},
      {"4 bits palette", 4, 3, true, kPaletteFromFile},
  };
  for (bool big : {false, true})
    for (const Case& c : cases) {
      ScratchDir dir;
      MessageRecorder recorder;
      // Rows are rounded up to whole bytes: 13 pixels take 2 bytes at 1 bit, 7 at 4 bits and 13 at
      // 8 bits.
      const int width = 13, rowBytes = (width * c.bits + 7) / 8;
      std::vector<Tag> tags = {{256, kLong, {13}},
                               {257, kShort, {3}},
                               {258, kShort, {uint32_t(c.bits)}},
                               {273, kShort, {8}},
                               {279, kShort, {uint32_t(3 * rowBytes)}}};
      if (c.photometric >= 0) tags.push_back({262, kShort, {uint32_t(c.photometric)}});
      if (c.map) {
        // A TIFF colour map holds all reds, then all greens, then all blues, as 16-bit values. At
        // 4 bits that is 3 x 16 = 48 values, with green 1 at index 17 and blue 15 at index 47.
        std::vector<uint32_t> map(3 * (1 << c.bits), 0);
        map[0] = 0xFF00;                      // red 0
        map[(1 << c.bits) + 1] = 0x12FF;      // green 1
        map[3 * (1 << c.bits) - 1] = 0x8001;  // blue last
        tags.push_back({320, kShort, map});
      }
      Bytes pixels(3 * rowBytes);
      // The pattern also sets some of the unused bits at the end of rows. They must come back
      // unchanged, since rows read in place are not masked.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 41 + 7);
      OpenSource(Build(big, tags, pixels));
      ReadTifHeader(tifFacts);
      ASSERT_FALSE(job.failed) << c.what << " " << recorder.messages()[0];
      EXPECT_EQ(job.image.bitsPerPixel, c.bits);
      EXPECT_EQ(job.image.paletteSource, c.paletteSource) << c.what;
      if (c.map) {
        // Each palette byte is the high byte of the map value, without rounding: 0x12FF gives
        // 0x12, not 0x13. The palette is indexed by entry first and channel second, the reverse of
        // the file's layout.
        EXPECT_EQ(job.image.inputPalette[0][0], 255);
        EXPECT_EQ(job.image.inputPalette[1][1], 0x12);
        EXPECT_EQ(job.image.inputPalette[(1 << c.bits) - 1][2], 0x80);
        EXPECT_EQ(job.image.inputPalette[1][0], 0);
      }
      ReadTifImage(tifFacts);
      EXPECT_EQ(Raster(), pixels) << c.what;
    }
}

// With one 9-byte row per strip, strips at 8 and 17 touch each other (8 + 9 = 17), so the raster
// can be read in place although the file lists two strips.
TEST(ReadTif, StripsThatFollowEachOtherAreOneRaster) {
  struct Case {
    const char* what;
    Tag offsets, counts;
  } cases[] = {
      {"two SHORT strips in the entry", {273, kShort, {8, 17}}, {279, kShort, {9, 9}}},
      {"two LONG strips in an array", {273, kLong, {8, 17}}, {279, kLong, {9, 9}}},
      {"a longer last strip", {273, kLong, {8, 17}}, {279, kShort, {9, 12}}},
  };
  for (bool big : {false, true})
    for (const Case& c : cases) {
      ScratchDir dir;
      MessageRecorder recorder;
      Bytes pixels = kRgbPixels;
      // Three more bytes, so that the last strip with its count of 12 still lies within the pixel
      // data. They must not show up in the raster.
      pixels.insert(pixels.end(), {0, 0, 0});
      OpenSource(Build(big, With(With(With(RgbTags(), {278, kShort, {1}}), c.offsets), c.counts), pixels));
      ReadTifHeader(tifFacts);
      ASSERT_FALSE(job.failed) << c.what;
      ReadTifImage(tifFacts);
      EXPECT_EQ(job.files.currentWorkFile, 0) << c.what;  // read in place
      EXPECT_EQ(Raster(), kRgbPixels) << c.what;
    }
}

// Here the stored rows do not form one continuous raster, so the reader has to copy the strips in
// order into a work file.
TEST(ReadTif, EveryStripIsReadFromItsOwnOffset) {
  // Rows 1..9 and 10..18 of kRgbPixels, one row per strip, stored at the offsets below.
  const Bytes top(kRgbPixels.begin(), kRgbPixels.begin() + 9), bottom(kRgbPixels.begin() + 9, kRgbPixels.end());
  // With padding, the strips touch (8 + 12 = 20), but each holds 3 bytes more than its row needs,
  // so reading straight on would put 0xEE bytes between the rows. The gap case starts its second
  // strip at 8 + 9 + 5 = 22, and the reversed case has the top row at 17.
  struct Case {
    const char* what;
    Bytes stored;  // from offset 8
    std::vector<uint32_t> offsets, counts;
  } cases[] = {
      {"byte counts with padding",
       Concat(Concat(top, Bytes(3, 0xEE)), Concat(bottom, Bytes(3, 0xEE))),
       {8, 20},
       {12, 12}},
      {"a gap between strips", Concat(Concat(top, Bytes(5, 0xEE)), bottom), {8, 22}, {9, 9}},
      {"strips in reverse order", Concat(bottom, top), {17, 8}, {9, 9}},
  };
  for (bool big : {false, true})
    for (const Case& c : cases) {
      ScratchDir dir;
      MessageRecorder recorder;
      const std::vector<Tag> tags = With(With(With(RgbTags(), {278, kShort, {1}}), {273, kLong, c.offsets}),
                                         {279, kLong, c.counts});
      OpenSource(Build(big, tags, c.stored));
      ReadTifHeader(tifFacts);
      ASSERT_FALSE(job.failed) << c.what;
      ReadTifImage(tifFacts);
      ASSERT_FALSE(job.failed) << c.what;
      EXPECT_NE(job.files.currentWorkFile, 0) << c.what;  // copied in order
      EXPECT_EQ(Raster(), kRgbPixels) << c.what;
      // The work file is closed here, before this case's ScratchDir is destroyed at the end of the
      // loop body.
      CloseJobFiles();
    }
}

// Each bad file must give exactly one message, whether the header step or the image step finds the
// fault.
TEST(ReadTif, RefusalsAndTheirMessages) {
  const char* const bad = "Error in Input File";
  struct Case {
    const char* what;
    std::vector<Tag> tags;
    // Bytes removed from the end of the file. As the directory is last, 20 bytes take away the
    // 4-byte link, the last 12-byte entry and 4 bytes of the entry before it.
    size_t cut;
    const char* message;
  } cases[] = {
      {"LZW data that is not LZW", With(RgbTags(), {259, kShort, {5}}), 0, bad},
      {"PackBits that runs out", With(RgbTags(), {259, kShort, {32773}}), 0, bad},
      {"a compression libtiff lacks", With(RgbTags(), {259, kShort, {50013}}), 0, "TIF Compression Not Supported."},
      {"fewer offsets than strips", With(RgbTags(), {278, kShort, {1}}), 0, bad},
      {"BitsPerSample count 4 alone", Without(With(RgbTags(), {258, kShort, {8, 8, 8, 8}}), 277), 0, bad},
      {"64-bit grey", With(With(With(RgbTags(), {258, kShort, {64}}), {277, kShort, {1}}), {262, kShort, {1}}), 0,
       "Unsupported Input Bit Depth"},
      {"16-bit palette",
       With(With(With(With(RgbTags(), {258, kShort, {16}}), {277, kShort, {1}}), {262, kShort, {3}}),
            {320, kShort, std::vector<uint32_t>(3 << 16, 0x1234)}),
       0, "Unsupported Input Bit Depth"},
      {"separate planes without a photometric", Without(With(RgbTags(), {284, kShort, {2}}), 262), 0, bad},
      {"no strip offsets", Without(RgbTags(), 273), 0, bad},
      {"tiles without offsets", With(With(RgbTags(), {322, kShort, {16}}), {323, kShort, {16}}), 0, bad},
      {"strip beyond the end of the file", With(RgbTags(), {273, kLong, {90000}}), 0, bad},
      {"width 0", With(RgbTags(), {256, kShort, {0}}), 0, bad},
      {"width 40000", With(RgbTags(), {256, kLong, {40000}}), 0, bad},
      {"directory cut off", RgbTags(), 20, bad},
  };
  for (bool big : {false, true})
    for (const Case& c : cases) {
      ScratchDir dir;
      MessageRecorder recorder;
      Bytes file = Build(big, c.tags, kRgbPixels);
      file.resize(file.size() - c.cut);
      OpenSource(file);
      ReadTifHeader(tifFacts);
      // Some faults show only when pixels are read, so the image step runs if the header was
      // accepted. After a failed header it is skipped, as tifFacts may not describe this file.
      if (!job.failed) ReadTifImage(tifFacts);
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{c.message}) << c.what << (big ? " MM" : " II");
      CloseJobFiles();
    }
  // In turn: mixed byte-order letters, a number other than 42, a big-endian mark with 42 stored
  // little-endian (read as 0x2A00), and a file that ends inside the header.
  for (const Bytes& header : {Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}, Bytes{'I', 'I', 43, 0, 8, 0, 0, 0},
                              Bytes{'M', 'M', 42, 0, 8, 0, 0, 0}, Bytes{'I', 'I', 42}}) {
    ScratchDir dir;
    MessageRecorder recorder;
    Bytes file = header;
    file.resize(64, 0);
    // The resize to 64 pads the 8-byte headers with zeros; the 3-byte one is cut back so that it
    // stays too short.
    if (header.size() == 3) file.resize(3);
    OpenSource(file);
    ReadTifHeader(tifFacts);
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{bad});
  }
}

// Depths of 2 and 3 bits are kept as 4-bit indexes, but the grey levels must still span the
// original depth. Index 2 of 4 levels is 2 x 255 / 3 = 170, or 85 when 0 is white; on a 16-level
// ramp it would be only 34.
TEST(ReadTif, NarrowGreyIsHeldWiderWithTheLevelsOfItsDepth) {
  // 5x1 grey at 2 and 3 bits: values 0, 1, 2, 3, 3 and 0, 2, 5, 7, 1, packed from the top bit.
  struct Case {
    int bits, photometric;
    Bytes stored, raster;  // the raster holds 4-bit indexes
    uint8_t level2;        // the grey of index 2
  } cases[] = {
      {2, 1, {0x1B, 0xC0}, {0x01, 0x23, 0x30}, 170},
      {2, 0, {0x1B, 0xC0}, {0x01, 0x23, 0x30}, 85},
      {3, 1, {0x0A, 0xF2}, {0x02, 0x57, 0x10}, 73},  // 010 repeated: 01001001, as ImageMagick reads it
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const std::vector<Tag> tags = {{256, kShort, {5}},
                                   {257, kShort, {1}},
                                   {258, kShort, {uint32_t(c.bits)}},
                                   {262, kShort, {uint32_t(c.photometric)}},
                                   {273, kLong, {8}},
                                   {279, kLong, {2}}};
    OpenSource(Build(false, tags, c.stored));
    // This test goes through the general ReadHeader and ReadImage instead of the TIF functions, so
    // the job has to name the format.
    job.inputFormat = FormatTif;
    CodecFacts facts = {};
    ReadHeader(facts);
    ASSERT_FALSE(job.failed) << c.bits;
    // storedBits keeps the depth of the file while bitsPerPixel gives that of the raster; both are
    // needed to get indexes and grey levels right.
    EXPECT_EQ(job.image.storedBits, c.bits);
    EXPECT_EQ(job.image.bitsPerPixel, 4);
    ReadImage(facts);
    ASSERT_FALSE(job.failed) << recorder.messages()[0];
    BuildGrayPalette();
    EXPECT_EQ(job.image.inputPalette[2][0], c.level2) << c.bits << " " << c.photometric;
    EXPECT_EQ(Raster(), c.raster) << c.bits;
    CloseJobFiles();
  }
}

// These directories claim far more data than the file holds: about 1 GB of pixels, 32767 strips
// with a single offset, or tiles of 2^20 x 2^20 pixels. The reader has to give one message and
// stop.
TEST(ReadTif, HostileDirectoriesAreRefusedAtOnce) {
  const char* const bad = "Error in Input File";
  struct Case {
    const char* what;
    std::vector<Tag> tags;
  } cases[] = {
      // 32767 x 32767 of LZW whose only strip lies past the end of the file.
      {"a huge picture of nothing",
       With(With(With(With(With(With(With(RgbTags(), {256, kShort, {32767}}), {257, kShort, {32767}}),
                                {259, kShort, {5}}),
                           {273, kLong, {1u << 30}}),
                      {258, kShort, {8}}),
                 {277, kShort, {1}}),
            {262, kShort, {1}})},
      {"a huge strip count", With(With(RgbTags(), {278, kShort, {1}}), {257, kLong, {32767}})},
      {"tiles larger than the picture's memory",
       With(With(With(RgbTags(), {322, kLong, {1u << 20}}), {323, kLong, {1u << 20}}), {324, kLong, {8}})},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    OpenSource(Build(false, c.tags, kRgbPixels));
    ReadTifHeader(tifFacts);
    if (!job.failed) ReadTifImage(tifFacts);
    ASSERT_EQ(recorder.messages().size(), 1u) << c.what;
    // Either message will do, since a refusal may come from checking the file or from failing to
    // get the memory.
    EXPECT_TRUE(recorder.messages()[0] == bad || recorder.messages()[0] == "Insufficient Base Memory")
        << c.what << ": " << recorder.messages()[0];
    CloseJobFiles();
  }
  // A directory whose next-directory link points back at itself: only the first is read.
  ScratchDir dir;
  MessageRecorder recorder;
  Bytes file = Build(false, RgbTags(), kRgbPixels);
  // The directory offset from the little-endian header. The top byte is cast before the shift
  // because a value of 128 or more shifted by 24 does not fit in an int.
  const uint32_t at = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
  // The directory ends the file, so its last 4 bytes are the link to the next one; they now point
  // to the directory itself.
  for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<uint8_t>(at >> (8 * i));
  OpenSource(file);
  ReadTifHeader(tifFacts);
  ASSERT_FALSE(job.failed);
  ReadTifImage(tifFacts);
  EXPECT_EQ(Raster(), kRgbPixels);
}

TEST(ReadTif, LayoutsAndSampleWidthsBecomeTheRaster) {
  // kRgbPixels as three planes: all reds, then greens, then blues.
  Bytes planes;
  // Sample c of pixel i is at 3 * i + c, so the planes begin 1, 4, 7, ... and 2, 5, 8, ... With 6
  // bytes each they lie at offsets 8, 14 and 20.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 6; ++i) planes.push_back(kRgbPixels[3 * i + c]);
  Bytes rgba;  // a fourth sample after each pixel, dropped
  for (int i = 0; i < 6; ++i)
    rgba.insert(rgba.end(), {kRgbPixels[3 * i], kRgbPixels[3 * i + 1], kRgbPixels[3 * i + 2], 0x77});
  // Reversing each byte gives 80 01 F0 0F. Only the top 5 bits of each row's second byte belong to
  // the 13 pixels, so the raster is 80 00 F0 08.
  const Bytes bits1 = {0x01, 0x80, 0x0F, 0xF0};  // 13x2 at 1 bit, stored with reversed bits
  // This still carries three BitsPerSample values from RgbTags, so each case built on it must
  // replace tag 258.
  const std::vector<Tag> grey = With(With(RgbTags(), {277, kShort, {1}}), {262, kShort, {1}});
  struct Case {
    const char* what;
    std::vector<Tag> tags;
    // Samples wider than 8 bits are cut to their top 8. At 15 bits a row of 3 samples is 45 bits,
    // padded to 6 bytes; the leading FF FE holds one sample of fifteen ones, which gives 0xFF, and
    // the rest are 0.
    Bytes stored, raster;
    int16_t bits;
  } cases[] = {
      {"separate planes",
       With(With(With(RgbTags(), {284, kShort, {2}}), {273, kLong, {8, 14, 20}}), {279, kLong, {6, 6, 6}}), planes,
       kRgbPixels, 24},
      {"an extra sample", With(With(RgbTags(), {258, kShort, {8, 8, 8, 8}}), {277, kShort, {4}}), rgba, kRgbPixels, 24},
      {"reversed bit order",
       With(With(With(With(grey, {256, kShort, {13}}), {258, kShort, {1}}), {266, kShort, {2}}), {279, kLong, {4}}),
       bits1,
       {0x80, 0x00, 0xF0, 0x08},  // the 3 bits past the end of each row are 0
       1},
      // 16 bits by the high byte, in the file's order: 0x0102 0x0304 ... as the pixels say.
      {"16-bit grey", With(With(grey, {258, kShort, {16}}), {279, kLong, {12}}), {}, {}, 8},
      // 15-bit samples 0x7FFF, 0, 0x4000, 0x0100, 0x1234, 0x3FFF packed from the top bit: the top 8 bits.
      {"15-bit grey",
       With(With(grey, {258, kShort, {15}}), {279, kLong, {12}}),
       {0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},
       8},
  };
  for (bool big : {false, true})
    for (Case c : cases) {
      // Sample bytes at 16 bits depend on the byte order, so they are filled in here, in this
      // loop's own copy of the case.
      if (std::string(c.what) == "16-bit grey") {
        c.stored.clear();
        c.raster.clear();
        for (int i = 0; i < 6; ++i) {
          // The low bytes are large so that rounding would show: the first sample is 0x01F0 and
          // must become 0x01, not 0x02.
          const uint8_t high = static_cast<uint8_t>(0x10 * i + 1), low = static_cast<uint8_t>(0xF0 - i);
          c.stored.insert(c.stored.end(),
                          big ? std::initializer_list<uint8_t>{high, low} : std::initializer_list<uint8_t>{low, high});
          c.raster.push_back(high);
        }
      }
      ScratchDir dir;
      MessageRecorder recorder;
      OpenSource(Build(big, c.tags, c.stored));
      ReadTifHeader(tifFacts);
      ASSERT_FALSE(job.failed) << c.what << " " << recorder.messages()[0];
      EXPECT_EQ(job.image.bitsPerPixel, c.bits) << c.what;
      ReadTifImage(tifFacts);
      ASSERT_FALSE(job.failed) << c.what << " " << recorder.messages()[0];
      EXPECT_EQ(Raster(), c.raster) << c.what << (big ? " MM" : " II");
      CloseJobFiles();
    }
}

namespace {

// Entry 1 red, so that a colour map shows its order; a 1-bit image gets black and white.
void EntryOneRedOrWhite() {
  // The depth is read from the job, so this must run after bitsPerPixel is set. Black then white
  // lets a 1-bit file be written as plain grey without a colour map.
  const bool twoColours = job.image.bitsPerPixel == 1;
  if (twoColours) memset(job.image.outputPalette[0], 0, 3);
  job.image.outputPalette[1][0] = 255;
  job.image.outputPalette[1][1] = job.image.outputPalette[1][2] = twoColours ? 255 : 0;
}

Bytes WriteTifOf(int bits, int width, int height, const Bytes& raster, int rowBytes) {
  return WriteThroughCodec(FormatTif, "OUT.TIF", bits, width, height, raster, rowBytes, EntryOneRedOrWhite);
}

// Reads little-endian only, starting from the most significant byte: 2A 00 gives 0x002A. That
// suits the written files, which begin with II.
uint32_t Get(const Bytes& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// (tag, type, count, value) of every entry.
std::vector<std::vector<uint32_t>> Entries(const Bytes& file) {
  std::vector<std::vector<uint32_t>> out;
  const size_t at = Get(file, 4, 4);
  for (uint32_t i = 0; i < Get(file, at, 2); ++i) {
    const size_t e = at + 2 + 12 * i;
    // The value field is read as 4 bytes even for a SHORT, so the expected lists also require its
    // two unused bytes to be 0.
    out.push_back({Get(file, e, 2), Get(file, e + 2, 2), Get(file, e + 4, 4), Get(file, e + 8, 4)});
  }
  return out;
}

}  // namespace

// The offsets follow from the layout. Nine entries end at 8 + 2 + 9 x 12 + 4 = 122 and ten at 134.
// At 24 bits, 6 bytes of BitsPerSample move the strip to 128; at 8 bits a map of 768 x 2 bytes
// moves it to 1670, and at 4 bits one of 96 bytes to 230.
TEST(WriteTif, EntryListsAndOffsetsForEveryDepth) {
  typedef std::vector<std::vector<uint32_t>> List;
  struct Case {
    int bits, width, height;
    List entries;
    size_t size;
  } cases[] = {
      {1,
       10,
       2,
       {{254, 4, 1, 0},
        {256, 3, 1, 10},
        {257, 3, 1, 2},
        {258, 3, 1, 1},
        {259, 3, 1, 1},
        {262, 3, 1, 1},
        {273, 4, 1, 122},
        {277, 3, 1, 1},
        {279, 4, 1, 4}},
       122 + 4},
      {24,
       5,
       3,
       {{254, 4, 1, 0},
        {256, 3, 1, 5},
        {257, 3, 1, 3},
        {258, 3, 3, 122},
        {259, 3, 1, 1},
        {262, 3, 1, 2},
        {273, 4, 1, 128},
        {277, 3, 1, 3},
        {279, 4, 1, 45}},
       128 + 45},
      {8,
       5,
       3,
       {{254, 4, 1, 0},
        {256, 3, 1, 5},
        {257, 3, 1, 3},
        {258, 3, 1, 8},
        {259, 3, 1, 1},
        {262, 3, 1, 3},
        {273, 4, 1, 1670},
        {277, 3, 1, 1},
        {279, 4, 1, 15},
        {320, 3, 768, 134}},
       1670 + 15},
      {4,
       5,
       3,
       {{254, 4, 1, 0},
        {256, 3, 1, 5},
        {257, 3, 1, 3},
        {258, 3, 1, 4},
        {259, 3, 1, 1},
        {262, 3, 1, 3},
        {273, 4, 1, 230},
        {277, 3, 1, 1},
        {279, 4, 1, 9},
        {320, 3, 48, 134}},
       230 + 9},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The extra byte must not reach the file, whose rows are packed to whole bytes only.
    const int rowBytes = (c.width * c.bits + 7) / 8 + 1;  // one byte of padding per raster row
    Bytes raster(c.height * rowBytes);
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 13 + 1);
    Bytes file = WriteTifOf(c.bits, c.width, c.height, raster, rowBytes);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}));
    EXPECT_EQ(Entries(file), c.entries) << c.bits;
    // The link after the last entry is 0: there is no second directory.
    EXPECT_EQ(Get(file, 10 + 12 * c.entries.size(), 4), 0u);
    ASSERT_EQ(file.size(), c.size) << c.bits;
    // Entry 6 is tag 273, the strip offset, in each of the lists above.
    const size_t strip = c.entries[6][3];
    for (int r = 0; r < c.height; ++r) {
      const int R = rowBytes - 1;
      EXPECT_TRUE(
          std::equal(raster.begin() + r * rowBytes, raster.begin() + r * rowBytes + R, file.begin() + strip + r * R))
          << c.bits << " row " << r;
    }
    if (c.bits == 24) {
      EXPECT_EQ(Bytes(file.begin() + 122, file.begin() + 128), (Bytes{8, 0, 8, 0, 8, 0}));
    }
    if (c.bits == 8) {
      // Entry 1 is (255, 0, 0): red 0xFFFF, green 0, blue 0; entry 7 green 248.
      EXPECT_EQ(Get(file, 134 + 2 * 1, 2), 0xFFFFu);
      // Each colour's part of the map is 256 SHORTs, or 512 bytes, so greens start at 134 + 512
      // and blues at 134 + 1024.
      EXPECT_EQ(Get(file, 134 + 512 + 2 * 1, 2), 0u);
      EXPECT_EQ(Get(file, 134 + 1024 + 2 * 1, 2), 0u);
      // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 248 becomes
      // 0xF8F8, and 255 the full 0xFFFF.
      EXPECT_EQ(Get(file, 134 + 512 + 2 * 7, 2), 248u * 257);
    }
  }
}

// A 1-bit file can do without a colour map only if index 0 is exactly black and index 1 exactly
// white. Other pairs have to keep their colours in tag 320.
TEST(WriteTif, TwoColoursOtherThanBlackThenWhiteGoInAColourMap) {
  struct Case {
    uint8_t first[3], second[3];
    uint32_t photometric;
  } const cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 1},  // grey, min-is-black, no map
      {{255, 255, 255}, {0, 0, 0}, 3},  // white first
      {{200, 16, 3}, {0, 90, 255}, 3},  // a coloured pair
      {{0, 0, 0}, {255, 255, 254}, 3},  // nearly white is not white
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    memcpy(job.image.outputPalette[0], c.first, 3);
    memcpy(job.image.outputPalette[1], c.second, 3);
    WriteBytes("raster.bin", {0x81, 0x40});
    job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
    job.files.outputHandle = FileCreate("OUT.TIF");
    // WriteTifHeader and WriteTifImage are called directly here, so the image fields they work
    // from are set by hand. Ten pixels at 1 bit take 2 bytes.
    job.image.width = 10;
    job.image.height = 1;
    job.image.bitsPerPixel = 1;
    job.image.rowBytes = 2;
    job.image.paletteSource = kPaletteFromFile;
    WriteTifHeader();
    WriteTifImage();
    FileClose(job.files.outputHandle);
    job.files.outputHandle = -1;
    Bytes file = ReadBytes("OUT.TIF");
    const std::vector<std::vector<uint32_t>> entries = Entries(file);
    EXPECT_EQ(entries[5], (std::vector<uint32_t>{262, 3, 1, c.photometric}));
    // The pixel bits are the same in all cases: white first is expressed by the map, not by
    // inverting the raster.
    EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0x81, 0x40}));
    if (c.photometric == 1) {
      EXPECT_EQ(entries.size(), 9u);
      continue;
    }
    // Stops the test before entries[9] is read if the map entry is absent.
    ASSERT_EQ(entries.size(), 10u);
    ASSERT_EQ(entries[9][0], 320u);  // the colour map: 2 reds, 2 greens, 2 blues, each v * 257
    ASSERT_EQ(entries[9][2], 6u);
    const size_t map = entries[9][3];
    for (int k = 0; k < 3; ++k) {
      // Each channel has two SHORTs, 4 bytes in all, so channel k starts at map + 4 * k with the
      // first colour, and the second follows 2 bytes later.
      EXPECT_EQ(Get(file, map + 4 * k, 2), c.first[k] * 257u);
      EXPECT_EQ(Get(file, map + 4 * k + 2, 2), c.second[k] * 257u);
    }
  }
}

TEST(WriteTif, WrittenFilesReadBack) {
  for (int bits : {1, 4, 8, 24}) {
    ScratchDir dir;
    // No padding here, unlike the entry-list test, so the raster read back can be compared byte
    // for byte with the one written.
    const int width = 11, height = 3, rowBytes = (width * bits + 7) / 8;
    Bytes raster(height * rowBytes);
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 53 + 9);
    WriteTifOf(bits, width, height, raster, rowBytes);
    // Clears what the writer left in the job, so that the values checked below come from reading
    // the file.
    ResetJob();
    job.files.sourceHandle = FileOpen("OUT.TIF", kOpenReadOnly);
    ReadTifHeader(tifFacts);
    ReadTifImage(tifFacts);
    ASSERT_FALSE(job.failed) << bits;
    EXPECT_EQ(job.image.bitsPerPixel, bits);
    EXPECT_EQ(Raster(), raster) << bits;
    if (bits == 8) {
      // Entry 1 was set to red before writing; entry 9 still has the green 255 - 9 of the palette
      // it was written with.
      EXPECT_EQ(job.image.inputPalette[1][0], 255);
      EXPECT_EQ(job.image.inputPalette[9][1], 255 - 9);
    }
  }
}

// Runs the whole conversion from big-endian input to little-endian output. As the depth stays at
// 24 bits and the strip is one raster, the pixels can go straight from the source to the output.
TEST(RunConversion, TwentyFourBitTiffToTiffMakesNoWorkFile) {
  ScratchDir dir;
  MessageRecorder recorder;
  WriteBytes("in.tif", Build(true, RgbTags(), kRgbPixels));
  strcpy(job.inputPath, "in.tif");
  strcpy(job.outputPath, "out.tif");
  job.inputFormat = job.outputFormat = FormatTif;
  job.commandLineMode = 1;
  job.outputBits = 24;
  RunConversion();
  ASSERT_FALSE(job.failed) << recorder.messages()[0];
  EXPECT_EQ(job.files.currentWorkFile, 0);
  Bytes out = ReadBytes("OUT.TIF");
  // The pixels start at 128, after the header, nine entries and BitsPerSample, and take 18 bytes.
  ASSERT_EQ(out.size(), 128u + 18);
  EXPECT_EQ(Bytes(out.begin() + 128, out.end()), kRgbPixels);
}
