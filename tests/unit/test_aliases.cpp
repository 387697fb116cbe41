// Long host names through DOS aliases: how an alias is made and numbered, how a name is
// looked up (exact, case-insensitive, alias), and what the program sees of paths: the
// listings, the current directory, command-line arguments and the files it creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "job/job.h"
#include "platform/aliases.h"
#include "platform/files.h"
#include "scratch.h"

namespace {

std::string SeenAlone(const std::string& host) {
  std::vector<SeenEntry> seen = SeeNames({host});
  return seen.empty() ? "(hidden)" : seen[0].seen;
}

std::string HostCwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

std::string Seen(const char* typed) {
  char out[1024];
  return SeeTypedPath(typed, out, sizeof out) ? std::string(out) : "(does not fit)";
}

std::string FirstByte(const char* dosName) {
  int16_t h = FileOpen(dosName, kOpenReadOnly);
  if (h < 0) return "(not found)";
  uint8_t b = 0;
  int32_t got = FileRead(h, &b, 1);
  FileClose(h);
  return got == 1 ? std::string(1, static_cast<char>(b)) : "(empty)";
}

void Touch(const std::string& name, char content) { WriteBytes(name, {static_cast<uint8_t>(content)}); }

TEST(Aliases, AreMadeFromTheNameBeforeTheLastDotAndTheExtension) {
  struct Case {
    const char* host;
    const char* seen;
  } cases[] = {
      // Names a DOS directory could hold are seen as they are, in capitals.
      {"rose.bmp", "ROSE.BMP"},
      {"README", "README"},
      {"12345678.123", "12345678.123"},
      {"c2.$$1", "C2.$$1"},
      {"x~1.b", "X~1.B"},
      {"{a}&'b'.!#", "{A}&'B'.!#"},
      // Too long.
      {"holiday-photo.tiff", "HOLIDA~1.TIF"},
      {"Downloads", "DOWNLO~1"},
      {"toolongname", "TOOLON~1"},
      {"a.jpeg", "A~1.JPE"},
      {"123456789.gif", "123456~1.GIF"},
      // Blanks are dropped, in the name and in the extension.
      {"my long name.txt", "MYLONG~1.TXT"},
      {"a b.c d", "AB~1.CD"},
      {"   .txt", "~1.TXT"},
      // Several dots: the extension follows the last; the others are dropped.
      {"archive.tar.gz", "ARCHIV~1.GZ"},
      {"v1.2.3", "V12~1.3"},
      {"ROSE.BMP.BAK", "ROSEBM~1.BAK"},
      {"name.", "NAME~1"},  // an empty extension is none
      {"a..b", "A~1.B"},
      // Characters DOS does not allow become '_'.
      {"x+y=z[1].bmp", "X_Y_Z_~1.BMP"},
      {"semi;colon,comma.gif", "SEMI_C~1.GIF"},
      {"a\\b.bmp", "A_B~1.BMP"},
      {"q?.<|>", "Q_~1.___"},
      {"tab\there", "TAB_HE~1"},
      {"del\x7f.bmp", "DEL_~1.BMP"},
      // A UTF-8 character is one '_'; a Latin-1 or stray byte is one '_' of its own.
      {"caf\xc3\xa9.bmp", "CAF_~1.BMP"},
      {"caf\xe9.bmp", "CAF_~1.BMP"},
      {"\xe6\x97\xa5\xe6\x9c\xac.tif", "__~1.TIF"},
      {"\xf0\x9f\x98\x80smile.gif", "_SMILE~1.GIF"},
      {"na\xefve long.tif", "NA_VEL~1.TIF"},
      {"\xff\xfe.bmp", "__~1.BMP"},
      {"ab\xc3", "AB_~1"},                   // a sequence cut short
      {"\xc0\xaf.bmp", "__~1.BMP"},          // an overlong form is two stray bytes
      {"\xed\xa0\x80.bmp", "___~1.BMP"},     // so is a surrogate
      {"photo.j\xc3\xa9pg", "PHOTO~1.J_P"},  // in the extension too
      // Hidden entries are not seen.
      {".profile", "(hidden)"},
      {".holiday-photo.tiff", "(hidden)"},
      {"..", ".."},
      {".", "."},
  };
  for (const Case& c : cases) {
    std::string seen = SeenAlone(c.host);
    EXPECT_EQ(seen, c.seen) << c.host;
    if (seen != "(hidden)") {
      EXPECT_TRUE(IsDosHoldableName(seen.c_str())) << seen;
    }
  }
}

TEST(Aliases, NamesSharingAnAliasAreNumberedInTheByteOrderOfTheirHostNames) {
  std::vector<std::string> hosts;
  for (int i = 12; i >= 1; --i)
    hosts.push_back("holiday-photo-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".tiff");
  hosts.push_back("Holiday.TIFF");   // capitals sort before small letters
  hosts.push_back("readme.txt");     // seen as it is, takes no number
  hosts.push_back(".holiday.tiff");  // hidden, takes no number
  std::vector<SeenEntry> seen = SeeNames(hosts);
  ASSERT_EQ(seen.size(), hosts.size() - 1);
  auto aliasOf = [&](const std::string& host) {
    for (const SeenEntry& e : seen)
      if (e.host == host) return e.seen;
    return std::string("(none)");
  };
  EXPECT_EQ(aliasOf("Holiday.TIFF"), "HOLIDA~1.TIF");
  EXPECT_EQ(aliasOf("holiday-photo-01.tiff"), "HOLIDA~2.TIF");
  EXPECT_EQ(aliasOf("holiday-photo-08.tiff"), "HOLIDA~9.TIF");
  EXPECT_EQ(aliasOf("holiday-photo-09.tiff"), "HOLID~10.TIF");  // kept to 8 characters
  EXPECT_EQ(aliasOf("holiday-photo-12.tiff"), "HOLID~13.TIF");
  EXPECT_EQ(aliasOf("readme.txt"), "README.TXT");
  EXPECT_EQ(aliasOf(".holiday.tiff"), "(none)");

  // The same names in any order, or beside other names, keep their aliases.
  std::vector<std::string> shuffled = hosts;
  std::reverse(shuffled.begin(), shuffled.end());
  shuffled.push_back("other long name.bmp");
  shuffled.push_back("holiday-photo.gif");  // another extension: another alias
  for (const SeenEntry& e : SeeNames(shuffled)) {
    if (e.host == "other long name.bmp") {
      EXPECT_EQ(e.seen, "OTHERL~1.BMP");
    } else if (e.host == "holiday-photo.gif") {
      EXPECT_EQ(e.seen, "HOLIDA~1.GIF");
    } else {
      EXPECT_EQ(e.seen, aliasOf(e.host)) << e.host;
    }
  }
}

TEST(Aliases, EveryEntrySeenHasANameOfItsOwn) {
  // A host file really named like an alias keeps its name; the long name takes the next
  // number. Two bases that shorten to one ("HOLIDA", "HOLIDB" at ~10) do not collide.
  std::vector<std::string> hosts = {"HOLIDA~1.TIF", "holida~3.tif", "holiday-photo-a.tiff", "holiday-photo-b.tiff",
                                    "holiday-photo-c.tiff"};
  for (int i = 0; i < 12; ++i) {
    hosts.push_back("holidayset-" + std::to_string(100 + i) + ".tif");
    hosts.push_back("holidb-" + std::to_string(100 + i) + ".tif");
  }
  std::vector<SeenEntry> seen = SeeNames(hosts);
  std::set<std::string> names;
  for (const SeenEntry& e : seen) {
    EXPECT_TRUE(IsDosHoldableName(e.seen.c_str())) << e.seen;
    EXPECT_TRUE(names.insert(e.seen).second) << e.seen << " twice";
  }
  EXPECT_EQ(seen[0].seen, "HOLIDA~1.TIF");
  EXPECT_EQ(seen[1].seen, "HOLIDA~3.TIF");
  EXPECT_EQ(seen[2].seen, "HOLIDA~2.TIF");
  EXPECT_EQ(seen[3].seen, "HOLIDA~4.TIF");
  EXPECT_EQ(seen[4].seen, "HOLIDA~5.TIF");
  EXPECT_EQ(names.size(), hosts.size());

  // Names that differ only in case: the first in byte order as it is, the others by aliases.
  seen = SeeNames({"rose.bmp", "ROSE.BMP", "Rose.bmp", "readme", "README"});
  std::vector<std::string> shown;
  for (const SeenEntry& e : seen) shown.push_back(e.seen);
  EXPECT_EQ(shown, (std::vector<std::string>{"ROSE~2.BMP", "ROSE.BMP", "ROSE~1.BMP", "README~1", "README"}));
}

TEST(Aliases, AnyMixOfNamesIsSeenUnderDistinctDosNames) {
  // Names from a few characters that collide a lot, the forbidden ones and high bytes among them.
  const char alphabet[] = {'a', 'A', 'b', '.', ' ', '~', '1', '+', '\xc3', '\xa9', '\xff'};
  uint32_t state = 12345;
  auto next = [&](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::set<std::string> unique;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    for (uint32_t k = 0, n = 1 + next(14); k < n; ++k) name += alphabet[next(sizeof alphabet)];
    unique.insert(name);
  }
  std::vector<std::string> hosts(unique.begin(), unique.end());
  std::set<std::string> shown;
  size_t hidden = 0;
  for (const std::string& h : hosts) hidden += IsHiddenName(h.c_str()) ? 1 : 0;
  std::vector<SeenEntry> seen = SeeNames(hosts);
  ASSERT_EQ(seen.size(), hosts.size() - hidden);
  for (const SeenEntry& e : seen) {
    EXPECT_TRUE(IsDosHoldableName(e.seen.c_str())) << e.host << " as " << e.seen;
    EXPECT_TRUE(shown.insert(e.seen).second) << e.seen << " twice";
  }
}

TEST(Aliases, ANameIsFoundExactlyThenWhateverItsCaseThenByItsAlias) {
  ScratchDir dir;
  Touch("holiday-photo.tiff", 'a');
  Touch("Holiday-Photo.tiff", 'b');
  Touch("scan.BMP", 'c');
  Touch(".hidden.bmp", 'd');
  mkdir("Downloads", 0777);
  Touch("Downloads/scan 1.bmp", 'e');
  const std::string here = HostCwd();
  struct Case {
    const char* component;
    const char* host;
  } cases[] = {
      {"holiday-photo.tiff", "holiday-photo.tiff"},  // exact
      {"Holiday-Photo.tiff", "Holiday-Photo.tiff"},  // exact
      {"HOLIDAY-PHOTO.TIFF", "Holiday-Photo.tiff"},  // the first in byte order
      {"scan.bmp", "scan.BMP"},
      {"HOLIDA~1.TIF", "Holiday-Photo.tiff"},  // aliases in byte order of the host names
      {"holida~2.tif", "holiday-photo.tiff"},  // an alias whatever its case
      {"HOLIDA~3.TIF", ""},
      {"DOWNLO~1", "Downloads"},
      {".hidden.bmp", ".hidden.bmp"},  // not seen, but found when spelt
      {"nothing", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindHostEntry(here, c.component), c.host) << c.component;

  // Through the file services, wherever a name is looked up.
  EXPECT_EQ(FirstByte("HOLIDA~2.TIF"), "a");
  EXPECT_EQ(FirstByte("DOWNLO~1\\SCAN1~1.BMP"), "e");
  EXPECT_EQ(FirstByte(("C:" + DosPathOfHost(here) + "\\downlo~1/scan1~1.bmp").c_str()), "e");
  EXPECT_EQ(FirstByte("HOLIDA~3.TIF"), "(not found)");
  EXPECT_TRUE(SameFile("HOLIDA~1.TIF", "Holiday-Photo.tiff"));
  EXPECT_TRUE(FileDelete("DOWNLO~1\\SCAN1~1.BMP"));
  EXPECT_FALSE(FileExistsOnHost("Downloads/scan 1.bmp"));
}

TEST(Aliases, CreatingOverAnAliasWritesTheHostFileAndNewFilesGetDosNamesOnly) {
  ScratchDir dir;
  Touch("holiday-photo.gif", 'x');
  mkdir("Pictures 2024", 0777);
  int16_t h = FileCreate("HOLIDA~1.GIF");
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "new", 3), 3);
  FileClose(h);
  EXPECT_EQ(ReadBytes("holiday-photo.gif").size(), 3u);
  EXPECT_FALSE(FileExistsOnHost("HOLIDA~1.GIF"));  // no second file under the alias

  h = FileCreate("PICTUR~1\\OUT.GIF");
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_TRUE(FileExistsOnHost("Pictures 2024/OUT.GIF"));

  for (const char* refused : {"MY.OUT.GIF", "LONGNAME1.GIF", "A.GIFF", ".HIDDEN", "WITH SPACE.GIF", "PICTUR~1\\A.B.C"})
    EXPECT_LT(FileCreate(refused), 0) << refused;
  EXPECT_FALSE(FileExistsOnHost("MY.OUT.GIF"));
  EXPECT_FALSE(FileExistsOnHost("Pictures 2024/A.B.C"));
}

TEST(Aliases, TheCurrentDirectoryIsShownWithAliasesAndTheyLeadBackToIt) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("Pictures-2024", 0777), 0);
  ASSERT_EQ(mkdir("Pictures-2024/holiday snaps", 0777), 0);
  ASSERT_EQ(mkdir("Pictures-2024/holiday snaps/.thumbs", 0777), 0);
  ASSERT_EQ(mkdir("Pictures-2023", 0777), 0);  // sorts first: ~1
  const std::string root = HostCwd();
  std::string dos = DosPathOfHost(root);

  ASSERT_TRUE(ChangeDirectory("PICTUR~2\\HOLIDA~1"));
  EXPECT_EQ(HostCwd(), root + "/Pictures-2024/holiday snaps");
  char cwd[kPathSize];
  ASSERT_TRUE(GetCurrentDirectory(cwd, sizeof cwd));
  EXPECT_EQ(std::string(cwd), "C:" + dos + "\\PICTUR~2\\HOLIDA~1");

  // A hidden directory (one the program was started in) is shown as it is named.
  ASSERT_TRUE(ChangeDirectory(".thumbs"));
  ASSERT_TRUE(GetCurrentDirectory(cwd, sizeof cwd));
  EXPECT_EQ(std::string(cwd), "C:" + dos + "\\PICTUR~2\\HOLIDA~1\\.THUMBS");
  ASSERT_TRUE(ChangeDirectory("C:\\"));
  ASSERT_TRUE(ChangeDirectory(cwd));
  EXPECT_EQ(HostCwd(), root + "/Pictures-2024/holiday snaps/.thumbs");

  EXPECT_EQ(DosPathOfHost("/"), "\\");
}

TEST(Aliases, TypedPathsSeeLongPartsByTheirAliasesAndKeepTheRestAsTyped) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("Downloads", 0777), 0);
  ASSERT_EQ(mkdir("Downloads/Pictures 2024", 0777), 0);
  Touch("Downloads/scan.bmp", 's');
  Touch("Downloads/Pictures 2024/holiday-photo.tiff", 't');
  Touch("holiday-photo.tiff", 'u');
  Touch("rose.bmp", 'r');
  Touch("Downloads/SCAN.BMP", 'S');  // beside scan.bmp: that one is SCAN~1.BMP now
  const std::string root = HostCwd();
  const std::string dos = DosPathOfHost(root);
  struct Case {
    std::string typed;
    std::string seen;
  } cases[] = {
      {"holiday-photo.tiff", "HOLIDA~1.TIF"},
      {"Holiday-Photo.TIFF", "HOLIDA~1.TIF"},  // found whatever its case
      {"rose.bmp", "rose.bmp"},                // a DOS name stays as typed
      {"HOLIDA~1.TIF", "HOLIDA~1.TIF"},
      {"Downloads/scan.bmp", "DOWNLO~1/SCAN~1.BMP"},
      {"Downloads/SCAN.BMP", "DOWNLO~1/SCAN.BMP"},
      {"Downloads/Scan.bmp", "DOWNLO~1/Scan.bmp"},  // no such spelling: the first in byte order, SCAN.BMP
      {"./Downloads\\Pictures 2024/holiday-photo.tiff", "./DOWNLO~1\\PICTUR~1/HOLIDA~1.TIF"},
      // A new file: an alias of its own, which creating it takes as the name typed.
      {"Downloads/../Downloads/new file.gif", "DOWNLO~1/../DOWNLO~1/NEWFIL~1.GIF"},
      {"no such dir/holiday-photo.tiff", "no such dir/holiday-photo.tiff"},
      {"Downloads//scan.bmp", "DOWNLO~1//SCAN~1.BMP"},
      {"Downloads/", "DOWNLO~1/"},
      {root + "/Downloads/scan.bmp", root + "/DOWNLO~1/SCAN~1.BMP"},
      {"C:" + root + "/Downloads/scan.bmp", "C:" + root + "/DOWNLO~1/SCAN~1.BMP"},
      {"C:" + dos + "\\downloads\\SCAN.BMP", "C:" + dos + "\\DOWNLO~1\\SCAN.BMP"},
      {"D:" + root + "/Downloads/scan.bmp", "D:" + root + "/Downloads/scan.bmp"},  // no drive D
      {"rose.bmp/Downloads", "rose.bmp/Downloads"},                                // a file has no entries
      {"", ""},
      {"8", "8"},
  };
  for (const Case& c : cases) EXPECT_EQ(Seen(c.typed.c_str()), c.seen) << c.typed;

  char small[8];
  EXPECT_FALSE(SeeTypedPath("Downloads/scan.bmp", small, sizeof small));
  EXPECT_EQ(FirstByte(Seen("Downloads/Pictures 2024/holiday-photo.tiff").c_str()), "t");
  // Upper-cased as the program does, each spelling still reaches its own file.
  for (const char* typed : {"Downloads/scan.bmp", "Downloads/SCAN.BMP"}) {
    std::string upper = Seen(typed);
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(FirstByte(upper.c_str()), std::string(typed).find("scan") != std::string::npos ? "s" : "S") << typed;
  }
}

}  // namespace
