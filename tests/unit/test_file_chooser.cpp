// The file chooser: the listing and its order, the geometry of a click (path line, list
// lines, scroll buttons, track), the path checks, and the current directory, which no
// click may leave changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "job/messages.h"
#include "platform/files.h"
#include "recorder.h"
#include "scratch.h"
#include "screen/file_chooser.h"
#include "screen_fixture.h"

namespace {

std::string HostCwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// The DOS name of a host directory: C: and the path in capitals with backslashes.
std::string DosName(const std::string& host) {
  std::string out = "C:";
  for (char c : host) out += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

void Touch(const std::string& name) { WriteBytes(name, {1, 2, 3}); }

class Chooser : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    InitDrives();
    here = DosName(scratch.path()) + "\\";
  }
  void Create(int16_t width = 15, int16_t rows = 11, int16_t x = 1, int16_t y = 66) {
    CreateFileChooser(c, "", path, width, rows, x, y, nullptr);
  }
  std::vector<std::string> Names() {
    ChooserEntry list[kMaxChooserEntries];
    ListDirectory(list, c);
    std::vector<std::string> names;
    for (int i = 0; i < c.count; ++i) names.push_back(list[i].name);
    return names;
  }
  // A click with the left button at (x, y) inside the chooser.
  void ClickAt(int16_t x, int16_t y) {
    previousMouse = MouseState{0, x, y};
    currentMouse = MouseState{1, x, y};
    ChooserClick(c);
  }
  // A click on list line k (1 = the first line under the path).
  void ClickLine(int k) {
    ClickAt(static_cast<int16_t>(c.x + 20), static_cast<int16_t>(c.y + (charHeight + 2) * k + 12));
  }
  int16_t ColumnX() const { return static_cast<int16_t>(c.x + (c.width - 1) * charWidth + 4); }

  ScratchDir scratch;
  FileChooser c;
  char path[kPathSize];
  std::string here;
};

TEST_F(Chooser, ListsDirectoriesThenImageFilesThenDrivesEachByName) {
  for (const char* d : {"ZED", "ABC", "-X"}) ASSERT_EQ(mkdir(d, 0777), 0);
  for (const char* f : {"b.gif", "A.BMP", "NOTE.TXT", "BMP.TXT", "PHOTO.TIF", "LONGFILENAME.BMP", "X.PCX", "Y.TGA",
                        "Z.LBM", "GIF", "C.PNG", "D.JPG", "E.JPE", "F.PNM", "JPG.TXT"})
    Touch(f);
  Create();
  EXPECT_EQ(Names(), (std::vector<std::string>{"..", "-X", "ABC", "ZED", "A.BMP", "B.GIF", "C.PNG", "D.JPG", "E.JPE",
                                               "LONGFI~1.BMP", "PHOTO.TIF", "X.PCX", "Y.TGA", "Z.LBM", "Drive C:"}));
}

TEST_F(Chooser, LongHostNamesAreListedChosenAndTypedByTheirAliases) {
  for (const char* d : {"Downloads", "Pictures-2024", "Pictures-2023", ".cache"}) ASSERT_EQ(mkdir(d, 0777), 0);
  WriteBytes("holiday-photo.tif", {'h'});
  for (const char* f : {"scan 2.bmp", "scan 1.bmp", "notes about.txt", ".hidden.bmp", "Downloads/scan.bmp",
                        "Pictures-2024/caf\xc3\xa9 terrace.gif"})
    Touch(f);
  Create();
  EXPECT_EQ(Names(), (std::vector<std::string>{"..", "DOWNLO~1", "PICTUR~1", "PICTUR~2", "HOLIDA~1.TIF", "SCAN1~1.BMP",
                                               "SCAN2~1.BMP", "Drive C:"}));
  const int ch = charHeight;
  auto lineY = [&](int k) { return c.y + (ch + 2) * k + 8; };
  EXPECT_EQ(TextMismatches(c.x + 4, lineY(2), "D>", 1, 10, 7), 0);
  EXPECT_EQ(TextMismatches(c.x + 16 + 4, lineY(2), "DOWNLO~1", 1, 10, 7), 0);
  EXPECT_EQ(TextMismatches(c.x + 4, lineY(5), "HOLIDA~1.TIF", 1, 10, 7), 0);

  // Choosing the file gives a path the program opens: the host file behind the alias.
  const std::string cwd = HostCwd();
  ClickLine(5);
  EXPECT_EQ(std::string(path), here + "HOLIDA~1.TIF");
  int16_t h = FileOpen(path, kOpenReadOnly);
  ASSERT_GE(h, 0);
  uint8_t b = 0;
  EXPECT_EQ(FileRead(h, &b, 1), 1);
  EXPECT_EQ(b, 'h');
  FileClose(h);

  ClickLine(4);  // into Pictures-2024
  EXPECT_EQ(std::string(path), here + "PICTUR~2\\");
  EXPECT_EQ(Names(), (std::vector<std::string>{"..", "CAF_TE~1.GIF", "Drive C:"}));
  EXPECT_EQ(HostCwd(), cwd);

  // The path line takes aliases, in any case.
  MessageRecorder recorder;
  CopyText(path, here.c_str());
  ScriptClear();
  ScriptKeys("downlo~1\\SCAN.BMP\r");
  ClickAt(static_cast<int16_t>(c.x + 15 * charWidth + 2), static_cast<int16_t>(c.y + 4));
  EXPECT_EQ(std::string(path), here + "downlo~1\\SCAN.BMP");
  EXPECT_EQ(RecordedMessages(), std::vector<std::string>{});
  EXPECT_EQ(Names(), (std::vector<std::string>{"..", "SCAN.BMP", "Drive C:"}));
  EXPECT_EQ(HostCwd(), cwd);
}

TEST_F(Chooser, LongNamesCountTowardsTheHundredEntriesInTheOrderOfTheirAliases) {
  for (int i = 0; i < 120; ++i) Touch("long picture " + std::to_string(100 + i) + ".bmp");
  Create();
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names[0], "..");
  EXPECT_EQ(names[1], "LONGPI~1.BMP");
  EXPECT_EQ(names[9], "LONGPI~9.BMP");
  EXPECT_EQ(names[10], "LONGP~10.BMP");  // '~' sorts after the letters
  EXPECT_EQ(names[98], "LONGP~98.BMP");
  EXPECT_EQ(names[99], "Drive C:");
}

TEST_F(Chooser, TheListingStopsAtOneHundredEntriesDrivesIncluded) {
  for (int i = 0; i < 120; ++i) {
    char name[16];
    snprintf(name, sizeof name, "F%03d.BMP", i);
    Touch(name);
  }
  Create();
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names[0], "..");
  EXPECT_EQ(names[98], "F097.BMP");  // the search ran in name order: "..", F000 .. F097
  EXPECT_EQ(names[99], "Drive C:");
}

TEST_F(Chooser, ListingClampsTopToTheLastFullPage) {
  for (int i = 0; i < 30; ++i) Touch("F" + std::to_string(100 + i) + ".GIF");
  Create();
  struct Case {
    int16_t top, expected;
  } cases[] = {{0, 0}, {5, 5}, {22, 22}, {23, 22}, {500, 22}, {-3, 0}};  // 32 entries, 10 lines
  for (const Case& k : cases) {
    c.top = k.top;
    Names();
    EXPECT_EQ(c.count, 32);
    EXPECT_EQ(c.top, k.expected) << k.top;
  }
}

TEST_F(Chooser, DrawsTheListWithDirectoryMarksAndThePathEnd) {
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  Touch("A.BMP");
  Paint(5);
  Create(15, 11, 1, 66);
  const int ch = charHeight;
  auto lineY = [&](int k) { return 66 + (ch + 2) * k + 8; };
  EXPECT_EQ(TextMismatches(1 + 4, lineY(1), "D>", 1, 10, 7), 0);
  EXPECT_EQ(TextMismatches(1 + 16 + 4, lineY(1), "..", 1, 10, 7), 0);
  EXPECT_EQ(TextMismatches(1 + 16 + 4, lineY(2), "SUB", 1, 10, 7), 0);
  EXPECT_EQ(TextMismatches(1 + 4, lineY(3), "A.BMP", 1, 10, 7), 0);
  EXPECT_EQ(TextMismatches(1 + 4, lineY(4), "Drive C:", 1, 10, 7), 0);
  // The top line shows the last 15 characters of the path.
  std::string tail = here.substr(here.size() - 15);
  EXPECT_EQ(TextMismatches(1 + 4, 66 + 4, tail.c_str(), 1, 10, 7), 0);
  // Few entries: the thumb sits at the top of the track.
  EXPECT_EQ(PixelAt(1 + 14 * 8 + 4, 66 + 2 * ch + 14), 1);
  EXPECT_EQ(PixelAt(1 + 14 * 8 + 4, 66 + 2 * ch + 14 + ch + 1), 7);
  // Nothing outside the box.
  EXPECT_EQ(CountOtherOutside(1, 66, 1 + 15 * 8 + 7, 66 + 11 * (ch + 2) + 9, 5), 0);
}

TEST_F(Chooser, ListClicksChooseFilesEnterDirectoriesAndLeaveTheProcessWhereItWas) {
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  Touch("A.BMP");
  Touch("SUB/INNER.GIF");
  Create();  // "..", SUB, A.BMP, Drive C:
  const std::string cwd = HostCwd();
  std::string parent = DosName(scratch.path().substr(0, scratch.path().rfind('/'))) + "\\";
  if (parent == "C:\\\\") parent = "C:\\";
  struct Case {
    std::string start;
    int line;
    std::string path;
  } cases[] = {
      {here, 3, here + "A.BMP"},            // a file
      {here + "A.BMP", 2, here + "SUB\\"},  // a directory
      {here + "SUB\\", 2, here + "SUB\\INNER.GIF"},
      {here + "SUB\\", 1, here},  // ".." goes up
      {here, 1, parent},
      {here, 4, here},                      // the drive: its current directory, the chooser's
      {here + "A.BMP", 6, here + "A.BMP"},  // an empty line below the last entry
  };
  for (const Case& k : cases) {
    CopyText(path, k.start.c_str());
    c.top = 0;
    ClickLine(k.line);
    EXPECT_EQ(std::string(path), k.path) << k.start << " line " << k.line;
    EXPECT_EQ(HostCwd(), cwd);
  }
}

TEST_F(Chooser, ClickGeometryFollowsTheLineHeight) {
  for (int i = 0; i < 12; ++i) Touch("P" + std::to_string(10 + i) + ".BMP");  // "..", P10 .. P21, drive
  Create();
  c.top = 3;
  struct Case {
    int dy;
    const char* file;
  } cases[] = {
      {16, "P12.BMP"},                    // just below the path line: line 1
      {27, "P12.BMP"},  {28, "P13.BMP"},  // line 2 starts 10 pixels on
      {107, "P20.BMP"},                   // line 9
      {108, "P21.BMP"},                   // line 10, the last
      {119, "P21.BMP"},                   // the box's bottom edge counts as the last line
  };
  for (const Case& k : cases) {
    CopyText(path, here.c_str());
    c.top = 3;
    ClickAt(static_cast<int16_t>(c.x + 5), static_cast<int16_t>(c.y + k.dy));
    EXPECT_EQ(std::string(path), here + k.file) << k.dy;
  }
}

TEST_F(Chooser, ScrollButtonsMoveOneEntryAndStopAtTheEnds) {
  for (int i = 0; i < 30; ++i) Touch("F" + std::to_string(100 + i) + ".GIF");
  Create();  // 32 entries, 10 lines: top runs 0..22
  const int16_t upY = static_cast<int16_t>(c.y + 2 * charHeight + 13);
  const int16_t downY = static_cast<int16_t>(c.y + 10 * (charHeight + 2) + 4);
  ClickAt(ColumnX(), upY);
  EXPECT_EQ(c.top, 0);
  ClickAt(ColumnX(), downY);
  ClickAt(ColumnX(), downY);
  EXPECT_EQ(c.top, 2);
  ClickAt(ColumnX(), upY);
  EXPECT_EQ(c.top, 1);
  for (int i = 0; i < 40; ++i) ClickAt(ColumnX(), downY);
  EXPECT_EQ(c.top, 22);
  std::string before = Snapshot();
  ClickAt(ColumnX(), downY);  // at the end: the same entries again
  EXPECT_EQ(c.top, 22);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(std::string(path), here);
}

TEST_F(Chooser, TheTrackPutsTheThumbWhereThePointerIs) {
  for (int i = 0; i < 30; ++i) Touch("F" + std::to_string(100 + i) + ".GIF");
  Create(15, 11, 1, 66);  // the thumb's centre runs from y 100 to 165 for tops 0..22
  struct Case {
    int16_t y, top;
  } cases[] = {{96, 0}, {100, 0}, {110, 3}, {132, 11}, {133, 11}, {134, 12}, {164, 22}, {165, 22}, {169, 22}};
  for (const Case& k : cases) {
    c.top = 5;
    ClickAt(ColumnX(), k.y);
    EXPECT_EQ(c.top, k.top) << k.y;
  }
}

TEST_F(Chooser, DraggingTheThumbFollowsThePointerUntilRelease) {
  for (int i = 0; i < 30; ++i) Touch("F" + std::to_string(100 + i) + ".GIF");
  Create(15, 11, 1, 66);
  // Held down while the pointer moves: each press event is one more reading of the held button.
  ScriptPress(ColumnX(), 132);
  ScriptPress(ColumnX(), 300);
  ScriptRelease(ColumnX(), 300);
  ScriptPress(ColumnX(), 100);  // after the release: no longer dragging
  ClickAt(ColumnX(), 110);
  EXPECT_EQ(c.top, 22);
  // The thumb is drawn at the bottom of the track (trackBottom = 66 + 100 - 8 + 3).
  EXPECT_EQ(PixelAt(ColumnX(), 161), 1);
  EXPECT_EQ(PixelAt(ColumnX(), 161 - 1), 7);
  EXPECT_FALSE(ScriptFinished());
}

TEST_F(Chooser, ThePathLineTakesAnExistingDirectoryAndRefusesOthers) {
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  Create();
  MessageRecorder recorder;
  const std::string cwd = HostCwd();
  std::string erase;
  for (int i = 0; i < 100; ++i) erase += "\x08";
  struct Case {
    std::string typed;  // typed at the end of the path, after erasing it when it starts with '!'
    std::string path;
    bool refused;
  } cases[] = {
      {"NEW.BMP\r", here + "NEW.BMP", false},  // the file need not exist
      {"SUB\\\r", here + "SUB\\", false},
      {"NODIR\\X.BMP\r", here, true},
      {"TYPED\x1b", here, false},  // Esc keeps the old path
      {"!C:\\\r", "C:\\", false},
      {"!NOSLASH.BMP\r", here, true},
      {"!\\X.BMP\r", here, true},  // no backslash after the first character
      {"!D:\\X.BMP\r", here, true},
  };
  for (const Case& k : cases) {
    CopyText(path, here.c_str());
    c.top = 4;
    RecordedMessages().clear();
    ScriptClear();
    std::string keys = k.typed;
    if (keys[0] == '!') {
      // From the far right: Left to the start, then Delete everything.
      for (int i = 0; i < 80; ++i) ScriptKey(kKeyLeft);
      for (int i = 0; i < 80; ++i) ScriptKey(kKeyDelete);
      keys = keys.substr(1);
    }
    ScriptKeys(keys.c_str());
    ClickAt(static_cast<int16_t>(c.x + 15 * charWidth + 2), static_cast<int16_t>(c.y + 4));
    EXPECT_EQ(std::string(path), k.path) << k.typed;
    EXPECT_EQ(RecordedMessages(), k.refused ? std::vector<std::string>{"Invalid Path"} : std::vector<std::string>{})
        << k.typed;
    if (!k.refused && k.typed.back() == '\r') {
      EXPECT_EQ(c.top, 0);
    }
    EXPECT_EQ(HostCwd(), cwd);
    EXPECT_TRUE(ScriptFinished());
  }
}

TEST_F(Chooser, APathLongerThanTheLineIsEditedWithinItsStorage) {
  std::string deep = scratch.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/ABCDEFGH";
    ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
  }
  std::string dos = DosName(deep) + "\\";
  ASSERT_GT(dos.size(), 64u);
  Create();
  CopyText(path, dos.c_str());
  // Backspace twice, then four characters: only two fit back in at the path's own length.
  ScriptKeys("\x08\x08XYZW\r");
  ClickAt(static_cast<int16_t>(c.x + 15 * charWidth + 2), static_cast<int16_t>(c.y + 4));
  std::string expected = dos.substr(0, dos.size() - 2) + "XY";
  EXPECT_EQ(std::string(path), expected);
  EXPECT_EQ(strlen(path), dos.size());

  // Longer than a path can be: a chosen directory that would not fit is refused.
  std::string deeper = deep;
  while (DosName(deeper).size() + 9 <= 126) {  // the path and "\" fit; one more directory would not
    deeper += "/ABCDEFGH";
    ASSERT_EQ(mkdir(deeper.c_str(), 0777), 0);
  }
  ASSERT_EQ(mkdir((deeper + "/Z2345678").c_str(), 0777), 0);
  CopyText(path, (DosName(deeper) + "\\").c_str());
  MessageRecorder recorder;
  ClickLine(2);  // "..", Z2345678
  EXPECT_EQ(std::string(path), DosName(deeper) + "\\");
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Invalid Path"});
}

TEST(ChooserPaths, DirectoryExistsLooksOnlyAtTheDirectoryPart) {
  ScratchDir scratch;
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  const std::string here = DosName(scratch.path());
  const std::string cwd = HostCwd();
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {here + "\\NOFILE.BMP", true},
      {here + "\\SUB\\", true},
      {here + "\\sub\\X.GIF", true},
      {here + "\\NODIR\\X.BMP", false},
      {"C:\\", true},
      {"C:\\X.BMP", true},
      {"SUB\\X.BMP", true},
      {"NOSLASH.BMP", false},
      {"\\X.BMP", false},
      {"D:\\X.BMP", false},
      {"", false},
      {here + "/SUB/X.BMP", true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(DirectoryExists(k.path.c_str()), k.exists) << k.path;
    EXPECT_EQ(HostCwd(), cwd);
  }
}

TEST(ChooserPaths, ChangeToPathDirectoryEntersTheDirectoryPart) {
  ScratchDir scratch;
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  const std::string here = DosName(scratch.path());
  struct Case {
    std::string path;
    std::string host;
    bool entered;
  } cases[] = {
      {here + "\\SUB\\A.BMP", scratch.path() + "/SUB", true},
      {here + "\\SUB\\", scratch.path() + "/SUB", true},
      {"C:\\A.BMP", "/", true},
      {"C:\\", "/", true},
      {here + "\\GONE\\A.BMP", scratch.path(), false},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    EXPECT_EQ(ChangeToPathDirectory(k.path.c_str()), k.entered) << k.path;
    EXPECT_EQ(HostCwd(), k.host) << k.path;
  }
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
}

TEST_F(Chooser, ADirectoryGoneSinceItWasChosenListsOnlyTheDrives) {
  ASSERT_EQ(mkdir("GONE", 0777), 0);
  Touch("A.BMP");
  Create();
  CopyText(path, (here + "GONE\\").c_str());
  ASSERT_EQ(rmdir("GONE"), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"Drive C:"});
  ClickLine(1);  // the drive leads back to a directory that is there
  EXPECT_EQ(std::string(path), here);
}

TEST_F(Chooser, InitDrivesFindsDriveCAndTheStartDirectory) {
  EXPECT_EQ(std::string(job.startDirectory), here);
  EXPECT_EQ(std::string(ChooserStartPath()), here);
  for (int d = 0; d < 26; ++d) EXPECT_EQ(drivePresent[d], d == 2) << static_cast<char>('A' + d);
  Create();
  EXPECT_EQ(std::string(path), here);
  ASSERT_EQ(hotspotCount, 1);
  EXPECT_EQ(hotspots[0].x1, 1);
  EXPECT_EQ(hotspots[0].y1, 66);
  EXPECT_EQ(hotspots[0].x2, 1 + 15 * 8 + 7);
  EXPECT_EQ(hotspots[0].y2, 66 + 11 * 10 + 9);
}

}  // namespace
