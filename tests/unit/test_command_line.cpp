/*
 * Feeds whole command lines to FillJobFromArguments and checks the fields it leaves in the global
 * job. Fill stands in for the process entry: it splits a line into upper-cased words, resets the
 * job and fills it, so expected paths are in capitals and each check sees only the latest line.
 * The last test also queues a key and records messages, because a refused argument shows a message
 * that waits for a key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "job/job.h"
#include "recorder.h"

namespace {

// Fills the job from a command line written as one string; words are upper-cased as
// the process entry does.
void Fill(const std::string& line) {
  // The argv pointers lead into these strings; being static, both stay valid after Fill returns,
  // until the next call clears them.
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  words.clear();
  argv.clear();
  // Word 0 takes the place of the program name, so the line's first word becomes argv[1].
  words.push_back("CONVERT");
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    // Repeated spaces give end == at and add no word, so a line cannot produce an empty argument.
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  // Pointers are taken only once every word is stored: a later push_back could move the strings
  // and leave earlier pointers dangling.
  for (std::string& w : words) {
    for (char& c : w) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    argv.push_back(&w[0]);
  }
  // Without the reset, a field set by the previous line would survive into this one. The argv
  // passed on has no closing null, so argc alone bounds it.
  ResetJob();
  FillJobFromArguments(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(CommandLine, FormatsComeFromTheNamesAndThePbmRuleFollowsBits) {
  // An .lbm name at 8 bits becomes PBM, while the same name at 4 bits stays LBM.
  Fill("a.tif b.lbm bits 8 palette optimize");
  EXPECT_EQ(job.inputFormat, FormatTif);
  EXPECT_EQ(job.outputFormat, FormatPbm);
  EXPECT_EQ(job.outputBits, 8);
  EXPECT_EQ(job.paletteKind, PaletteOptimize);

  Fill("a.tif b.lbm bits 4");
  EXPECT_EQ(job.outputFormat, FormatLbm);

  Fill("a.tif b.lbm outfile pbm bits 4");  // an explicit PBM stays PBM
  EXPECT_EQ(job.outputFormat, FormatPbm);
  // PBM as a type does not become the extension: the name still ends in .LBM.
  EXPECT_STREQ(job.outputPath, "B.LBM");
}

TEST(CommandLine, OutfileSetsTheExtensionAndInfileOnlyTheFormat) {
  Fill("a.bmp b outfile gif");
  EXPECT_EQ(job.outputFormat, FormatGif);
  EXPECT_STREQ(job.outputPath, "B.GIF");
  Fill("picture.dat out.bmp infile pcx");
  EXPECT_EQ(job.inputFormat, FormatPcx);
  EXPECT_STREQ(job.inputPath, "PICTURE.DAT");
  Fill("a.bmp b.gif outfile webp");  // unknown type: the format stays, the extension is rewritten
  EXPECT_EQ(job.outputFormat, FormatGif);
  EXPECT_STREQ(job.outputPath, "B.GIF");
  Fill("a.bmp b outfile png");
  EXPECT_EQ(job.outputFormat, FormatPng);
  EXPECT_STREQ(job.outputPath, "B.PNG");
  Fill("a.bmp b.gif outfile jpg");
  EXPECT_EQ(job.outputFormat, FormatJpg);
  EXPECT_STREQ(job.outputPath, "B.JPG");
  Fill("picture.dat out.bmp infile png");
  EXPECT_EQ(job.inputFormat, FormatPng);
  Fill("picture.dat out.bmp infile jpg");
  EXPECT_EQ(job.inputFormat, FormatJpg);
}

TEST(CommandLine, ClipAndPadFillTheSameTexts) {
  // The operands are kept as text, and the reset in Fill means the clip line cannot pass on what
  // pad left behind.
  for (const char* line : {"a.bmp b.bmp pad 0 0 800 600", "a.bmp b.bmp clip 0 0 800 600"}) {
    Fill(line);
    EXPECT_STREQ(job.clipLeftText, "0");
    EXPECT_STREQ(job.clipTopText, "0");
    EXPECT_STREQ(job.clipWidthText, "800");
    EXPECT_STREQ(job.clipHeightText, "600");
  }
}

TEST(CommandLine, OperandsThatSpellKeywordsAreTakenAsKeywords) {
  // DITHER is no number, so rotation stays 0, yet the word still switches dithering on.
  Fill("a.bmp b.bmp rotate dither");
  EXPECT_EQ(job.rotation, 0);
  EXPECT_EQ(job.dither, 1);
  // The rotate operand is a later keyword of the same pass: BITS takes 4.
  Fill("a.bmp b.bmp rotate bits 4");
  EXPECT_EQ(job.outputBits, 4);
  // An earlier keyword is not seen again in the pass: ROTATE as a BITS operand is a number.
  Fill("a.bmp b.bmp bits rotate 90");
  EXPECT_EQ(job.outputBits, 0);
  EXPECT_EQ(job.rotation, 0);
}

TEST(CommandLine, MirrorPaletteAndUnknownWords) {
  Fill("a.bmp b.bmp mirror diagonal hello");
  EXPECT_EQ(job.mirrorLeftRight, 0);
  EXPECT_EQ(job.mirrorTopBottom, 0);
  EXPECT_EQ(job.mirrorAxis, 0);
  // Repeated MIRROR words add up: the second direction does not clear the first.
  Fill("a.bmp b.bmp mirror top-bottom mirror left-right");
  EXPECT_EQ(job.mirrorTopBottom, 1);
  EXPECT_EQ(job.mirrorLeftRight, 1);
  EXPECT_EQ(job.mirrorAxis, 1);
  Fill("a.bmp b.bmp palette file pal.gif resize 320 200");
  EXPECT_EQ(job.paletteKind, PaletteFile);
  EXPECT_STREQ(job.paletteFilePath, "PAL.GIF");
  EXPECT_STREQ(job.resizeWidthText, "320");
  EXPECT_STREQ(job.resizeHeightText, "200");
  // The last PALETTE wins even when its word is unknown: GRAY is dropped for PaletteOriginal.
  Fill("a.bmp b.bmp palette gray palette nonsense");
  EXPECT_EQ(job.paletteKind, PaletteOriginal);
  Fill("a.bmp b.bmp palette VGA");
  EXPECT_EQ(job.paletteKind, PaletteVga);
}

TEST(CommandLine, MissingOperandsReadAsEmpty) {
  Fill("a.bmp b.bmp clip 1 2");
  EXPECT_STREQ(job.clipLeftText, "1");
  EXPECT_STREQ(job.clipTopText, "2");
  EXPECT_STREQ(job.clipWidthText, "");
  EXPECT_STREQ(job.clipHeightText, "");
  // Each line ends before its keyword has all its operands; BITS without a number leaves 0.
  for (const char* line : {"a.bmp b.bmp palette file", "a.bmp b.bmp bits", "a.bmp b.bmp outfile", "a.bmp b.bmp rotate",
                           "a.bmp b.bmp mirror", "a.bmp b.bmp resize 5", "a.bmp b.bmp infile"}) {
    Fill(line);
    EXPECT_EQ(job.outputBits, 0) << line;
  }
  Fill("a.bmp");
  EXPECT_STREQ(job.outputPath, "");
}

// A name cut to fit its field would be another file: an argument too long is refused.
TEST(CommandLine, AnArgumentLongerThanItsFieldIsRefusedNeverCut) {
  // 123 letters plus ".BMP" make 127 characters, the longest name accepted; name128 is one over.
  const std::string name127 = std::string(123, 'A') + ".BMP", name128 = "B" + name127;
  // For number texts the limit is 64 characters. The closing 7 in text64 would be lost if the text
  // were cut.
  const std::string text64 = std::string(63, '0') + "7", text65(65, '7');
  struct Case {
    std::string line;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {name127 + " " + name127 + " palette file " + name127, nullptr},
      {name128 + " B.GIF", "Invalid Filename"},
      {"A.BMP " + name128, "Invalid Filename"},
      {"A.BMP B.GIF palette file " + name128, "Invalid Filename"},
      {"A.BMP " + std::string(300, 'C') + " bits 8", "Invalid Filename"},
      {"A.BMP " + std::string(125, 'D') + " outfile gif", "Invalid Filename"},  // no room for ".GIF"
      {"A.BMP " + std::string(123, 'D') + " outfile gif", nullptr},
      {"A.BMP B.GIF clip " + text64 + " 1 2 3 resize 4 " + text64, nullptr},
      {"A.BMP B.GIF clip 1 2 3 " + text65, "Argument Too Long"},
      {"A.BMP B.GIF resize " + text65 + " 5", "Argument Too Long"},
      {"A.BMP " + name128 + " resize " + text65 + " 5", "Invalid Filename"},  // the first one tells
  };
  for (const Case& c : cases) {
    MessageRecorder recorder;
    // Queued before Fill, since the wait for a key happens inside it.
    QueueKeys("x");  // the key a message waits for
    Fill(c.line);
    if (c.message) {
      // Comparing the whole list also proves that a line with two arguments too long gives just
      // one message.
      EXPECT_EQ(recorder.messages(), std::vector<std::string>{c.message}) << c.line.substr(0, 40);
      EXPECT_TRUE(job.failed);
    } else {
      EXPECT_TRUE(recorder.messages().empty()) << c.line.substr(0, 40);
      EXPECT_FALSE(job.failed);
    }
    // An accepted line leaves its key unread; drained here, it cannot answer a message of the next
    // case.
    uint8_t rest;
    while (KeyWaiting()) rest = ReadKeyByte();
    (void)rest;
  }
  // At the limits the texts must arrive whole: 123 letters plus the added ".GIF" fill all 127
  // characters.
  Fill(name127 + " " + std::string(123, 'D') + " outfile gif clip " + text64);
  EXPECT_EQ(std::string(job.inputPath), name127);
  EXPECT_EQ(std::string(job.outputPath), std::string(123, 'D') + ".GIF");
  EXPECT_EQ(std::string(job.clipLeftText), text64);
}
