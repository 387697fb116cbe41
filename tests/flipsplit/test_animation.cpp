// The animation reader: header fields, palette order and brightening, frame doubling,
// and the frame image that cannot be had.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "animation.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SPACE_IS_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test sits in an #if of its own because a
// compiler without that feature could not parse the call.
#define ADDRESS_SPACE_IS_RESERVED 1
#endif
#endif

namespace {

// Returns null when no temporary file can be made; otherwise the caller closes the stream. The
// rewind matters: without it a reader would start behind the bytes just written.
std::FILE* FileOf(const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Builds 23 bytes: 12 of signature, 2 of frame count, 1 of height, 1 of width, 2 of delay and 5 of
// filler. Two-byte fields go high byte first.
std::vector<uint8_t> HeaderBytes(uint16_t frames, uint8_t h, uint8_t w, uint16_t delay) {
  std::vector<uint8_t> b = {'A', 'N', 'I', 'M', 'a', 't', 'i', 'o', 'n', '-', '1', '2'};
  b.push_back(frames >> 8);
  b.push_back(frames & 0xFF);
  b.push_back(h);
  b.push_back(w);
  b.push_back(delay >> 8);
  b.push_back(delay & 0xFF);
  b.insert(b.end(), {9, 9, 9, 9, 9});
  return b;
}

// The values expose mix-ups: 0x0102 read low byte first would be 513, and 0xC350 is 50000 only if
// the delay is not held as a signed 16-bit number.
TEST(ReadAnimationHeader, BigEndianFieldsHeightBeforeWidth) {
  std::FILE* f = FileOf(HeaderBytes(0x0102, 8, 10, 0xC350));
  ASSERT_NE(f, nullptr);
  AnimationHeader header;
  ASSERT_TRUE(ReadAnimationHeader(f, header));
  EXPECT_STREQ(header.signature, "ANIMation-12");  // all 12 bytes, no zero among them
  EXPECT_EQ(header.frameCount, 0x0102);
  EXPECT_EQ(header.height, 8);
  EXPECT_EQ(header.width, 10);
  EXPECT_EQ(header.delay, 50000);
  EXPECT_EQ(std::ftell(f), 23);
  std::fclose(f);

  std::vector<uint8_t> shortHeader = HeaderBytes(1, 2, 3, 4);
  // Only a filler byte is missing, so all named fields are present and the header must still be
  // refused.
  shortHeader.pop_back();
  f = FileOf(shortHeader);
  EXPECT_FALSE(ReadAnimationHeader(f, header));
  std::fclose(f);
}

// Stored triples are red, blue, green: 1, 2, 3 times 4 gives red 4, green 12, blue 8, hence
// 0x040C08.
TEST(BuildPalette, ReordersAndBrightensBelow200) {
  struct Case {
    const char* what;
    uint8_t largest;       // stored in entry 255's first byte
    uint8_t b0, b1, b2;    // entry 1
    uint32_t expected1;    // colour of entry 1
    uint32_t expected255;  // colour of entry 255
  } cases[] = {
      {"largest 63: times 4", 63, 1, 2, 3, 0x04'0C'08, 0xFC'00'00},
      {"largest 100: times 2", 100, 10, 20, 30, 0x14'3C'28, 0xC8'00'00},
      {"largest 128: unchanged", 128, 10, 20, 30, 0x0A'1E'14, 0x80'00'00},
      {"largest 200: unchanged", 200, 10, 20, 30, 0x0A'1E'14, 0xC8'00'00},
      {"largest 0: unchanged", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t stored[kPaletteBytes] = {};
    stored[3] = c.b0;
    stored[4] = c.b1;
    stored[5] = c.b2;
    // Entry 255 starts at byte 765. In each case this byte is at least as large as any other, so
    // it alone settles the factor.
    stored[3 * 255] = c.largest;
    uint32_t palette[256];
    BuildPalette(stored, palette);
    EXPECT_EQ(palette[1], c.expected1) << c.what;
    EXPECT_EQ(palette[255], c.expected255) << c.what;
    EXPECT_EQ(palette[0], 0u) << c.what;
  }
}

TEST(ReadFrame, EveryPixelBecomesATwoByTwoBlock) {
  uint32_t palette[256];
  // Red is i, green and blue are both 255 - i, so no two indices share a colour and a wrong lookup
  // shows.
  for (int i = 0; i < 256; ++i) palette[i] = 0x10000u * i + 0x101u * (255 - i);
  AnimationHeader header = {};
  header.width = 3;
  header.height = 2;
  // Rows 7 8 9 / 1 2 3, then the next frame's first byte.
  std::FILE* f = FileOf({7, 8, 9, 1, 2, 3, 42});
  // The 3x2 frame doubles to 6x4 values. The filler is no palette colour, so a pixel left
  // unwritten fails the comparison.
  std::vector<uint32_t> image(6 * 4, 0xDEADBEEF);
  ASSERT_TRUE(ReadFrame(f, header, palette, image.data()));
  const int rows[4][6] = {{7, 7, 8, 8, 9, 9}, {7, 7, 8, 8, 9, 9}, {1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(image[y * 6 + x], palette[rows[y][x]]) << x << "," << y;
  }
  // The second frame has one byte of six.
  EXPECT_FALSE(ReadFrame(f, header, palette, image.data()));
  std::fclose(f);
}

// Runs the program in a child whose address space leaves no room for a 510x510 frame.
TEST(RunFlipsplit, FrameImageThatCannotBeHadEndsWithAMessage) {
#ifdef ADDRESS_SPACE_IS_RESERVED
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit a small address space";
#endif
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flipsplit-test-XXXXXX";
  std::vector<char> made(pattern.begin(), pattern.end());
  // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a zero
  // byte.
  made.push_back(0);
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  const std::string dir = made.data();
  const std::string input = std::string(dir) + "/big.cmf";
  const std::string output = std::string(dir) + "/out.txt";
  {
    std::vector<uint8_t> bytes = HeaderBytes(1, 255, 255, 0);
    // Holds the palette and one whole frame, so the run cannot fail for want of input.
    bytes.resize(bytes.size() + kPaletteBytes + 255 * 255, 5);
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Text still buffered here would be copied into the child and could be printed twice.
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a child that hangs fails the test instead of stalling it
    if (chdir(dir.c_str()) != 0) _exit(99);
    std::FILE* out = std::freopen(output.c_str(), "w", stdout);
    if (out == nullptr) _exit(99);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(98);
    std::fclose(statm);
    rlimit limit;
    // The first number in statm is the current address space in pages. The allowance on top is
    // 524288 bytes, while 510 * 510 pixels of 4 bytes need 1040400.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 512 * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(97);
    char name[] = "flipsplit";
    char file[] = "big.cmf";
    char* argv[] = {name, file, nullptr};
    // Leaves without returning into the test runner. _exit does not flush stdio, so the parent
    // sees only text flushed before this point.
    _exit(RunFlipsplit(2, argv));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal, such as the alarm's, ended the child. The setup codes 97 to 99 differ
  // from the expected 1.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::stringstream text;
  text << std::ifstream(output).rdbuf();
  // The header printout must come through even though the frame fails.
  EXPECT_NE(text.str().find("Width: 255\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Not enough memory for a frame of 510 x 510 pixels\n"), std::string::npos) << text.str();
  EXPECT_FALSE(std::ifstream(std::string(dir) + "/frame0.gif").good());
  const std::string clean = std::string("rm -rf '") + dir + "'";
  EXPECT_EQ(std::system(clean.c_str()), 0);
}

}  // namespace
