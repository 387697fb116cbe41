/*
 * Table tests for the helpers that work on paths, numbers and row sizes. Several of them act on
 * the global job, so those tests call ResetJob first and then read back the path or the failed
 * flag. DetectFormat edits the text it is given.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "io/work_files.h"
#include "job/job.h"

// The format is not decided by the leftmost extension: "c.jpg.bmp" is a BMP while "b.png.jpg" is a
// PNG. Folder names count as well, so "D.TIF\IN.PNG" is a TIF.
TEST(DetectFormat, FindsTheFirstExtensionTextAnywhereAndUpperCases) {
  struct Case {
    const char* name;
    FileFormat format;
    const char* after;
  } cases[] = {
      {"picture.lbm", FormatPbm, "PICTURE.LBM"},
      {"photo.jpg", FormatJpg, "PHOTO.JPG"},
      {"photo.jpeg", FormatJpg, "PHOTO.JPEG"},
      {"PHOTO~1.JPE", FormatJpg, "PHOTO~1.JPE"},
      {"a.png", FormatPng, "A.PNG"},
      {"D.TIF\\IN.PNG", FormatTif, "D.TIF\\IN.PNG"},
      {"b.png.jpg", FormatPng, "B.PNG.JPG"},
      {"c.jpg.bmp", FormatBmp, "C.JPG.BMP"},
      {"photo.webp", FormatUnknown, "PHOTO.WEBP"},
      {"a.tiff", FormatTif, "A.TIFF"},
      {"x.bmp.gif", FormatBmp, "X.BMP.GIF"},
      {"C:\\P\\A.PCX", FormatPcx, "C:\\P\\A.PCX"},
      {"t.tga", FormatTga, "T.TGA"},
      {"g.GiF", FormatGif, "G.GIF"},
      {"", FormatUnknown, ""},
  };
  for (const Case& c : cases) {
    // DetectFormat upper-cases in place, so it needs a writable copy of the literal.
    char name[kPathSize];
    strcpy(name, c.name);
    EXPECT_EQ(DetectFormat(name), c.format) << c.name;
    EXPECT_STREQ(name, c.after);
  }
}

TEST(IsShortName, HoldsEveryRunBetweenSeparatorsToEight) {
  EXPECT_TRUE(IsShortName("C:\\IMAGES\\PICTURE1.BMP"));
  EXPECT_FALSE(IsShortName("C:\\LONGDIRNAME\\A.BMP"));
  EXPECT_FALSE(IsShortName("A.TOOLONGEXT"));
  EXPECT_TRUE(IsShortName("A.EXTENSIO"));  // 8 after the dot still passes
  EXPECT_TRUE(IsShortName(""));
  EXPECT_TRUE(IsShortName("C:ABCDEF"));  // ':' counts as a character: 8
  EXPECT_FALSE(IsShortName("C:ABCDEFG"));
  EXPECT_TRUE(IsShortName("/srv/pictures/a.bmp"));
}

// In "CAT.JPEG" the dot is the fifth character from the end, so the new extension is appended
// instead of replacing the old one.
TEST(SetOutputExtension, ReplacesOnlyADotWithinTheLastFourCharacters) {
  struct Case {
    FileFormat format;
    const char* before;
    const char* after;
  } cases[] = {
      {FormatGif, "C:\\PICS\\CAT.BMP", "C:\\PICS\\CAT.GIF"},
      {FormatGif, "CAT", "CAT.GIF"},
      {FormatGif, "C:\\V1.2\\CAT", "C:\\V1.2\\CAT.GIF"},
      {FormatGif, "CAT.JPEG", "CAT.JPEG.GIF"},
      {FormatPbm, "A.BMP", "A.LBM"},
      {FormatLbm, "A.BMP", "A.LBM"},
      {FormatUnknown, "A.BMP", "A.BMP"},
      {FormatTif, "A.B", "A.TIF"},
      {FormatTif, "", ".TIF"},
      {FormatPng, "A.BMP", "A.PNG"},
      {FormatJpg, "A.PNG", "A.JPG"},
      {FormatJpg, "CAT.JPEG", "CAT.JPEG.JPG"},
  };
  for (const Case& c : cases) {
    ResetJob();
    job.outputFormat = c.format;
    strcpy(job.outputPath, c.before);
    SetOutputExtension();
    EXPECT_STREQ(job.outputPath, c.after) << c.before;
  }
}

TEST(SetOutputExtension, NeverWritesBeyondThePath) {
  ResetJob();
  job.outputFormat = FormatGif;
  // Fills the path to its last usable character, leaving no room for ".GIF"; the length must not
  // grow.
  memset(job.outputPath, 'A', kPathSize - 1);
  job.outputPath[kPathSize - 1] = 0;
  SetOutputExtension();
  EXPECT_EQ(strlen(job.outputPath), static_cast<size_t>(kPathSize - 1));
}

TEST(TextToNumber, ConvertsLikeTheCLibrary) {
  EXPECT_EQ(TextToNumber(""), 0);
  EXPECT_EQ(TextToNumber("  42x"), 42);
  EXPECT_EQ(TextToNumber("-17"), -17);
  EXPECT_EQ(TextToNumber("+5"), 5);
  EXPECT_EQ(TextToNumber("DITHER"), 0);
  EXPECT_EQ(TextToNumber("65537"), 1);  // wraps at 16 bits
}

TEST(RowBytes, ProductsAre32BitAndOnlyOverlongRowsAreRefused) {
  ResetJob();
  // 6000 * 24 is 144000 bits, more than 16 bits can hold, though the resulting 18000 bytes fit.
  // Below, 10 bits round up to 2 bytes.
  EXPECT_EQ(PackedRowBytes(6000, 24), 18000);
  EXPECT_EQ(PackedRowBytes(10, 1), 2);
  EXPECT_TRUE(RowBytesFit(18000));
  EXPECT_FALSE(job.failed);
  // 32767 is the largest row a signed 16-bit count can hold; one byte more is refused and fails
  // the job.
  EXPECT_TRUE(RowBytesFit(32767));
  EXPECT_FALSE(RowBytesFit(32768));
  EXPECT_TRUE(job.failed);
}
