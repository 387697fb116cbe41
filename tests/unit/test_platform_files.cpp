/*
 * Compares the DOS-style file calls with the real host directory beneath them. WriteBytes and
 * mkdir create entries under their exact host spelling, then the calls under test reach them
 * through DOS names, in any case and with either separator. Handles are int16_t values, and a
 * negative one means the open or create failed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "scratch.h"

TEST(DosNames, ExistingNamesAreFoundWhateverTheirCaseAndNewOnesKeepTheirSpelling) {
  ScratchDir dir;
  WriteBytes("rose.bmp", {1, 2, 3});
  int16_t h = FileOpen("ROSE.BMP", kOpenReadOnly);
  ASSERT_GE(h, 0);
  uint8_t b[4] = {0};
  EXPECT_EQ(FileRead(h, b, 4), 3);
  EXPECT_EQ(b[2], 3);
  FileClose(h);

  h = FileCreate("OUT.GIF");
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_TRUE(FileExistsOnHost("OUT.GIF"));

  // An existing entry that matches case-insensitively is the file used.
  WriteBytes("old.gif", {9});
  // Creating over old.gif empties it and adds no second entry: the size afterwards is the two
  // bytes written.
  h = FileCreate("OLD.GIF");
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "xy", 2), 2);
  FileClose(h);
  EXPECT_FALSE(FileExistsOnHost("OLD.GIF"));
  EXPECT_EQ(ReadBytes("old.gif").size(), 2u);
}

// Needs a case-sensitive host file system, since the three spellings must exist side by side. In
// byte order 'A' comes before 'a', which makes A.BMP the fallback.
TEST(DosNames, AnExactMatchWinsOverOtherSpellings) {
  ScratchDir dir;
  WriteBytes("A.BMP", {1});
  WriteBytes("a.bmp", {2});
  WriteBytes("a.BMP", {3});
  uint8_t b = 0;
  int16_t h = FileOpen("a.bmp", kOpenReadOnly);
  FileRead(h, &b, 1);
  FileClose(h);
  EXPECT_EQ(b, 2);
  h = FileOpen("A.bmp", kOpenReadOnly);  // no exact match: the first in byte order, "A.BMP"
  FileRead(h, &b, 1);
  FileClose(h);
  EXPECT_EQ(b, 1);
}

TEST(DosNames, DriveCIsTheRootAndBothSeparatorsWork) {
  ScratchDir dir;
  mkdir("Sub", 0777);
  WriteBytes("Sub/pic.pcx", {7});
  // The scratch path is absolute, so putting "C:" in front names the same place from the host's
  // root.
  std::string dos = "C:" + dir.path() + "/SUB\\PIC.PCX";
  int16_t h = FileOpen(dos.c_str(), kOpenReadOnly);
  EXPECT_GE(h, 0);
  FileClose(h);
  EXPECT_GE(h = FileOpen("sub\\pic.pcx", kOpenReadOnly), 0);
  FileClose(h);
  EXPECT_GE(h = FileOpen(".\\SUB\\..\\SUB\\PIC.PCX", kOpenReadOnly), 0);
  FileClose(h);
  EXPECT_LT(FileOpen("D:\\PIC.PCX", kOpenReadOnly), 0);
  EXPECT_LT(FileOpen("SUB", kOpenReadOnly), 0);  // a directory is not a file
  EXPECT_LT(FileCreate("NOSUCH\\X.BMP"), 0);

  char cwd[kPathSize];
  // This moves the working directory into Sub, so relative names resolve there until the ".."
  // below.
  ASSERT_TRUE(ChangeDirectory("sub"));
  ASSERT_TRUE(GetCurrentDirectory(cwd, sizeof cwd));
  std::string expected = "C:" + dir.path() + "\\SUB";
  // The reported directory is upper case with backslashes. The cast to unsigned char is needed
  // because toupper is undefined for negative char values.
  for (char& c : expected) c = c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(cwd), expected);
  EXPECT_TRUE(ChangeDirectory(".."));
  EXPECT_FALSE(ChangeDirectory("D:\\"));
  EXPECT_EQ(GetCurrentDrive(), 'C');
  SelectDrive('D');
  EXPECT_EQ(GetCurrentDrive(), 'C');
}

TEST(DosNames, ListingsShowEveryEntryByItsNameOrAliasButNoHiddenOne) {
  ScratchDir dir;
  // Names that do not fit 8.3 get an alias: the stem is cut to six characters plus ~1 and the
  // extension to three, so a.jpeg becomes A~1.JPE. A space is dropped and '+' becomes '_'.
  for (const char* n : {"short.bmp", "toolongname.bmp", "a.jpeg", "with space.gif", "ok", "x+y.tga", "B.TIF",
                        ".hidden.bmp", ".profile"})
    WriteBytes(n, {0});
  mkdir("pics", 0777);
  mkdir("Pictures 2024", 0777);
  mkdir(".cache", 0777);
  std::string names;
  FindData f;
  for (bool more = FindFirst("*.*", kAttributeDirectory, f); more; more = FindNext(f))
    names += std::string(f.name) + ((f.attributes & kAttributeDirectory) ? "/ " : " ");
  EXPECT_EQ(names, "./ ../ A~1.JPE B.TIF OK PICS/ PICTUR~1/ SHORT.BMP TOOLON~1.BMP WITHSP~1.GIF X_Y~1.TGA ");
  names.clear();
  // Without kAttributeDirectory the directories disappear, "." and ".." included.
  for (bool more = FindFirst("*.*", 0, f); more; more = FindNext(f)) names += std::string(f.name) + " ";
  EXPECT_EQ(names, "A~1.JPE B.TIF OK SHORT.BMP TOOLON~1.BMP WITHSP~1.GIF X_Y~1.TGA ");
}

TEST(DosFiles, SeeksAndShortReadsBehaveLikeDos) {
  ScratchDir dir;
  WriteBytes("f.bin", {1, 2, 3, 4, 5});
  int16_t h = FileOpen("F.BIN", kOpenReadOnly);
  EXPECT_EQ(FileSeek(h, 3, kSeekSet), 3);
  uint8_t b[8];
  // From offset 3 of five bytes only two remain, so the count is 2, then 0 at the end. An error is
  // -1 instead.
  EXPECT_EQ(FileRead(h, b, 8), 2);
  EXPECT_EQ(FileRead(h, b, 8), 0);
  EXPECT_EQ(FileSeek(h, -1, kSeekEnd), 4);
  EXPECT_EQ(FileSeek(h, -10, kSeekSet), -1);
  EXPECT_EQ(FileLength(h), 5);
  FileClose(h);
  EXPECT_EQ(FileRead(h, b, 1), -1);  // closed
  EXPECT_EQ(FileRead(99, b, 1), -1);
  EXPECT_TRUE(FileDelete("f.BIN"));
  EXPECT_FALSE(FileDelete("F.BIN"));
}

// A plain open of a pipe can block until the other end is opened, so a regression here may hang
// the test instead of failing it.
TEST(DosFiles, PipesNamedLikeFilesAreNotFiles) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo("pipe.bmp", 0666), 0);
  EXPECT_LT(FileOpen("PIPE.BMP", kOpenReadOnly), 0);  // neither waits for a writer
  EXPECT_LT(FileCreate("PIPE.BMP"), 0);
}
