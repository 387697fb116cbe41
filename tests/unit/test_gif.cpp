// The GIF codec: header and block parsing, the LZW decoder on streams built here code by
// code, the repacking and interlace passes, the encoder's exact bytes, and round trips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/pipeline.h"
#include "formats/codecs.h"
#include "formats/gif.h"
#include "io/buffered_io.h"
#include "io/work_files.h"
#include "job/job.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<std::pair<int, int>> Codes;  // code, width in bits

// Codes packed least significant bit first, as GIF does.
Bytes PackCodes(const Codes& codes) {
  Bytes out;
  uint32_t acc = 0;
  int held = 0;
  for (const auto& c : codes) {
    acc |= static_cast<uint32_t>(c.first) << held;
    held += c.second;
    while (held >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      held -= 8;
    }
  }
  if (held > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// Data sub-blocks of at most blockSize bytes and the zero terminator.
Bytes SubBlocks(const Bytes& data, size_t blockSize = 255, bool terminator = true) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += blockSize) {
    size_t n = std::min(blockSize, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  if (terminator) out.push_back(0);
  return out;
}

// The stream every decoder reads without any table entry: each pixel its own root code,
// and a clear code before the code width would have to grow.
Codes PlainCodes(const Bytes& pixels, int codeSize) {
  const int clear = 1 << codeSize, width = codeSize + 1, perRun = (1 << codeSize) - 2;
  Codes codes;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % perRun == 0) codes.push_back({clear, width});
    codes.push_back({pixels[i], width});
  }
  codes.push_back({clear + 1, width});
  return codes;
}

struct GifLayout {
  const char* version = "GIF89a";
  int width = 6, height = 5;
  int globalBits = 8;  // 0: no global table
  int localBits = 0;   // 0: no local table
  bool interlaced = false;
  int left = 0, top = 0;
  int screenWidth = -1, screenHeight = -1;  // -1: the image's
  int codeSize = -1;                        // -1: the depth (2 for 1 bit)
  std::vector<Bytes> extensions;
  Bytes data;  // sub-blocks
};

// A colour table of 2^bits entries: entry i is (i + offset, 255 - i, 7i + offset).
Bytes Table(int bits, int offset) {
  Bytes t;
  for (int i = 0; i < (1 << bits); ++i) {
    t.push_back(static_cast<uint8_t>(i + offset));
    t.push_back(static_cast<uint8_t>(255 - i));
    t.push_back(static_cast<uint8_t>(i * 7 + offset));
  }
  return t;
}

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

Bytes MakeGif(const GifLayout& s) {
  Bytes b(s.version, s.version + 6);
  Put16(b, s.screenWidth >= 0 ? s.screenWidth : s.width);
  Put16(b, s.screenHeight >= 0 ? s.screenHeight : s.height);
  b.push_back(static_cast<uint8_t>(s.globalBits ? 0x80 | 0x70 | (s.globalBits - 1) : 0x70));
  b.push_back(0);
  b.push_back(0);
  if (s.globalBits) {
    Bytes t = Table(s.globalBits, 1);
    b.insert(b.end(), t.begin(), t.end());
  }
  for (const Bytes& e : s.extensions) b.insert(b.end(), e.begin(), e.end());
  b.push_back(0x2C);
  Put16(b, s.left);
  Put16(b, s.top);
  Put16(b, s.width);
  Put16(b, s.height);
  b.push_back(static_cast<uint8_t>((s.localBits ? 0x80 | (s.localBits - 1) : 0) | (s.interlaced ? 0x40 : 0)));
  if (s.localBits) {
    Bytes t = Table(s.localBits, 2);
    b.insert(b.end(), t.begin(), t.end());
  }
  const int bits = s.localBits ? s.localBits : s.globalBits;
  b.push_back(static_cast<uint8_t>(s.codeSize >= 0 ? s.codeSize : (bits == 1 ? 2 : bits)));
  b.insert(b.end(), s.data.begin(), s.data.end());
  b.push_back(0x3B);
  return b;
}

int CodeSizeOf(int bits) { return bits == 1 ? 2 : bits; }

// width x height pixels of a pattern that differs along both axes.
Bytes Pattern(int width, int height, int bits) {
  Bytes p;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.push_back(static_cast<uint8_t>((x * 3 + y * 5 + x * y) % (1 << bits)));
  return p;
}

// One byte per pixel to the packed work-file rows.
Bytes PackRows(const Bytes& pixels, int width, int height, int bits) {
  const int rowBytes = (width * bits + 7) / 8;
  Bytes out(static_cast<size_t>(rowBytes) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = pixels[y * width + x];
      const int bit = x * bits;
      out[y * rowBytes + bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
    }
  return out;
}

Bytes ReadAll(int16_t handle) {
  Bytes out;
  uint8_t buf[4096];
  int32_t n;
  while ((n = FileRead(handle, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

struct Decoded {
  bool failed;
  std::vector<std::string> messages;
  Bytes raster;
};

// Runs the two reading operations on the file as the pipeline does.
Decoded Decode(const Bytes& file) {
  ResetJob();
  AllocateIoBuffers();
  WriteBytes("IN.GIF", file);
  MessageRecorder recorder;
  job.files.sourceHandle = FileOpen("IN.GIF", kOpenReadOnly);
  job.inputFormat = FormatGif;
  CodecFacts facts = {};
  ReadHeader(facts);  // holds a table of 2, 3 and 5 to 7 bits at 4 or 8
  if (!job.failed) ReadImage(facts);
  Decoded d;
  d.failed = job.failed;
  d.messages = recorder.messages();
  if (!job.failed) d.raster = ReadAll(job.files.sourceHandle);
  CloseJobFiles();
  return d;
}

const std::vector<std::string> kBadFile = {"Error in Input File"};

TEST(GifReader, ReadsEveryDepthAndLayoutIntoPackedTopFirstRows) {
  struct Case {
    const char* name;
    int width, height, globalBits, localBits;
    bool interlaced;
  } cases[] = {
      {"8-bit 6x5", 6, 5, 8, 0, false},
      {"4-bit width 5", 5, 3, 4, 0, false},
      {"1-bit width 10", 10, 4, 1, 0, false},
      {"local 256 without global", 7, 3, 0, 8, false},
      {"local 16 over global 256", 13, 7, 8, 4, false},
      {"interlaced 8-bit 13x7", 13, 7, 8, 0, true},
      {"interlaced 4-bit 5x11", 5, 11, 4, 0, true},
      {"interlaced 1-bit 9x10", 9, 10, 1, 0, true},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const int bits = c.localBits ? c.localBits : c.globalBits;
    const Bytes pixels = Pattern(c.width, c.height, bits);
    // An interlaced file stores the rows in pass order.
    Bytes stored;
    if (c.interlaced) {
      for (const GifInterlacePass& pass : {GifInterlacePass{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int r = pass.first; r < c.height; r += pass.step)
          stored.insert(stored.end(), pixels.begin() + r * c.width, pixels.begin() + (r + 1) * c.width);
    } else {
      stored = pixels;
    }
    GifLayout s;
    s.width = c.width;
    s.height = c.height;
    s.globalBits = c.globalBits;
    s.localBits = c.localBits;
    s.interlaced = c.interlaced;
    s.data = SubBlocks(PackCodes(PlainCodes(stored, CodeSizeOf(bits))));
    const Decoded d = Decode(MakeGif(s));
    ASSERT_FALSE(d.failed) << c.name;
    EXPECT_EQ(job.image.width, c.width) << c.name;
    EXPECT_EQ(job.image.height, c.height) << c.name;
    EXPECT_EQ(job.image.bitsPerPixel, bits) << c.name;
    EXPECT_EQ(job.image.rowBytes, (c.width * bits + 7) / 8) << c.name;
    EXPECT_EQ(d.raster, PackRows(pixels, c.width, c.height, bits)) << c.name;
    const Bytes table = Table(bits, c.localBits ? 2 : 1);
    EXPECT_EQ(0, memcmp(job.image.inputPalette, table.data(), table.size())) << c.name;
    EXPECT_EQ(job.image.paletteSource, kPaletteFromFile) << c.name;
  }
}

TEST(GifReader, PutsInterlacedRowsInOrderForEveryHeightUpToNine) {
  ScratchDir dir;
  for (int height = 1; height <= 9; ++height) {
    // Row r holds the value r everywhere; the file stores them in pass order.
    Bytes stored;
    std::vector<int> order;
    for (int r = 0; r < height; r += 8) order.push_back(r);
    for (int r = 4; r < height; r += 8) order.push_back(r);
    for (int r = 2; r < height; r += 4) order.push_back(r);
    for (int r = 1; r < height; r += 2) order.push_back(r);
    for (int r : order) stored.insert(stored.end(), 3, static_cast<uint8_t>(r + 10));
    GifLayout s;
    s.width = 3;
    s.height = height;
    s.interlaced = true;
    s.data = SubBlocks(PackCodes(PlainCodes(stored, 8)));
    const Decoded d = Decode(MakeGif(s));
    ASSERT_FALSE(d.failed) << height;
    Bytes expected;
    for (int r = 0; r < height; ++r) expected.insert(expected.end(), 3, static_cast<uint8_t>(r + 10));
    EXPECT_EQ(d.raster, expected) << height;
  }
  // Height 3 as stated plainly: stored rows go to image rows 0, 2 and 1.
  GifLayout s;
  s.width = 2;
  s.height = 3;
  s.interlaced = true;
  s.data = SubBlocks(PackCodes(PlainCodes({1, 1, 2, 2, 3, 3}, 8)));
  EXPECT_EQ(Decode(MakeGif(s)).raster, (Bytes{1, 1, 3, 3, 2, 2}));
}

TEST(GifReader, SkipsExtensionsAndIgnoresEverythingAfterTheFirstImage) {
  ScratchDir dir;
  const Bytes pixels = Pattern(6, 5, 8);
  GifLayout plain;
  plain.version = "GIF87a";
  plain.data = SubBlocks(PackCodes(PlainCodes(pixels, 8)));
  const Decoded base = Decode(MakeGif(plain));
  ASSERT_FALSE(base.failed);

  GifLayout rich = plain;
  rich.version = "GIF89a";
  rich.extensions = {
      {0x21, 0xF9, 4, 0x01, 10, 0, 3, 0},                        // graphic control
      {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 2, '!', '!', 0},  // comment in two sub-blocks
      {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
      {0x21, 0x01, 0},  // an empty one
  };
  Bytes file = MakeGif(rich);
  file.pop_back();  // a second image after the first, then the trailer
  GifLayout second;
  second.data = SubBlocks(PackCodes(PlainCodes(Bytes(30, 7), 8)));
  Bytes more = MakeGif(second);
  file.insert(file.end(), more.begin() + 13 + 768, more.end());
  const Decoded d = Decode(file);
  ASSERT_FALSE(d.failed) << (d.messages.empty() ? "" : d.messages[0]);
  EXPECT_EQ(d.raster, base.raster);
  EXPECT_EQ(d.raster, pixels);
}

TEST(GifReader, TakesAFileWithoutColourTableAsGrey) {
  ScratchDir dir;
  GifLayout s;
  s.globalBits = 0;
  s.codeSize = 8;
  s.data = SubBlocks(PackCodes(PlainCodes(Pattern(6, 5, 8), 8)));
  Bytes file = MakeGif(s);
  file[10] = 0x07;  // depth 8, no table
  const Decoded d = Decode(file);
  ASSERT_FALSE(d.failed);
  EXPECT_EQ(job.image.bitsPerPixel, 8);
  EXPECT_EQ(job.image.paletteSource, kPaletteGrayRamp);
}

TEST(GifReader, RefusesBadHeadersWithErrorInInputFile) {
  ScratchDir dir;
  GifLayout good;
  good.data = SubBlocks(PackCodes(PlainCodes(Pattern(6, 5, 8), 8)));
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"not GIF",
       [&] {
         Bytes f = MakeGif(good);
         f[0] = 'J';
         return f;
       }()},
      {"trailer before any image",
       [&] {
         Bytes f = MakeGif(good);
         f.resize(13 + 768);
         f.push_back(0x3B);
         f.insert(f.end(), 20, 0);
         return f;
       }()},
      {"unknown block byte",
       [&] {
         GifLayout s = good;
         s.extensions = {{0x00}};
         return MakeGif(s);
       }()},
      {"code size 1",
       [&] {
         GifLayout s = good;
         s.codeSize = 1;
         return MakeGif(s);
       }()},
      {"code size 12",
       [&] {
         GifLayout s = good;
         s.codeSize = 12;
         return MakeGif(s);
       }()},
      {"index beyond a 4-bit table",
       [&] {
         GifLayout s = good;
         s.globalBits = 4;
         s.codeSize = 8;
         return MakeGif(s);
       }()},
      {"width 0",
       [&] {
         GifLayout s = good;
         s.width = 0;
         return MakeGif(s);
       }()},
      {"height 0",
       [&] {
         GifLayout s = good;
         s.height = 0;
         return MakeGif(s);
       }()},
      {"width above 32767",
       [&] {
         GifLayout s = good;
         s.width = 40000;
         return MakeGif(s);
       }()},
      {"extension running off the end",
       Bytes{'G', 'I', 'F', '8', '9', 'a', 6, 0, 5, 0, 0, 0, 0, 0x21, 0xFE, 200, 'x', 'y', 'z', 0, 0, 0, 0, 0}},
      {"empty file", Bytes{}},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.file);
    EXPECT_TRUE(d.failed) << c.name;
    EXPECT_EQ(d.messages, kBadFile) << c.name;
  }
}

// The image keeps its own size and pixels wherever it lies on the logical screen, also
// partly or wholly beyond it; its codes are of the stated size, whatever the table's bits.
TEST(GifReader, ReadsTheImageAtItsOwnSizeWithAnyCodeSizeFrom2To11) {
  ScratchDir dir;
  struct Case {
    const char* name;
    int screenWidth, screenHeight, left, top, bits, codeSize;
  } cases[] = {
      {"inside a larger screen", 40, 30, 9, 4, 8, 8},
      {"beyond the screen", 4, 3, 2, 2, 8, 8},
      {"screen of no size", 0, 0, 0, 0, 4, 4},
      {"1-bit table, code size 8", -1, -1, 0, 0, 1, 8},
      {"8-bit table, code size 2", -1, -1, 0, 0, 8, 2},
      {"4-bit table, code size 9", -1, -1, 0, 0, 4, 9},
      {"5-bit table, code size 11", -1, -1, 0, 0, 5, 11},
      {"3-bit table, code size 3", -1, -1, 0, 0, 3, 3},
  };
  for (const Case& c : cases) {
    GifLayout s;
    s.width = 13;
    s.height = 7;
    s.screenWidth = c.screenWidth;
    s.screenHeight = c.screenHeight;
    s.left = c.left;
    s.top = c.top;
    s.globalBits = c.bits;
    s.codeSize = c.codeSize;
    const int used = c.bits < c.codeSize ? c.bits : c.codeSize;  // indexes fit both
    const Bytes pixels = Pattern(13, 7, used);
    s.data = SubBlocks(PackCodes(PlainCodes(pixels, c.codeSize)));
    const Decoded d = Decode(MakeGif(s));
    ASSERT_FALSE(d.failed) << c.name;
    EXPECT_EQ(job.image.width, 13) << c.name;
    EXPECT_EQ(job.image.height, 7) << c.name;
    EXPECT_EQ(job.image.storedBits, c.bits) << c.name;
    const int held = c.bits == 1 ? 1 : c.bits <= 4 ? 4 : 8;
    EXPECT_EQ(d.raster, PackRows(pixels, 13, 7, held)) << c.name;
  }
}

TEST(GifReader, AcceptsCodeSizeTwoForOneBitImagesWithClearCodeFour) {
  ScratchDir dir;
  // 10 pixels wide: rows of 2 bytes whose last 6 bits are 0.
  const Bytes pixels = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1};
  GifLayout s;
  s.width = 10;
  s.height = 2;
  s.globalBits = 1;
  s.data = SubBlocks(PackCodes(PlainCodes(pixels, 2)));  // clear 4, end 5, 3-bit codes
  const Decoded d = Decode(MakeGif(s));
  ASSERT_FALSE(d.failed);
  EXPECT_EQ(d.raster, (Bytes{0xB2, 0xC0, 0x4E, 0x40}));
}

// ---- the decoder on streams built code by code ----

struct StreamCase {
  const char* name;
  int bits;
  Codes codes;
  Bytes pixels;  // what a GIF decoder makes of them
};

Decoded DecodeStream(int bits, const Codes& codes, int width, int height) {
  GifLayout s;
  s.width = width;
  s.height = height;
  s.globalBits = bits;
  s.data = SubBlocks(PackCodes(codes));
  return Decode(MakeGif(s));
}

TEST(GifDecoder, BuildsStringsAndWidensCodesWhereAGifEncoderDoes) {
  std::vector<StreamCase> cases = {
      // Clear, 7, then 258 (= last + 1: the string 7 7), then 258 again, then 259 = 7 7 7.
      {"code equal to last + 1",
       8,
       {{256, 9}, {7, 9}, {258, 9}, {258, 9}, {259, 9}, {257, 9}},
       {7, 7, 7, 7, 7, 7, 7, 7}},
      // 1 bit: entries 6 and 7 come with the 2nd and 3rd code; after 7 codes are 4 bits.
      {"1-bit widens after entry 7", 1, {{4, 3}, {1, 3}, {0, 3}, {6, 3}, {7, 4}, {5, 4}}, {1, 0, 1, 0, 0, 1}},
      // Entry 8 (0 1) is defined by a 4-bit code and read back as one.
      {"1-bit entries past 7", 1, {{4, 3}, {1, 3}, {1, 3}, {0, 3}, {6, 4}, {8, 4}, {5, 4}}, {1, 1, 0, 1, 1, 0, 1}},
      {"repeated clear codes", 8, {{256, 9}, {256, 9}, {3, 9}, {256, 9}, {4, 9}, {257, 9}}, {3, 4}},
      {"no clear code at the start", 8, {{9, 9}, {8, 9}, {258, 9}, {257, 9}}, {9, 8, 9, 8}},
      {"4-bit, code size 4", 4, {{16, 5}, {15, 5}, {1, 5}, {18, 5}, {17, 5}}, {15, 1, 15, 1}},
  };
  // 8 bits: 255 codes at 9 bits define entries up to 511, then codes are 10 bits wide.
  {
    StreamCase c{"8-bit widens after entry 511", 8, {{256, 9}}, {}};
    for (int i = 0; i < 255; ++i) {
      c.codes.push_back({i, 9});
      c.pixels.push_back(static_cast<uint8_t>(i));
    }
    c.codes.push_back({511, 10});  // entry 511 = 253 254
    c.pixels.push_back(253);
    c.pixels.push_back(254);
    c.codes.push_back({257, 10});
    cases.push_back(c);
  }
  // A full table not followed by a clear code: 12-bit codes go on, nothing more is defined.
  {
    StreamCase c{"full table without clear", 8, {{256, 9}}, {}};
    for (int i = 0; i < 3839; ++i) {  // entries 258 .. 4095
      const int width = i < 255 ? 9 : i < 767 ? 10 : i < 1791 ? 11 : 12;
      c.codes.push_back({i % 200, width});
      c.pixels.push_back(static_cast<uint8_t>(i % 200));
    }
    // Entry 4095 is the last two codes' first bytes: 37 38; 258 is 0 1.
    for (int code : {4095, 258, 5, 4095}) c.codes.push_back({code, 12});
    for (int v : {37, 38, 0, 1, 5, 37, 38}) c.pixels.push_back(static_cast<uint8_t>(v));
    c.codes.push_back({257, 12});
    cases.push_back(c);
  }
  ScratchDir dir;
  for (const StreamCase& c : cases) {
    const Decoded d = DecodeStream(c.bits, c.codes, static_cast<int>(c.pixels.size()), 1);
    ASSERT_FALSE(d.failed) << c.name << ": " << (d.messages.empty() ? "" : d.messages[0]);
    EXPECT_EQ(d.raster, PackRows(c.pixels, static_cast<int>(c.pixels.size()), 1, c.bits)) << c.name;
  }
}

TEST(GifDecoder, RefusesStreamsThatDoNotYieldTheImage) {
  ScratchDir dir;
  struct Case {
    const char* name;
    Codes codes;
    int pixels;  // width of the 1-row image
  } cases[] = {
      {"code above the defined ones", {{256, 9}, {1, 9}, {300, 9}, {257, 9}}, 3},
      {"undefined code after a clear", {{256, 9}, {258, 9}, {257, 9}}, 2},
      {"end code before the last pixel", {{256, 9}, {1, 9}, {2, 9}, {257, 9}}, 3},
      {"data ends without end code, pixels missing", {{256, 9}, {1, 9}}, 2},
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeStream(8, c.codes, c.pixels, 1);
    EXPECT_TRUE(d.failed) << c.name;
    EXPECT_EQ(d.messages, kBadFile) << c.name;
  }
}

TEST(GifDecoder, DropsPixelsBeyondTheImageAndToleratesAMissingEndCode) {
  ScratchDir dir;
  // Six pixels for a 2x2 image: the work file holds exactly four.
  Decoded d = DecodeStream(8, PlainCodes({1, 2, 3, 4, 5, 6}, 8), 2, 2);
  ASSERT_FALSE(d.failed);
  EXPECT_EQ(d.raster, (Bytes{1, 2, 3, 4}));
  // Every pixel is there and the data sub-blocks end before an end code.
  d = DecodeStream(8, {{256, 9}, {1, 9}, {2, 9}, {3, 9}}, 3, 1);
  ASSERT_FALSE(d.failed);
  EXPECT_EQ(d.raster, (Bytes{1, 2, 3}));
}

// A greedy LZW encoder as GIF encoders work: a clear code first; the width grows one code
// after the entry that needs it; a clear code once entry 4095 is made.
Codes LzwCodes(const Bytes& pixels, int codeSize) {
  const int clear = 1 << codeSize;
  std::map<std::pair<int, int>, int> table;
  int next = clear + 2, width = codeSize + 1;
  Codes codes = {{clear, width}};
  auto emit = [&](int code) {
    codes.push_back({code, width});
    if (next >= (1 << width) && width < 12) ++width;
  };
  int prefix = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    auto found = table.find({prefix, pixels[i]});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    if (next < 4096) {
      table[{prefix, pixels[i]}] = next++;
    } else {
      codes.push_back({clear, width});
      table.clear();
      next = clear + 2;
      width = codeSize + 1;
    }
    prefix = pixels[i];
  }
  emit(prefix);
  codes.push_back({clear + 1, width});
  return codes;
}

// A pixel value that looks random, the same on every run.
int Noise(int x, int y) {
  return static_cast<int>(
      ((static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u)) * 2654435761u >> 20);
}

TEST(GifDecoder, WritesLongStringsAcrossTheWriteBufferAndCutsTheLastOne) {
  ScratchDir dir;
  struct Case {
    const char* name;
    int bits, width, height;
    std::function<int(int x, int y)> pixel;
    int extra;         // pixels coded past the image, all like the last one
    size_t blockSize;  // of the data sub-blocks
  } cases[] = {
      // Strings grow to over 400 bytes: every length modulo 8, ending anywhere in the
      // write buffer, whose 32767 bytes the image fills almost three times.
      {"one colour", 8, 300, 300, [](int, int) { return 7; }, 0, 255},
      {"one colour, the last string cut", 8, 301, 299, [](int, int) { return 200; }, 700, 255},
      {"bands", 8, 613, 157, [](int x, int y) { return (x / 37 + y / 11) % 256; }, 0, 1},
      {"bands, the last string cut", 8, 517, 129, [](int x, int y) { return (x / 5 + y) % 9 * 28; }, 333, 97},
      {"1-bit stripes", 1, 413, 77, [](int x, int y) { return (x / 3 + y / 2) % 2; }, 50, 200},
      {"4-bit texture", 4, 999, 101, [](int x, int y) { return (x * x / 7 + y) % 16; }, 0, 255},
      // Noise: strings of one to three bytes, the table full and cleared again and again,
      // codes of every width wherever the gathered sub-blocks end.
      {"noise", 8, 700, 400, [](int x, int y) { return Noise(x, y) % 256; }, 0, 255},
      {"4-bit noise in 1-byte sub-blocks", 4, 333, 211, [](int x, int y) { return Noise(x, y) % 16; }, 40, 1},
  };
  for (const Case& c : cases) {
    Bytes pixels;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) pixels.push_back(static_cast<uint8_t>(c.pixel(x, y)));
    Bytes coded = pixels;
    coded.insert(coded.end(), c.extra, pixels.back());
    GifLayout s;
    s.width = c.width;
    s.height = c.height;
    s.globalBits = c.bits;
    s.data = SubBlocks(PackCodes(LzwCodes(coded, CodeSizeOf(c.bits))), c.blockSize);
    const Decoded d = Decode(MakeGif(s));
    ASSERT_FALSE(d.failed) << c.name << ": " << (d.messages.empty() ? "" : d.messages[0]);
    EXPECT_EQ(d.raster, PackRows(pixels, c.width, c.height, c.bits)) << c.name;
  }
}

TEST(GifDecoder, ReportsEveryTruncationOfTheFile) {
  ScratchDir dir;
  GifLayout s;
  s.width = 13;
  s.height = 7;
  s.interlaced = true;
  s.data = SubBlocks(PackCodes(PlainCodes(Pattern(13, 7, 8), 8)), 40);
  const Bytes file = MakeGif(s);
  ASSERT_FALSE(Decode(file).failed);
  // Cut anywhere before the last data sub-block is complete, the file is refused.
  for (size_t n = 0; n + 2 < file.size(); ++n) {
    const Decoded d = Decode(Bytes(file.begin(), file.begin() + n));
    EXPECT_TRUE(d.failed) << n;
    EXPECT_EQ(d.messages, kBadFile) << n;
  }
  // Without the block terminator and the trailer nothing is missing.
  EXPECT_FALSE(Decode(Bytes(file.begin(), file.end() - 2)).failed);
}

TEST(GifReader, NoticesAFullDiskInTheRepackingAndReorderingPasses) {
  struct Case {
    const char* name;
    int bits;
    bool interlaced;
  } cases[] = {{"4-bit repacking", 4, false}, {"1-bit repacking", 1, false}, {"reordering", 8, true}};
  for (const Case& c : cases) {
    ScratchDir dir;
    // The decoding pass writes work file 1; the next pass writes work file 2, a full disk.
    FullDiskWorkFile full(2);
    GifLayout s;
    s.width = 9;
    s.height = 4;
    s.globalBits = c.bits;
    s.interlaced = c.interlaced;
    s.data = SubBlocks(PackCodes(PlainCodes(Pattern(9, 4, c.bits), CodeSizeOf(c.bits))));
    const Decoded d = Decode(MakeGif(s));
    EXPECT_TRUE(d.failed) << c.name;
    EXPECT_EQ(d.messages, std::vector<std::string>{"Insufficient Disk Space for Conversion"}) << c.name;
  }
}

TEST(GifReader, SuppliesThePaletteOfAPaletteFile) {
  ScratchDir dir;
  AllocateIoBuffers();
  GifLayout s;
  s.globalBits = 4;
  s.data = SubBlocks(PackCodes(PlainCodes(Pattern(6, 5, 4), 4)));
  WriteBytes("PAL.GIF", MakeGif(s));
  job.image.width = 640;
  job.image.height = 480;
  job.image.bitsPerPixel = 24;
  job.image.rowBytes = 1920;
  CopyText(job.paletteFilePath, "PAL.GIF");
  job.paletteFileHandle = FileOpen("PAL.GIF", kOpenReadOnly);
  ReadPaletteFile();
  FileClose(job.paletteFileHandle);
  EXPECT_FALSE(job.failed);
  const Bytes table = Table(4, 1);
  EXPECT_EQ(0, memcmp(job.image.outputPalette, table.data(), table.size()));
  EXPECT_EQ(job.image.width, 640);
  EXPECT_EQ(job.image.height, 480);
  EXPECT_EQ(job.image.bitsPerPixel, 24);
  EXPECT_EQ(job.image.rowBytes, 1920);
}

// ---- the writer ----

// Writes the raster (rows of rowBytes) as a GIF; returns the file.
Bytes Encode(const Bytes& raster, int width, int height, int bits, int rowBytes, const Palette* palette = nullptr) {
  ResetJob();
  AllocateIoBuffers();
  WriteBytes("RASTER", raster);
  job.files.sourceHandle = FileOpen("RASTER", kOpenReadOnly);
  job.files.outputHandle = FileCreate("OUT.GIF");
  job.image.width = static_cast<int16_t>(width);
  job.image.height = static_cast<int16_t>(height);
  job.image.bitsPerPixel = static_cast<int16_t>(bits);
  job.image.rowBytes = static_cast<int16_t>(rowBytes);
  if (palette) memcpy(job.image.outputPalette, *palette, sizeof(Palette));
  WriteGifHeader();
  if (!job.failed) WriteGifImage();
  EXPECT_FALSE(job.failed);
  CloseJobFiles();
  return ReadBytes("OUT.GIF");
}

TEST(GifWriter, WritesTheOnePixelImageAsTheKnownBytes) {
  ScratchDir dir;
  Palette palette;
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) palette[i][k] = static_cast<uint8_t>(i * (k + 1));
  const Bytes file = Encode({5}, 1, 1, 8, 1, &palette);
  ASSERT_EQ(file.size(), 799u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 13), (Bytes{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0xF7, 0, 0}));
  EXPECT_EQ(0, memcmp(file.data() + 13, palette, 768));
  EXPECT_EQ(Bytes(file.begin() + 781, file.end()),
            (Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 7, 8, 4, 0x00, 0x0B, 0x04, 0x04, 0x00, 0x3B}));
}

TEST(GifWriter, WritesOneBitImagesWithCodeSizeTwo) {
  ScratchDir dir;
  Palette palette = {};
  palette[1][0] = palette[1][1] = palette[1][2] = 255;
  palette[2][0] = 99;  // beyond the table: not written
  const Bytes file = Encode({0x80}, 2, 1, 1, 1, &palette);
  EXPECT_EQ(file, (Bytes{'G', 'I',  'F', '8', '7', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0,    0,    0,    255, 255,
                         255, 0x2C, 0,   0,   0,   0,   2, 0, 1, 0, 0,    2, 2, 0x0C, 0x0A, 0x00, 0x3B}));
  EXPECT_EQ(Encode({0x12}, 1, 1, 4, 1)[10], 0xB3);
}

// Sub-blocks to the bytes they carry; fails on a malformed block chain.
Bytes Unblock(const Bytes& file, size_t start) {
  Bytes data;
  size_t i = start;
  while (i < file.size() && file[i] != 0) {
    data.insert(data.end(), file.begin() + i + 1, file.begin() + i + 1 + file[i]);
    i += 1 + file[i];
  }
  EXPECT_EQ(i + 2, file.size()) << "terminator and trailer end the file";
  return data;
}

// The pairs of a de Bruijn sequence over 256 symbols appear once each, so an LZW encoder
// never finds a string of two pixels: every pixel after the first is one code, and the
// whole code stream follows from the width and clear rules alone.
Bytes EveryPairOnce() {
  Bytes seq;
  std::vector<int> a(2 * 2 + 1, 0);
  // The standard construction from Lyndon words, order 2, alphabet 256.
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 2) {
      if (2 % p == 0)
        for (int j = 1; j <= p; ++j) seq.push_back(static_cast<uint8_t>(a[j]));
    } else {
      a[t] = a[t - p];
      db(t + 1, p);
      for (int j = a[t - p] + 1; j < 256; ++j) {
        a[t] = j;
        db(t + 1, t);
      }
    }
  };
  db(1, 1);
  return seq;
}

TEST(GifWriter, WidensAtTheAssignedPowersOfTwoAndClearsAfterCode4093) {
  ScratchDir dir;
  const Bytes pixels = EveryPairOnce();
  ASSERT_EQ(pixels.size(), 65536u);
  const int width = 512, height = 128;
  // Expected: clear, then one code per pixel; the code emitted as code n is assigned
  // comes out before the width grows; after 4093 a 12-bit clear and 9 bits again.
  Codes expected = {{256, 9}};
  int w = 9, last = 257;
  for (size_t i = 0; i + 1 < pixels.size(); ++i) {
    expected.push_back({pixels[i], w});
    ++last;
    if (last == 512 || last == 1024 || last == 2048) ++w;
    if (last == 4093) {
      expected.push_back({256, w});
      w = 9;
      last = 257;
    }
  }
  expected.push_back({pixels.back(), w});
  expected.push_back({257, w});
  const Bytes file = Encode(pixels, width, height, 8, width);
  ASSERT_GT(file.size(), 13u + 768 + 11);
  EXPECT_EQ(Unblock(file, 13 + 768 + 11), PackCodes(expected));
  // Several clear codes were passed on the way.
  EXPECT_GT(pixels.size() / 3836, 10u);
}

TEST(GifWriter, EndsAnExactFullBlockWithTheTerminator) {
  ScratchDir dir;
  // 225 pixels of every-pair-once data give clear + 225 codes + end = 227 codes x 9 bits:
  // 255.4 bytes. 224 pixels: 226 x 9 = 2034 bits = 254.25 bytes, i.e. 255 bytes.
  const Bytes all = EveryPairOnce();
  const Bytes pixels(all.begin(), all.begin() + 224);
  const Bytes file = Encode(pixels, 224, 1, 8, 224);
  const size_t data = 13 + 768 + 11;
  ASSERT_EQ(file.size(), data + 1 + 255 + 2);
  EXPECT_EQ(file[data], 0xFF);
  EXPECT_EQ(file[data + 256], 0x00);
  EXPECT_EQ(file[data + 257], 0x3B);
}

TEST(GifWriter, RoundTripsEveryDepthAndOddWidthThroughTheReader) {
  struct Case {
    int width, height, bits, rowBytes;
  } cases[] = {
      {1, 1, 1, 1}, {1, 1, 4, 1},       {13, 7, 1, 4},     {13, 7, 4, 8},     {13, 7, 8, 16},
      {5, 3, 4, 3}, {300, 211, 8, 300}, {301, 97, 4, 151}, {999, 70, 1, 125}, {6000, 3, 8, 6000},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const int bytes = (c.width * c.bits + 7) / 8;
    Bytes raster(static_cast<size_t>(c.rowBytes) * c.height);
    uint32_t state = 12345;
    for (size_t i = 0; i < raster.size(); ++i) {
      state = state * 1103515245 + 12345;
      // Runs and noise, so that strings grow long and the dictionary fills.
      raster[i] = static_cast<uint8_t>((i / 37) % 3 == 0 ? (state >> 16) : (i / 11) * 29);
    }
    // Padding bits and bytes after the last pixel carry garbage the writer must skip.
    Bytes clean = raster;
    for (int y = 0; y < c.height; ++y) {
      const int usedBits = c.width * c.bits;
      if (usedBits % 8) clean[y * c.rowBytes + bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
      for (int x = bytes; x < c.rowBytes; ++x) clean[y * c.rowBytes + x] = 0;
    }
    const Bytes file = Encode(raster, c.width, c.height, c.bits, c.rowBytes);
    const Decoded d = Decode(file);
    ASSERT_FALSE(d.failed) << c.width << "x" << c.height << "x" << c.bits;
    Bytes expected;
    for (int y = 0; y < c.height; ++y)
      expected.insert(expected.end(), clean.begin() + y * c.rowBytes, clean.begin() + y * c.rowBytes + bytes);
    EXPECT_EQ(d.raster, expected) << c.width << "x" << c.height << "x" << c.bits;
  }
}

TEST(GifWriter, StopsAtAFullDisk) {
  ScratchDir dir;
  AllocateIoBuffers();
  MessageRecorder recorder;
  const Bytes raster = Pattern(200, 150, 8);
  WriteBytes("RASTER", raster);
  job.files.sourceHandle = FileOpen("RASTER", kOpenReadOnly);
  job.image.width = 200;
  job.image.height = 150;
  job.image.bitsPerPixel = 8;
  job.image.rowBytes = 200;
  for (bool header : {true, false}) {
    job.failed = 0;
    job.files.outputHandle = FileOpen("/dev/full", kOpenReadWrite);
    ASSERT_GE(job.files.outputHandle, 0);
    if (header)
      WriteGifHeader();
    else
      WriteGifImage();
    FileClose(job.files.outputHandle);
    EXPECT_TRUE(job.failed);
  }
  EXPECT_EQ(recorder.messages(), std::vector<std::string>(2, "Insufficient Disk Space for Conversion"));
}

TEST(GifWriter, RefusesDepthsItCannotWrite) {
  ScratchDir dir;
  AllocateIoBuffers();
  MessageRecorder recorder;
  job.files.outputHandle = FileCreate("OUT.GIF");
  job.image.width = 4;
  job.image.height = 4;
  job.image.bitsPerPixel = 24;
  WriteGifHeader();
  EXPECT_TRUE(job.failed);
  FileClose(job.files.outputHandle);
  EXPECT_TRUE(ReadBytes("OUT.GIF").empty());
}

}  // namespace
