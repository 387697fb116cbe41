// The frame writer: colour matching, the exact bytes of small files, and the LZW stream
// of large frames read back by a plain table-driven GIF decoder written for the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "gif_frame_writer.h"

namespace {

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// A palette with distinct, asymmetric entries: red rises, green falls, blue jumps.
std::vector<uint32_t> SamplePalette() {
  std::vector<uint32_t> p(256);
  for (int i = 0; i < 256; ++i) p[i] = Rgb(i, 255 - i, (i * 37) & 0xFF);
  return p;
}

std::vector<uint8_t> WriteToBytes(const std::vector<uint32_t>& pixels, uint16_t w, uint16_t h,
                                  const std::vector<uint32_t>& palette, bool* ok = nullptr) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  const bool written = WriteGifFrame(f, pixels.data(), w, h, palette.data());
  if (ok) *ok = written;
  std::vector<uint8_t> bytes;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

struct Decoded {
  std::vector<int> codes;   // every code read, clear and end codes included
  std::vector<int> widths;  // the width each was read at
  std::vector<uint8_t> indices;
  bool sawEnd = false;
};

// Joins the sub-blocks starting at offset and decodes the LZW stream the usual way:
// the table grows one entry per code after the first, the width grows once the table
// reaches 2^width entries (up to 12 bits), and a clear code starts over.
Decoded DecodeStream(const std::vector<uint8_t>& file, size_t offset) {
  std::vector<uint8_t> data;
  while (offset < file.size() && file[offset] != 0) {
    const size_t n = file[offset];
    data.insert(data.end(), file.begin() + offset + 1, file.begin() + offset + 1 + n);
    offset += n + 1;
  }
  Decoded out;
  std::vector<int> prefix(4096, -1), suffix(4096, 0);
  for (int i = 0; i < 256; ++i) suffix[i] = i;
  int size = 258, width = 9, previous = -1;
  size_t bit = 0;
  auto firstByte = [&](int code) {
    while (prefix[code] >= 0) code = prefix[code];
    return suffix[code];
  };
  auto expand = [&](int code) {
    std::vector<uint8_t> s;
    for (; code >= 0; code = prefix[code]) s.push_back(static_cast<uint8_t>(suffix[code]));
    out.indices.insert(out.indices.end(), s.rbegin(), s.rend());
  };
  while (bit + width <= data.size() * 8) {
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
    out.codes.push_back(code);
    out.widths.push_back(width);
    if (code == 256) {
      size = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) {
      out.sawEnd = true;
      break;
    }
    if (previous >= 0 && size < 4096) {
      prefix[size] = previous;
      suffix[size] = firstByte(code < size ? code : previous);
      ++size;
      if (size == (1 << width) && width < 12) ++width;
    }
    if (code >= size) break;  // not decodable
    expand(code);
    previous = code;
  }
  return out;
}

TEST(ColourDistance, MeanOfComponentDifferencesRoundedDown) {
  struct Case {
    uint32_t a, b;
    int expected;
  } cases[] = {
      {Rgb(0, 0, 0), Rgb(255, 255, 255), 255},  {Rgb(10, 20, 30), Rgb(10, 20, 30), 0},
      {Rgb(1, 1, 0), Rgb(0, 0, 0), 0},           // 2 / 3
      {Rgb(0, 0, 3), Rgb(0, 0, 0), 1},           // blue alone
      {Rgb(0, 9, 0), Rgb(0, 0, 0), 3},           // green alone
      {Rgb(12, 0, 0), Rgb(0, 0, 0), 4},          // red alone
      {Rgb(200, 10, 50), Rgb(100, 60, 40), 53},  // (100 + 50 + 10) / 3
      {Rgb(100, 60, 40), Rgb(200, 10, 50), 53},  // either order
  };
  for (const Case& c : cases) EXPECT_EQ(ColourDistance(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
}

TEST(NearestPaletteIndex, ExactThenFirstWithinThresholdThenZero) {
  const uint32_t grey = Rgb(100, 100, 100);
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint32_t>> entries;  // the rest of the palette is black
    uint32_t value;
    int expected;
  } cases[] = {
      {"first of two equal entries", {{5, grey}, {9, grey}}, grey, 5},
      {"exact match beats an earlier entry at distance 0", {{2, Rgb(101, 101, 100)}, {8, grey}}, grey, 8},
      {"distance 1 and distance 0 count alike", {{0, Rgb(103, 100, 100)}, {7, Rgb(102, 100, 100)}}, grey, 0},
      {"lowest within the first threshold reached",
       {{3, Rgb(130, 100, 100)}, {4, Rgb(110, 100, 100)}, {6, Rgb(110, 100, 100)}},
       grey,
       4},
      {"later and nearer wins over earlier and farther",
       {{1, Rgb(160, 100, 100)}, {200, Rgb(106, 100, 100)}},
       grey,
       200},
      {"nothing within 254 gives 0", {}, Rgb(255, 255, 255), 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> palette(256, 0);
    for (const auto& e : c.entries) palette[e.first] = e.second;
    EXPECT_EQ(NearestPaletteIndex(c.value, palette.data(), 256), c.expected) << c.what;
  }
  // A white palette entry 254 away still counts.
  std::vector<uint32_t> palette(256, 0);
  palette[17] = Rgb(2, 0, 0);
  EXPECT_EQ(NearestPaletteIndex(Rgb(255, 255, 255), palette.data(), 256), 17);
}

TEST(WriteGifFrame, OnePixelFileIsTheMinimalGif) {
  const std::vector<uint32_t> palette = SamplePalette();
  bool ok = false;
  const std::vector<uint8_t> f = WriteToBytes({palette[0]}, 1, 1, palette, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(f.size(), 799u);
  const std::vector<uint8_t> head = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0xF7, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 13), head);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(f[13 + 3 * i], (palette[i] >> 16) & 0xFF) << i;
    ASSERT_EQ(f[14 + 3 * i], (palette[i] >> 8) & 0xFF) << i;
    ASSERT_EQ(f[15 + 3 * i], palette[i] & 0xFF) << i;
  }
  const std::vector<uint8_t> tail = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x07, 8, 4, 0x00, 0x01, 0x04, 0x04, 0x00, 0x3B};
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 781, f.end()), tail);
}

TEST(WriteGifFrame, SmallFramesGiveTheExpectedCodes) {
  const std::vector<uint32_t> palette = SamplePalette();
  // 2x2 of entry 3: codes 256, 3, 258, 3, 257.
  std::vector<uint8_t> f = WriteToBytes(std::vector<uint32_t>(4, palette[3]), 2, 2, palette);
  const std::vector<uint8_t> tail = {6, 0x00, 0x07, 0x08, 0x1C, 0x10, 0x10, 0x00, 0x3B};
  ASSERT_EQ(f.size(), 792u + tail.size());
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 792, f.end()), tail);
  EXPECT_EQ(f[786], 2);
  EXPECT_EQ(f[788], 2);

  // 3x2, non-square and with a repeated pair: 1 2 1 / 2 1 2.
  const std::vector<uint32_t> px = {palette[1], palette[2], palette[1], palette[2], palette[1], palette[2]};
  f = WriteToBytes(px, 3, 2, palette);
  EXPECT_EQ(f[6] | f[7] << 8, 3);
  EXPECT_EQ(f[8] | f[9] << 8, 2);
  const Decoded d = DecodeStream(f, 792);
  EXPECT_EQ(d.codes, (std::vector<int>{256, 1, 2, 258, 258, 257}));
  EXPECT_EQ(d.indices, (std::vector<uint8_t>{1, 2, 1, 2, 1, 2}));
}

TEST(WriteGifFrame, LargeFramesWidenAndClearInStepWithADecoder) {
  std::vector<uint32_t> palette = SamplePalette();
  struct Case {
    uint16_t w, h;
    int colours;
  } cases[] = {
      {510, 510, 256},  // many resets
      {510, 96, 7},     // few colours: long strings, later resets
      {1, 700, 256},    // one column
  };
  for (const Case& c : cases) {
    std::mt19937 random(c.w * 1000 + c.h);
    std::vector<uint32_t> px(size_t(c.w) * c.h);
    std::vector<uint8_t> expected(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
      expected[i] = static_cast<uint8_t>(random() % c.colours);
      px[i] = palette[expected[i]];
    }
    bool ok = false;
    const std::vector<uint8_t> f = WriteToBytes(px, c.w, c.h, palette, &ok);
    EXPECT_TRUE(ok);
    const Decoded d = DecodeStream(f, 792);
    EXPECT_TRUE(d.sawEnd) << c.w << "x" << c.h;
    EXPECT_EQ(d.indices, expected) << c.w << "x" << c.h;
    ASSERT_GE(d.codes.size(), 257u);
    // The 256th code after the clear is the first one at 10 bits.
    EXPECT_EQ(d.widths[255], 9);
    EXPECT_EQ(d.widths[256], 10);
    // Codes 258..4096 are assigned with one data code each; then comes the clear, and
    // the next code is at 9 bits.
    size_t clear = 0;
    for (size_t i = 1; i < d.codes.size() && clear == 0; ++i) {
      if (d.codes[i] == 256) clear = i;
    }
    if (px.size() > 20000) {
      ASSERT_EQ(clear, 1u + 3839u) << c.w << "x" << c.h;
      EXPECT_EQ(d.widths[clear], 12);
      EXPECT_EQ(d.widths[clear + 1], 9);
    }
    // Sub-blocks: all but the last hold 255 bytes.
    size_t at = 792;
    while (at < f.size() && f[at] != 0) {
      const size_t n = f[at];
      at += n + 1;
      if (at < f.size() && f[at] != 0) {
        ASSERT_EQ(n, 255u);
      }
    }
    EXPECT_EQ(at + 2, f.size());
    EXPECT_EQ(f.back(), 0x3B);
  }
}

TEST(WriteGifFrame, ColoursOutsideThePaletteAreMatched) {
  std::vector<uint32_t> palette(256, Rgb(0, 0, 0));
  palette[4] = Rgb(200, 0, 0);
  palette[9] = Rgb(0, 0, 200);
  // Near red, near blue, white (red and blue at 188 alike: the lower wins), exact black.
  const std::vector<uint32_t> px = {Rgb(190, 5, 0), Rgb(0, 0, 210), Rgb(255, 255, 255), Rgb(0, 0, 0)};
  const Decoded d = DecodeStream(WriteToBytes(px, 4, 1, palette), 792);
  EXPECT_EQ(d.indices, (std::vector<uint8_t>{4, 9, 4, 0}));
}

TEST(WriteGifFrame, RefusesAnEmptyImageAndEndsOnFailingWrites) {
  const std::vector<uint32_t> palette = SamplePalette();
  const std::vector<uint32_t> px(64 * 48, palette[7]);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(WriteGifFrame(f, px.data(), 0, 48, palette.data()));
  EXPECT_FALSE(WriteGifFrame(f, px.data(), 64, 0, palette.data()));
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);

  for (int mode : {_IONBF, _IOFBF}) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) {
      GTEST_SKIP() << "no /dev/full";
    }
    std::setvbuf(full, nullptr, mode, 512);
    EXPECT_FALSE(WriteGifFrame(full, px.data(), 64, 48, palette.data())) << mode;
    std::fclose(full);
  }
}

}  // namespace
