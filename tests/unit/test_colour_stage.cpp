/*
 * Runs the colour stage on small rasters for combinations of source depth, target depth and
 * palette kind, and checks the pixels, palettes, row size and file handles left in the global job.
 * A typical test creates a scratch directory and a message recorder, loads a raster, fills the
 * input palette, and only then runs the stage, since the stage takes its input from that shared
 * state. Expected pixels are either written out by hand or built with the local packing and
 * nearest-colour helpers. Failure cases also check that the job still describes the original
 * raster.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "colour/colour_stage.h"
#include "colour/vga_palette.h"
#include "job/job.h"
#include "raster_file.h"
#include "recorder.h"
#include "scratch.h"

namespace {

// The raster and any input palette entries must be in place before this call. Dithering is off by
// default, so each output pixel depends on its own colour alone and can be predicted without its
// neighbours.
void RunStage(int16_t bits, PaletteKind kind, int16_t dither = 0) {
  job.outputBits = bits;
  job.paletteKind = kind;
  job.dither = dither;
  ColourStage();
}

// Packs pixel values (0..2^bits-1) into rows of (width*bits+7)/8 bytes, leftmost pixel high.
std::vector<uint8_t> Pack(const std::vector<int>& values, int width, int bits) {
  std::vector<uint8_t> out;
  const int rowBytes = (width * bits + 7) / 8;
  // The number of values has to be a multiple of width, because a full row is read from every
  // start.
  for (size_t start = 0; start < values.size(); start += width) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      int bit = x * bits;
      // The row begins as zeros, so OR-ing fills in one pixel at a time and the unused tail bits
      // stay 0. At 4 bits, x = 1 gives bit 4 and shift 0, the low nibble; at 1 bit, x = 10 gives
      // byte 1 and shift 5.
      row[bit / 8] |= static_cast<uint8_t>(values[start + x] << (8 - bits - bit % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Nearest entry of the first n palette entries to (scale*r4, scale*g4, scale*b4).
int Nearest(const Palette& p, int n, int key, int scale) {
  // The key holds four bits per component, red highest. Key 0xF00 becomes (240,0,0) at scale 16
  // and (255,0,0) at scale 17, which is enough to change the nearest entry for some keys.
  int r = scale * (key >> 8), g = scale * ((key >> 4) & 15), b = scale * (key & 15);
  int best = -1, bestD = 0;
  for (int j = 0; j < n; ++j) {
    int d = (r - p[j][0]) * (r - p[j][0]) + (g - p[j][1]) * (g - p[j][1]) + (b - p[j][2]) * (b - p[j][2]);
    // The strict comparison keeps the lowest index when distances are equal; best < 0 accepts the
    // first entry whatever its distance.
    if (best < 0 || d < bestD) best = j, bestD = d;
  }
  return best;
}

// Compares only the leading entries, three bytes each, so a 16-colour result can be checked
// without regard to what follows it.
bool SamePalette(const Palette& a, const Palette& b, int entries) { return memcmp(a, b, entries * 3) == 0; }

}  // namespace

// No pixel has to change here, so the source handle must survive and no work file may appear, even
// though a grey palette is requested. For 1 bit the image's own two colours still have to reach
// the output palette.
TEST(ColourStage, SameDepthOneOrTwentyFourMakesNoWorkFile) {
  for (int16_t bits : {1, 24}) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(3, 2, bits, 12, std::vector<uint8_t>(24, 0x5A));
    const int16_t source = job.files.sourceHandle;
    SetEntry(job.image.inputPalette, 0, 255, 255, 255);  // an inverted 1-bit image
    SetEntry(job.image.inputPalette, 1, 0, 0, 0);
    // A marker just past the two entries of a 1-bit palette, which shows whether the copy runs too
    // far.
    SetEntry(job.image.outputPalette, 2, 9, 8, 7);
    RunStage(bits, PaletteGray);
    EXPECT_FALSE(job.failed);
    EXPECT_EQ(job.files.currentWorkFile, 0);
    EXPECT_EQ(job.files.sourceHandle, source);
    EXPECT_EQ(job.files.workHandle, -1);
    if (bits == 1) {
      EXPECT_EQ(job.image.outputPalette[0][0], 255);
      EXPECT_EQ(job.image.outputPalette[1][0], 0);
      EXPECT_EQ(job.image.outputPalette[2][0], 9);  // only two entries are copied
    }
  }
}

// Asking for the original or optimised palette at an unchanged depth of 4 or 8 bits amounts to an
// identity conversion. The raster already in work file 1 must therefore stay current, with its
// rows and handles untouched and its palette copied in full.
TEST(ColourStage, KeepingTheOwnPaletteAtTheSameDepthDropsTheWorkFile) {
  struct Case {
    int16_t bits;
    PaletteKind kind;
  } cases[] = {{8, PaletteOriginal}, {8, PaletteOptimize}, {4, PaletteOriginal}, {4, PaletteOptimize}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const std::vector<uint8_t> raster = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    LoadRaster(5, 2, c.bits, 5, raster);
    job.files.currentWorkFile = 1;  // as if the reader had written work file 1
    const int16_t source = job.files.sourceHandle;
    for (int i = 0; i < 256; ++i) SetEntry(job.image.inputPalette, i, i, 255 - i, i / 2);
    RunStage(c.bits, c.kind);
    EXPECT_FALSE(job.failed);
    EXPECT_EQ(job.files.currentWorkFile, 1) << c.bits << " " << c.kind;
    EXPECT_EQ(job.files.sourceHandle, source);
    EXPECT_EQ(job.files.workHandle, -1);
    EXPECT_EQ(job.image.bitsPerPixel, c.bits);
    EXPECT_EQ(job.image.rowBytes, 5);
    EXPECT_EQ(CurrentRaster(), raster);
    EXPECT_TRUE(SamePalette(job.image.outputPalette, job.image.inputPalette, 256));
  }
}

// Conversions from 16 or 32 bits and to 16 or 2 bits are passed over silently: no failure, no
// message, and the same raster under the same handle. A caller cannot tell from job.failed that
// nothing was converted.
TEST(ColourStage, OtherDepthsLeaveTheRasterAlone) {
  struct Case {
    int16_t from, to;
  } cases[] = {{16, 8}, {32, 24}, {8, 16}, {24, 2}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    const std::vector<uint8_t> raster(24, 7);
    LoadRaster(3, 2, c.from, 12, raster);
    const int16_t source = job.files.sourceHandle;
    RunStage(c.to, PaletteVga);
    EXPECT_FALSE(job.failed);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_EQ(job.image.bitsPerPixel, c.from);
    EXPECT_EQ(job.files.sourceHandle, source);
    EXPECT_EQ(CurrentRaster(), raster);
  }
}

TEST(ColourStage, ExpandsOneBitWithItsTwoColours) {
  // 11 x 2 with rows padded to 4 bytes; the bits after pixel 10 and the padding bytes are junk.
  const std::vector<int> pixels = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1,  // row 0
                                   0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1};
  // 0xB2 is 10110010 and the top three bits of 0xFF are 111, which gives row 0; 0x4D and the top
  // of 0x3F give row 1 in the same way. Set junk bits would show up in the output if the stage
  // read past pixel 10.
  const std::vector<uint8_t> raster = {0xB2, 0xFF, 0xAA, 0x55, 0x4D, 0x3F, 0x12, 0x34};
  for (int16_t to : {4, 8, 24}) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(11, 2, 1, 4, raster);
    SetEntry(job.image.inputPalette, 0, 10, 20, 30);
    SetEntry(job.image.inputPalette, 1, 40, 50, 60);
    RunStage(to, PaletteOriginal);
    ASSERT_FALSE(job.failed);
    std::vector<uint8_t> expected;
    if (to == 24) {
      for (int v : pixels) {
        const std::vector<uint8_t> colour = v ? std::vector<uint8_t>{40, 50, 60} : std::vector<uint8_t>{10, 20, 30};
        expected.insert(expected.end(), colour.begin(), colour.end());
      }
    } else {
      // At 4 and 8 bits the pixel values stay 0 and 1 and the two colours move to the output
      // palette, whereas at 24 bits the colours themselves are written.
      expected = Pack(pixels, 11, to);
      EXPECT_EQ(job.image.outputPalette[0][0] + job.image.outputPalette[0][2], 40);
      EXPECT_EQ(job.image.outputPalette[1][1], 50);
    }
    EXPECT_EQ(CurrentRaster(), expected) << to;
    EXPECT_EQ(job.image.bitsPerPixel, to);
    // Output rows are packed to whole bytes without the source's 4-byte padding: 6 bytes at 4
    // bits, 11 at 8 and 33 at 24.
    EXPECT_EQ(job.image.rowBytes, (11 * to + 7) / 8);
    EXPECT_EQ(job.files.currentWorkFile, 1);
    EXPECT_TRUE(FileIsTemporary(job.files.sourceHandle));  // the raster now lives in work file 1
  }
}

TEST(ColourStage, ExpandsFourAndEightBitsThroughTheInputPalette) {
  // 4 bits: 5 x 3, rows of 4 bytes, the nibble after pixel 4 is junk.
  const std::vector<int> nibbles = {1, 2, 3, 4, 5, 15, 14, 13, 0, 9, 6, 7, 8, 10, 11};
  const std::vector<uint8_t> raster4 = {0x12, 0x34, 0x5F, 0xEE, 0xFE, 0xD0, 0x9F, 0x00, 0x67, 0x8A, 0xBF, 0x11};
  // 8 bits: 3 x 2, rows of 4 bytes.
  const std::vector<int> indexes = {200, 0, 17, 255, 3, 128};
  // The 99 closing each row is padding, and would appear as a pixel if the stage ran through the
  // rows without skipping it.
  const std::vector<uint8_t> raster8 = {200, 0, 17, 99, 255, 3, 128, 99};
  for (int16_t from : {4, 8}) {
    ScratchDir dir;
    MessageRecorder recorder;
    if (from == 4)
      LoadRaster(5, 3, 4, 4, raster4);
    else
      LoadRaster(3, 2, 8, 4, raster8);
    // Each component follows a different formula, so swapped components or a wrong index are
    // visible. Index 200, for example, becomes (200, 120, 55).
    for (int i = 0; i < 256; ++i) SetEntry(job.image.inputPalette, i, i, (i * 7) & 255, 255 - i);
    RunStage(24, PaletteVga);
    ASSERT_FALSE(job.failed);
    std::vector<uint8_t> expected;
    for (int v : from == 4 ? nibbles : indexes) {
      expected.push_back(static_cast<uint8_t>(v));
      expected.push_back(static_cast<uint8_t>((v * 7) & 255));
      expected.push_back(static_cast<uint8_t>(255 - v));
    }
    EXPECT_EQ(CurrentRaster(), expected) << from;
    EXPECT_EQ(job.image.rowBytes, from == 4 ? 15 : 9);
  }
}

// The low four bits of each component are dropped before weighting. (17,34,51) becomes 1, 2, 3 and
// gives 5 + 18 + 6 = 29, stored as 29 at 8 bits and as 29 / 16 = 1 at 4 bits; (15,15,15) falls to
// 0.
TEST(ColourStage, GreyPalettesFollowTheLuminanceRule) {
  const std::vector<Rgb> pixels = {{255, 255, 255}, {0, 0, 0},    {255, 0, 0},    {0, 255, 0},
                                   {0, 0, 255},     {17, 34, 51}, {200, 100, 50}, {15, 15, 15},
                                   {128, 64, 250},  {16, 16, 16}, {99, 1, 240},   {240, 240, 240}};
  for (int16_t to : {8, 4}) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(4, 3, 24, 12, RgbBytes(pixels));
    RunStage(to, PaletteGray);
    ASSERT_FALSE(job.failed);
    std::vector<int> expected;
    for (const Rgb& p : pixels) {
      int level = 5 * (p.r >> 4) + 9 * (p.g >> 4) + 2 * (p.b >> 4);
      expected.push_back(to == 8 ? level : level / 16);
    }
    EXPECT_EQ(expected[0], to == 8 ? 240 : 15);  // white
    EXPECT_EQ(CurrentRaster(), Pack(expected, 4, to));
    const int entries = to == 8 ? 256 : 16;
    for (int i = 0; i < entries; ++i) {
      // The 16-level palette is spread by 17 so that its last entry reaches 255. The 256-level one
      // is the identity, although the weighting yields no level above 240.
      const int v = to == 8 ? i : 17 * i;
      ASSERT_EQ(job.image.outputPalette[i][0], v);
      ASSERT_EQ(job.image.outputPalette[i][1], v);
      ASSERT_EQ(job.image.outputPalette[i][2], v);
    }
  }
}

// Samples positions across the table rather than comparing all of it. Some colours occur more than
// once, such as black at 0, 16, 248 and 255, so the search tests below depend on the lowest index
// winning.
TEST(VgaPalette, HoldsTheStandardColoursRampAndHueRuns) {
  struct Case {
    int index;
    uint8_t r, g, b;
  } cases[] = {
      {0, 0, 0, 0},        {1, 0, 0, 168},     {6, 168, 84, 0},   {7, 168, 168, 168},  {9, 84, 84, 252},
      {15, 252, 252, 252}, {16, 0, 0, 0},      {17, 20, 20, 20},  {23, 96, 96, 96},    {31, 252, 252, 252},
      {32, 0, 0, 252},     {33, 64, 0, 252},   {37, 252, 0, 188}, {40, 252, 0, 0},     {44, 252, 252, 0},
      {48, 0, 252, 0},     {52, 0, 252, 252},  {55, 0, 64, 252},  {56, 124, 124, 252}, {81, 196, 180, 252},
      {104, 0, 0, 112},    {151, 56, 68, 112}, {176, 0, 0, 64},   {200, 32, 32, 64},   {226, 52, 44, 64},
      {247, 44, 48, 64},   {248, 0, 0, 0},     {255, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VgaPalette[c.index][0], c.r) << c.index;
    EXPECT_EQ(VgaPalette[c.index][1], c.g) << c.index;
    EXPECT_EQ(VgaPalette[c.index][2], c.b) << c.index;
  }
}

// The built-in table must equal a search that expands each nibble by 17, while other palettes are
// searched with a factor of 16. At least one key has to come out differently, otherwise the two
// paths could be swapped without any test noticing.
TEST(VgaIndexTable, MeasuresFromSeventeenTimesTheKeyAndDiffersFromTheSearch) {
  const uint8_t* table = VgaIndexTable();
  // Remembers the first key on which the two scales disagree; -1 means none has been found.
  int differing = -1;
  for (int key = 0; key < 4096; ++key) {
    ASSERT_EQ(table[key], Nearest(VgaPalette, 256, key, 17)) << key;
    if (differing < 0 && Nearest(VgaPalette, 256, key, 16) != table[key]) differing = key;
  }
  EXPECT_GE(differing, 0);      // a palette file with the same colours maps that key elsewhere
  EXPECT_EQ(table[0xFFF], 15);  // white: the lowest of the three (252,252,252) entries
  EXPECT_EQ(table[0x000], 0);   // black: the lowest of the black entries
}

TEST(ColourStage, VgaRemapUsesTheBuiltInTableForEveryKey) {
  ScratchDir dir;
  MessageRecorder recorder;
  // 128 x 32: every key once, with low bits that the key ignores.
  std::vector<Rgb> pixels;
  // Pixel number and key are the same, so the output can be indexed by key. Key 0x123 becomes (19,
  // 47, 48), whose high nibbles are 1, 2 and 3; the additions stay below 16 and cannot spill into
  // the next nibble.
  for (int key = 0; key < 4096; ++key)
    pixels.push_back({static_cast<uint8_t>((key >> 8) * 16 + key % 16),
                      static_cast<uint8_t>(((key >> 4) & 15) * 16 + 15),
                      static_cast<uint8_t>((key & 15) * 16 + (key >> 9))});
  LoadRaster(128, 32, 24, 384, RgbBytes(pixels));
  RunStage(8, PaletteVga);
  ASSERT_FALSE(job.failed);
  const std::vector<uint8_t> out = CurrentRaster();
  ASSERT_EQ(out.size(), 4096u);
  for (int key = 0; key < 4096; ++key) ASSERT_EQ(out[key], Nearest(VgaPalette, 256, key, 17)) << key;
  EXPECT_TRUE(SamePalette(job.image.outputPalette, VgaPalette, 256));
}

TEST(ColourStage, EqualDistancesGoToTheLowerIndex) {
  // The image's own palette is searched. Entry 7 (31,15,15) has key (16,0,0), which is 256
  // away from both entry 1 (32,0,0) and entry 4 (0,0,0), and 675 from itself.
  struct Case {
    int16_t from, to;
    std::vector<uint8_t> raster, expected;
  } cases[] = {
      {4, 8, {0x74, 0x10}, {1, 4, 1}},  // the search over 256 entries
      {8, 4, {7, 4, 1}, {0x14, 0x10}},  // the search over 16 entries
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    // The single row has no padding, so its byte count is the raster size: two bytes for three
    // 4-bit pixels, three for 8-bit ones.
    LoadRaster(3, 1, c.from, static_cast<int16_t>(c.raster.size()), c.raster);
    // White is far from all three colours searched for, so the unused entries cannot win or join a
    // tie.
    for (int i = 0; i < 256; ++i) SetEntry(job.image.inputPalette, i, 255, 255, 255);
    SetEntry(job.image.inputPalette, 1, 32, 0, 0);
    SetEntry(job.image.inputPalette, 4, 0, 0, 0);
    SetEntry(job.image.inputPalette, 7, 31, 15, 15);
    job.expandedFrom16 = 1;  // 4 bits keep the image's first 16 entries
    // The optimised palette of a palette image is its own, searched; the original one
    // is an index copy between 4 and 8 bits.
    RunStage(c.to, PaletteOptimize);
    EXPECT_FALSE(job.failed);
    EXPECT_EQ(CurrentRaster(), c.expected) << c.to;
  }
}

TEST(ColourStage, FourBitRemapKeepsThePixelOrder) {
  // 5 x 2 four-bit rows of 4 bytes (junk nibble and padding), palette entries 0..15 of a
  // kind each map to themselves.
  const std::vector<int> nibbles = {1, 2, 3, 4, 5, 15, 14, 13, 0, 9};
  // The nibble after pixel 4 and the fourth byte of each row are filled with nonzero junk, so a
  // slip in row stepping or nibble order changes the result.
  const std::vector<uint8_t> raster = {0x12, 0x34, 0x5F, 0x77, 0xFE, 0xD0, 0x9C, 0x77};
  for (PaletteKind kind : {PaletteVga, PaletteGray}) {
    ScratchDir dir;
    MessageRecorder recorder;
    LoadRaster(5, 2, 4, 4, raster);
    for (int i = 0; i < 16; ++i) {
      if (kind == PaletteVga)
        SetEntry(job.image.inputPalette, i, VgaPalette[i][0], VgaPalette[i][1], VgaPalette[i][2]);
      else
        SetEntry(job.image.inputPalette, i, 17 * i, 17 * i, 17 * i);
    }
    RunStage(4, kind);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(CurrentRaster(), Pack(nibbles, 5, 4)) << kind;
    // Five 4-bit pixels need 20 bits, hence 3 bytes: the padding byte of the source row is not
    // carried over.
    EXPECT_EQ(job.image.rowBytes, 3);
  }
}

// An 8-bit image keeps its own first 16 entries at 4 bits only if expandedFrom16 is set. Otherwise
// the first 16 VGA colours take over and the pixels have to be matched to them.
TEST(ColourStage, FourBitOwnPaletteIsTheImagesOnlyWhenItHadSixteenColours) {
  for (int expanded : {0, 1}) {
    ScratchDir dir;
    MessageRecorder recorder;
    // 8-bit source, 3 x 1: indexes 2, 0, 1.
    LoadRaster(3, 1, 8, 3, {2, 0, 1});
    for (int i = 0; i < 256; ++i) SetEntry(job.image.inputPalette, i, 255, 255, 255);
    SetEntry(job.image.inputPalette, 0, 0, 0, 0);
    SetEntry(job.image.inputPalette, 1, 250, 10, 10);
    SetEntry(job.image.inputPalette, 2, 10, 10, 250);
    job.expandedFrom16 = static_cast<uint8_t>(expanded);
    RunStage(4, PaletteOriginal);
    ASSERT_FALSE(job.failed);
    if (expanded) {
      // The indexes 2, 0, 1 come through unchanged, packed as 0x20 and 0x10 with an empty last
      // nibble.
      EXPECT_EQ(CurrentRaster(), (std::vector<uint8_t>{0x20, 0x10}));
      EXPECT_EQ(job.image.outputPalette[1][0], 250);
    } else {
      // The VGA colours: (240,0,0) is nearest bright red 12, (0,0,240) bright blue 9.
      EXPECT_TRUE(SamePalette(job.image.outputPalette, VgaPalette, 16));
      // The keys keep only the high nibbles: 250 gives 15 and 10 gives 0, so the two colours are
      // searched as 0x00F and 0xF00. The search uses scale 16 and stops after 16 entries.
      std::vector<int> expected = {Nearest(VgaPalette, 16, 0x00F, 16), 0, Nearest(VgaPalette, 16, 0xF00, 16)};
      EXPECT_EQ(CurrentRaster(), Pack(expected, 3, 4));
    }
  }
}

// The weights add up to 16, so a grey keeps its own value and 128 is the first one to turn white.
// Full components are used, not nibbles: green alone reaches 2295 / 16 = 143 and becomes 1, red
// alone reaches 79 and becomes 0.
TEST(ColourStage, ReducesToOneBitAtLuminance128) {
  const std::vector<Rgb> colours = {{128, 128, 128}, {127, 127, 127}, {255, 0, 0},    {0, 255, 0},
                                    {0, 0, 255},     {255, 255, 0},   {0, 255, 255},  {255, 0, 255},
                                    {255, 255, 255}, {0, 0, 0},       {131, 124, 130}};
  auto bit = [](const Rgb& c) { return (5 * c.r + 9 * c.g + 2 * c.b) / 16 >= 128 ? 1 : 0; };
  std::vector<int> expected;
  for (const Rgb& c : colours) expected.push_back(bit(c));
  EXPECT_EQ(expected[0], 1);
  EXPECT_EQ(expected[1], 0);
  for (int16_t from : {24, 8, 4}) {
    ScratchDir dir;
    MessageRecorder recorder;
    std::vector<uint8_t> raster;
    if (from == 24) {
      raster = RgbBytes(colours);
    } else {
      // For palette sources pixel i is index i, and the colours are supplied through the input
      // palette instead. Eleven colours still fit in 4 bits, so all three depths must give the
      // same bits.
      std::vector<int> indexes;
      for (size_t i = 0; i < colours.size(); ++i) indexes.push_back(static_cast<int>(i));
      raster = Pack(indexes, 11, from);
    }
    LoadRaster(11, 1, from, static_cast<int16_t>(raster.size()), raster);
    for (size_t i = 0; i < colours.size(); ++i)
      SetEntry(job.image.inputPalette, static_cast<int>(i), colours[i].r, colours[i].g, colours[i].b);
    RunStage(1, PaletteVga);
    ASSERT_FALSE(job.failed);
    EXPECT_EQ(CurrentRaster(), Pack(expected, 11, 1)) << from;
    EXPECT_EQ(job.image.rowBytes, 2);
    // Both palettes end up black and white even though VGA was requested. The input palette is
    // rewritten too, because its old colours no longer describe the 1-bit raster; 765 is 3 * 255.
    for (Palette* p : {&job.image.inputPalette, &job.image.outputPalette}) {
      EXPECT_EQ((*p)[0][0] + (*p)[0][1] + (*p)[0][2], 0);
      EXPECT_EQ((*p)[1][0] + (*p)[1][1] + (*p)[1][2], 765);
    }
  }
}

TEST(ColourStage, BrokenRastersStopOrStaySafe) {
  {  // a raster shorter than its rows say
    ScratchDir dir;
    MessageRecorder recorder;
    // Three rows of 12 bytes need 36, so the third row breaks off after 6. The error appears only
    // after two good rows, and the job must still point at the 24-bit source with the work file
    // closed.
    LoadRaster(4, 3, 24, 12, std::vector<uint8_t>(30, 100));
    const int16_t source = job.files.sourceHandle;
    RunStage(8, PaletteGray);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Read Error"});
    EXPECT_EQ(job.files.sourceHandle, source);
    EXPECT_EQ(job.image.bitsPerPixel, 24);
    EXPECT_EQ(job.files.workHandle, -1);
  }
  {  // rows shorter than the width needs: only rowBytes are read, the rest counts as 0
    ScratchDir dir;
    MessageRecorder recorder;
    // A row of five pixels needs 15 bytes but holds 6, enough for two white pixels. The other
    // three count as black, so each output row is 11000 followed by zero bits, or 0xC0.
    LoadRaster(5, 2, 24, 6, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255});
    RunStage(1, PaletteGray, 0);
    EXPECT_FALSE(job.failed);
    EXPECT_EQ(CurrentRaster(), (std::vector<uint8_t>{0xC0, 0xC0}));
  }
  {  // rows too long for 24 bits
    ScratchDir dir;
    MessageRecorder recorder;
    // At 24 bits this row would take 33000 bytes, more than a signed 16-bit count can hold, so the
    // conversion is refused before any work file becomes current.
    LoadRaster(11000, 1, 8, 11000, std::vector<uint8_t>(11000, 1));
    RunStage(24, PaletteOriginal);
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Image Too Wide to Convert"});
    EXPECT_EQ(job.files.currentWorkFile, 0);
  }
  {  // nonsense sizes
    ScratchDir dir;
    MessageRecorder recorder;
    // Negative sizes leave no rows to process. Even with dithering on, the stage has to finish
    // without a failure and give an empty raster.
    LoadRaster(-3, 2, 8, -4, {1, 2, 3});
    RunStage(1, PaletteGray, 1);
    EXPECT_FALSE(job.failed);
    EXPECT_TRUE(CurrentRaster().empty());
  }
}

namespace {
// A stored 8-bit BMP of one pixel whose 256 palette entries are given (blue, green, red, 0).
void WritePaletteBmp(const char* name, const Palette& palette) {
  std::vector<uint8_t> f = {'B', 'M'};
  auto put = [&f](uint32_t v, int n) {
    // Writes the lowest byte first, as BMP fields require: put(40, 4) appends 40, 0, 0, 0.
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The headers take 14 + 40 = 54 bytes and the palette 256 * 4 = 1024, so the pixels start at
  // 1078. The final 4 bytes are the one-pixel row, since BMP rows are padded to a multiple of
  // four.
  put(54 + 1024 + 4, 4), put(0, 4), put(54 + 1024, 4);     // file size, reserved, data offset
  put(40, 4), put(1, 4), put(1, 4), put(1, 2), put(8, 2);  // header size, 1 x 1, planes, bits
  put(0, 4), put(4, 4), put(2835, 4), put(2835, 4), put(256, 4), put(0, 4);
  for (int i = 0; i < 256; ++i) f.insert(f.end(), {palette[i][2], palette[i][1], palette[i][0], 0});
  put(0, 4);
  WriteBytes(name, f);
}
}  // namespace

TEST(ColourStage, FilePaletteComesFromAnotherImageAndIsSearched) {
  // Entry 3 (0,0,168) and entry 200 (0,0,252): the key of (0,0,208) is 208 away from the
  // first by the search; the built-in VGA table would take the second.
  Palette file = {};
  for (int i = 0; i < 256; ++i) SetEntry(file, i, 255, 255, 255);
  // At scale 16 the key stands for 208, which is 40 from 168 and 44 from 252, so entry 3 wins. At
  // scale 17 it would be 221, 53 and 31 away, and entry 200 would win.
  SetEntry(file, 3, 0, 0, 168);
  SetEntry(file, 200, 0, 0, 252);
  SetEntry(file, 9, 0, 0, 0);
  SetEntry(file, 20, 250, 0, 0);  // beyond 16: not used at 4 bits
  struct Case {
    int16_t bits;
    std::vector<uint8_t> expected;
  } cases[] = {{8, {3, 200, 9, 20}}, {4, {0x33, 0x99}}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    WritePaletteBmp("PAL.BMP", file);
    LoadRaster(4, 1, 24, 12, RgbBytes({{0, 0, 208}, {0, 0, 230}, {20, 10, 5}, {255, 0, 0}}));
    // The name differs in case from the file written above and still has to be found.
    strcpy(job.paletteFilePath, "pal.bmp");
    job.inputFormat = FormatTif;  // put back after the palette file's header was read
    RunStage(c.bits, PaletteFile);
    ASSERT_FALSE(job.failed) << (recorder.messages().empty() ? "" : recorder.messages()[0]);
    // With only 16 entries to choose from, (0,0,230) falls back from 200 to 3 and (255,0,0) from
    // 20 to the black entry 9, which gives 0x33 and 0x99.
    EXPECT_EQ(CurrentRaster(), c.expected) << c.bits;
    EXPECT_TRUE(SamePalette(job.image.outputPalette, file, 256));
    EXPECT_EQ(job.paletteFileHandle, -1);
    EXPECT_EQ(job.inputFormat, FormatTif);
    // The palette image is 1 x 1, so a width of 4 shows that reading its header did not replace
    // the description of the image being converted.
    EXPECT_EQ(job.image.width, 4);
  }
}

// The palette has to be available before any pixel is converted, so a file that cannot be opened
// leaves the source handle and the 24-bit depth as they were, with a single message.
TEST(ColourStage, AMissingPaletteFileStopsTheConversion) {
  ScratchDir dir;
  MessageRecorder recorder;
  LoadRaster(4, 1, 24, 12, std::vector<uint8_t>(12, 9));
  const int16_t source = job.files.sourceHandle;
  strcpy(job.paletteFilePath, "none.bmp");
  RunStage(8, PaletteFile);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Cannot Open Palette File"});
  EXPECT_EQ(job.files.sourceHandle, source);
  EXPECT_EQ(job.image.bitsPerPixel, 24);
}
