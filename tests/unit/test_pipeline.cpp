/*
 * Tests the checks and control flow around a conversion. ValidateJob is called alone to pin down
 * its rules, wording and message order, while RunConversion is run on jobs that must stop early,
 * with existing files compared byte for byte afterwards. BuildGrayPalette is covered through the
 * palette and source marker it leaves in the shared job. Each test sets up the job fields first,
 * because these functions take their input from there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/pipeline.h"
#include "formats/codecs.h"
#include "io/work_files.h"
#include "job/job.h"
#include "recorder.h"
#include "scratch.h"

namespace {
// Formats are detected from the copied paths, so the copies come first. A test that wants another
// format must set it after this call, or it is overwritten.
void SetPaths(const char* in, const char* out) {
  strcpy(job.inputPath, in);
  strcpy(job.outputPath, out);
  job.inputFormat = DetectFormat(job.inputPath);
  job.outputFormat = DetectFormat(job.outputPath);
}
}  // namespace

TEST(ValidateJob, EveryFailingCheckSpeaksInOrder) {
  ScratchDir dir;
  MessageRecorder recorder;
  // The names differ in case alone and still count as the same file. The 24-bit GIF failure comes
  // first and does not stop the later name check.
  SetPaths("same.gif", "SAME.GIF");
  job.outputBits = 24;
  ValidateJob();
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"24 bit GIFs are not supported", "Input and Output files must be different"}));
}

TEST(ValidateJob, CapabilityRulesAndTheirMessages) {
  struct Case {
    const char* out;
    FileFormat format;
    int16_t bits;
    const char* resizeWidth;
    const char* message;  // null: passes
  } cases[] = {
      {"o.xyz", FormatUnknown, 8, "", "Unknown Output File Format"},
      {"o.lbm", FormatLbm, 24, "", "24 bit LBMs are not supported"},
      {"o.lbm", FormatPbm, 4, "", "Only 256 color PBM files are supported"},
      {"o.tga", FormatTga, 1, "", "2 color TGAs are not supported"},
      {"o.tga", FormatTga, 4, "", "16 color TGAs are not supported"},
      {"o.bmp", FormatBmp, 8, "1", "Resize dimensions must be larger than 2"},
      {"o.bmp", FormatBmp, 8, "2", nullptr},
      {"o.gif", FormatGif, 32, "", "Output bits must be 1, 4, 8, or 24"},
      {"o.bmp", FormatBmp, 16, "", nullptr},  // an unchanged 16-bit raster may go to BMP
      {"o.tga", FormatTga, 8, "", nullptr},
      {"o.lbm", FormatPbm, 8, "", nullptr},
      {"c:\\longdirname\\o.bmp", FormatBmp, 8, "", "Invalid Filename"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    SetPaths("in.bmp", c.out);
    // Overrides the detected format, so that one .lbm name can stand for both FormatLbm and
    // FormatPbm.
    job.outputFormat = c.format;
    job.outputBits = c.bits;
    // With a 16-bit input the 16-bit BMP case passes, while 32 bits on output is refused.
    job.image.bitsPerPixel = 16;  // the input's depth
    strcpy(job.resizeWidthText, c.resizeWidth);
    // The height is always acceptable, so the width text alone decides the resize cases. An empty
    // width passes.
    strcpy(job.resizeHeightText, "100");
    ValidateJob();
    if (c.message)
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{c.message}) << c.out << " " << c.bits;
    else
      EXPECT_TRUE(recorder.messages().empty()) << c.out << " " << c.bits << " " << recorder.messages()[0];
  }
}

// The depths must be equal, not merely close: 24 to 16 is refused although it reduces the depth,
// and so is 16 to 32.
TEST(ValidateJob, SixteenOrThirtyTwoBitsOnlyForAnInputThatDeep) {
  struct Case {
    int16_t inputBits, outputBits;
    bool passes;
  } cases[] = {{16, 16, true}, {32, 32, true}, {24, 16, false}, {8, 32, false}, {16, 32, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    MessageRecorder recorder;
    SetPaths("in.bmp", "out.bmp");
    job.image.bitsPerPixel = c.inputBits;
    job.outputBits = c.outputBits;
    ValidateJob();
    if (c.passes)
      EXPECT_TRUE(recorder.messages().empty()) << c.inputBits << " -> " << c.outputBits;
    else
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Output bits must be 1, 4, 8, or 24"})
          << c.inputBits << " -> " << c.outputBits;
  }
}

TEST(RunConversion, AFailedValidationOpensNothing) {
  ScratchDir dir;
  MessageRecorder recorder;
  // A file already sits under the output's name, so opening the output for writing would show as
  // lost or changed bytes.
  WriteBytes("OUT.GIF", {1, 2, 3});
  SetPaths("in.bmp", "out.gif");
  job.outputBits = 24;
  RunConversion();
  EXPECT_TRUE(job.failed);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"24 bit GIFs are not supported"});
  EXPECT_EQ(ReadBytes("OUT.GIF"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RunConversion, AMissingInputLeavesAFileNamedLikeTheOutputAlone) {
  ScratchDir dir;
  MessageRecorder recorder;
  WriteBytes("OUT.BMP", {4, 5});
  SetPaths("missing.bmp", "out.bmp");
  job.outputBits = 8;
  RunConversion();
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Error Opening Input File"});  // and no second reason
  EXPECT_EQ(ReadBytes("OUT.BMP"), (std::vector<uint8_t>{4, 5}));
}

TEST(RunConversion, TwoSpellingsOfTheInputAreNeverOverwritten) {
  ScratchDir dir;
  MessageRecorder recorder;
  WriteBytes("PIC.BMP", {1, 2, 3, 4});
  // The two paths differ as text but lead to the same file, so comparing the strings is not enough
  // to protect the input.
  SetPaths("PIC.BMP", ".\\PIC.BMP");
  job.outputBits = 8;
  // A waiting Y key means the input must survive even if a question gets a yes.
  QueueKeys("Y");
  RunConversion();
  EXPECT_TRUE(job.failed);
  EXPECT_EQ(ReadBytes("PIC.BMP"), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(BuildGrayPalette, RampsAndInvertedRamps) {
  ScratchDir dir;
  job.image.bitsPerPixel = 4;
  job.image.paletteSource = kPaletteGrayRamp;
  BuildGrayPalette();
  // Sixteen levels spread over 0 to 255 step by 255 / 15 = 17, so entry 1 is 17 and entry 15 is
  // 255.
  EXPECT_EQ(job.image.inputPalette[1][0], 17);
  EXPECT_EQ(job.image.inputPalette[15][2], 255);
  // Building marks the palette as final. The source therefore has to be set again below before
  // another ramp can be built.
  EXPECT_EQ(job.image.paletteSource, kPaletteFromFile);
  job.image.bitsPerPixel = 8;
  job.image.paletteSource = kPaletteInvertedGrayRamp;
  BuildGrayPalette();
  EXPECT_EQ(job.image.inputPalette[0][1], 255);
  EXPECT_EQ(job.image.inputPalette[255][1], 0);
  // The inverted 8-bit ramp is 255 minus the index: 255 - 100 = 155.
  EXPECT_EQ(job.image.inputPalette[100][0], 155);
  // A rebuilt inverted ramp would put 250 here, so a surviving 77 shows that the second call
  // changed nothing.
  job.image.inputPalette[5][0] = 77;
  BuildGrayPalette();  // a palette from the file stays
  EXPECT_EQ(job.image.inputPalette[5][0], 77);
}
