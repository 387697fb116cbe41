// The table of file formats walked row by row against the parts it drives: detection and
// the extensions, the command line's type names, the usage lists and the title, the
// chooser's listing, the format buttons, the codec table, and the depths each writer takes
// as whole conversions find them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test.h"
#include "core/command_line.h"
#include "core/pipeline.h"
#include "formats/codecs.h"
#include "io/buffered_io.h"
#include "job/file_formats.h"
#include "job/job.h"
#include "recorder.h"
#include "scratch.h"
#include "screen/file_chooser.h"
#include "screen/hotspots.h"
#include "screen/main_screen.h"
#include "screen_fixture.h"

namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Fills the job from words as the process entry hands them over (in capitals).
void Fill(std::vector<std::string> words) {
  static std::vector<std::string> kept;
  static std::vector<char*> argv;
  kept = std::move(words);
  kept.insert(kept.begin(), "CONVERT");
  argv.clear();
  for (std::string& w : kept) argv.push_back(&w[0]);
  ResetJob();
  FillJobFromArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(FileFormats, EveryRecognisedTextDetectsItsFormatAndEveryWrittenExtensionAFormatWritingIt) {
  for (int i = 1; i < kFormatRows; ++i) {
    const FormatFacts& f = kFileFormats[i];
    SCOPED_TRACE(f.typeName);
    for (const char* text : f.recognised) {
      if (!text) continue;
      char name[kPathSize];
      snprintf(name, sizeof name, "c:\\pics\\photo%s", Lower(text).c_str());
      EXPECT_EQ(DetectFormat(name), f.format) << name;
    }
    // LBM writes the ".LBM" that is read as PBM: a written name is recognised as a format
    // of the same extension.
    char written[kPathSize];
    snprintf(written, sizeof written, "out%s", f.extension);
    EXPECT_STREQ(FormatExtension(DetectFormat(written)), f.extension);
    EXPECT_EQ(FormatExtension(f.format), f.extension);
  }
  char lbm[] = "A.LBM";
  EXPECT_EQ(DetectFormat(lbm), FormatPbm);
  EXPECT_STREQ(FormatExtension(FormatUnknown), "");
  EXPECT_STREQ(FormatExtension(static_cast<FileFormat>(kFormatRows)), "");
}

TEST(FileFormats, EveryTypeNameIsTakenByInfileAndOutfileAndGivesItsExtension) {
  for (int i = 1; i < kFormatRows; ++i) {
    const FormatFacts& f = kFileFormats[i];
    SCOPED_TRACE(f.typeName);
    EXPECT_EQ(FormatOfTypeName(f.typeName), f.format);
    Fill({"PIC.DAT", "OUT", "OUTFILE", f.typeName, "INFILE", f.typeName});
    EXPECT_EQ(job.outputFormat, f.format);
    EXPECT_EQ(job.inputFormat, f.format);
    EXPECT_EQ(std::string(job.outputPath), std::string("OUT") + f.extension);
  }
  EXPECT_EQ(FormatOfTypeName(""), FormatUnknown);
  EXPECT_EQ(FormatOfTypeName("bmp"), FormatUnknown);  // the words arrive in capitals
}

TEST(FileFormats, TheUsageListsAndTheTitleNameEveryFormatOnce) {
  const std::string list = std::string(", ") + UsageTypeList() + ", ";
  const std::string title = kProgramTitle;
  size_t lastInTitle = 0;
  for (int i = 1; i < kFormatRows; ++i) {
    const FormatFacts& f = kFileFormats[i];
    const std::string listed = ", " + Lower(f.typeName) + ", ";
    const size_t at = list.find(listed);
    ASSERT_NE(at, std::string::npos) << f.typeName;
    EXPECT_EQ(list.find(listed, at + 1), std::string::npos) << f.typeName;
    // The usage's place of the name: how many names stand before it.
    int before = 0;
    for (size_t c = 0; c < at; ++c) before += list.compare(c, 2, ", ") == 0;
    EXPECT_EQ(before, f.usagePlace) << f.typeName;
    // The title names the formats in code order.
    const size_t inTitle = title.find(f.typeName, lastInTitle);
    EXPECT_NE(inTitle, std::string::npos) << f.typeName;
    lastInTitle = inTitle;
  }
  EXPECT_STREQ(UsageTypeList(), "bmp, gif, pcx, lbm, pbm, tga, tif, png, jpg");
}

TEST(FileFormats, EveryKnownFormatHasACodecAndNoOtherCodeHasOne) {
  for (int i = 0; i <= kFormatRows; ++i)
    EXPECT_EQ(CodecFor(static_cast<FileFormat>(i)) != nullptr, i > 0 && i < kFormatRows) << i;
  EXPECT_EQ(CodecFor(static_cast<FileFormat>(-1)), nullptr);
}

class FormatScreen : public ScreenTest {
 protected:
  // The screen installs its way out as the window's close box: no later test may find it.
  void TearDown() override {
    SetWindowCloseHandler(nullptr);
    ScreenTest::TearDown();
  }
};

TEST_F(FormatScreen, TheChooserListsEveryRecognisedNameAndOneButtonOfEachFormatChoosesIt) {
  ScratchDir scratch{"CVXXXXXX"};
  ASSERT_TRUE(AllocateIoBuffers());
  std::vector<std::string> images;
  for (int i = 1; i < kFormatRows; ++i)
    for (const char* text : kFileFormats[i].recognised)
      if (text) images.push_back("F" + std::to_string(i) + text);
  for (const std::string& name : images) WriteBytes(Lower(name), {1});
  WriteBytes("f.txt", {1});
  WriteBytes("bmp", {1});
  BuildMainScreen();
  MainScreen& s = mainScreen;
  ChooserEntry list[kMaxChooserEntries];
  ListDirectory(list, s.input);
  std::vector<std::string> files;
  for (int i = 0; i < s.input.count; ++i)
    if (list[i].kind != kEntryDrive && !(list[i].kind & kAttributeDirectory)) files.push_back(list[i].name);
  std::sort(images.begin(), images.end());
  EXPECT_EQ(files, images);

  for (int i = 1; i < kFormatRows; ++i) {
    const PushButton& b = s.formats[i - 1];
    EXPECT_STREQ(b.label, kFileFormats[i].typeName);
    const std::string folder = job.startDirectory;
    CopyText(job.outputPath, (folder + "OUT.XYZ").c_str());
    for (int k = 0; k < hotspotCount; ++k)
      if (hotspots[k].x1 == b.x && hotspots[k].y1 == b.y) hotspots[k].handler();
    EXPECT_EQ(job.outputFormat, kFileFormats[i].format) << b.label;
    EXPECT_EQ(std::string(job.outputPath), folder + "OUT" + kFileFormats[i].extension) << b.label;
    for (int k = 0; k < kKnownFormats; ++k) EXPECT_EQ(s.formats[k].state, k == i - 1 ? 1 : 2) << b.label;
  }
}

// Each writer at each depth the colour stage makes: a depth it writes converts, one it does
// not is refused before any file is opened with its own message alone.
TEST(FileFormats, EachWriterTakesItsDepthsAndRefusesTheOthersWithItsMessage) {
  ASSERT_TRUE(AllocateIoBuffers());
  const int16_t depths[] = {1, 4, 8, 24};
  for (int i = 1; i < kFormatRows; ++i) {
    const FormatFacts& f = kFileFormats[i];
    for (int16_t bits : depths) {
      SCOPED_TRACE(std::string(f.typeName) + " " + std::to_string(bits));
      ScratchDir dir;
      ResetJob();
      Bytes raster;
      for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
          raster.push_back(static_cast<uint8_t>(x * 19));
          raster.push_back(static_cast<uint8_t>(y * 36));
          raster.push_back(static_cast<uint8_t>(x * y * 3));
        }
        raster.push_back(0);  // rows of 40 bytes
      }
      WriteThroughCodec(FormatBmp, "IN.BMP", 24, 13, 7, raster, 40);
      remove("raster.bin");
      ResetJob();
      CopyText(job.inputPath, "IN.BMP");
      CopyText(job.outputPath, (std::string("OUT") + f.extension).c_str());
      job.inputFormat = FormatBmp;
      job.outputFormat = f.format;
      job.outputBits = bits;
      MessageRecorder recorder;
      RunConversion();
      const char* refusal = DepthRefusalOf(f.format, bits);
      EXPECT_EQ(HasDepth(f.writes, bits), refusal == nullptr);
      if (HasDepth(f.writes, bits)) {
        EXPECT_TRUE(recorder.messages().empty()) << recorder.messages()[0];
        EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"IN.BMP", std::string("OUT") + f.extension}));
      } else {
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(recorder.messages(), std::vector<std::string>{refusal});
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"IN.BMP"});
      }
    }
  }
}
