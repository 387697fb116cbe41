// The main screen: every control where it belongs and in registration order, what each
// handler does to the job, the Retain Ratio arithmetic, the info panel, and a whole
// conversion clicked through on the headless screen and checked with ImageMagick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codec_test.h"
#include "core/pipeline.h"
#include "formats/codecs.h"
#include "formats/jpg.h"
#include "formats/png.h"
#include "io/buffered_io.h"
#include "io/work_files.h"
#include "platform/files.h"
#include "platform/process.h"
#include "recorder.h"
#include "scratch.h"
#include "screen/main_screen.h"
#include "screen_fixture.h"

namespace {

// Three bytes without padding, so Decode can read the PPM pixels straight into a vector of these.
struct Rgb8 {
  uint8_t r, g, b;
};

// An asymmetric 13x7 picture: a red 'F' on blue.
bool IsInkOfF(int x, int y) {
  return (x == 1 && y >= 1 && y <= 5) || (y == 1 && x >= 1 && x <= 5) || (y == 3 && x >= 1 && x <= 3);
}

// Appends the low byte first, the byte order of BMP headers.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 24-bit bottom-up BMP of the 'F' picture.
std::vector<uint8_t> FBmp(int w = 13, int h = 7) {
  // BMP rows are padded to a multiple of 4 bytes: 13 pixels take 39 bytes, so the row becomes 40.
  const uint32_t row = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  std::vector<uint8_t> b = {'B', 'M'};
  // The two headers take 14 + 40 = 54 bytes, so the 13x7 picture makes a file of 54 + 40 * 7 = 334
  // bytes.
  Put32(b, 54 + row * h);
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(w));
  Put32(b, static_cast<uint32_t>(h));
  Put16(b, 1);
  Put16(b, 24);
  for (uint32_t v : {0u, row * h, 2835u, 2835u, 0u, 0u}) Put32(b, v);
  // A positive height in the header means that the bottom row is stored first, so y runs downwards
  // to 0.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      bool ink = IsInkOfF(x, y);
      b.push_back(ink ? 0 : 255);  // blue
      b.push_back(0);              // green
      b.push_back(ink ? 255 : 0);  // red
    }
    for (uint32_t p = static_cast<uint32_t>(w) * 3; p < row; ++p) b.push_back(0);
  }
  return b;
}

// The pixels of an image file as ImageMagick decodes them.
std::vector<Rgb8> Decode(const std::string& file, int& w, int& h) {
  // The file name stands between single quotes in a shell command, so it must not hold a quote
  // itself. The 8-bit depth gives one byte per colour, which the read below relies on.
  std::string cmd = "/usr/bin/convert '" + file + "' -depth 8 ppm:-";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<Rgb8> out;
  w = h = 0;
  if (!p) return out;
  int maxval = 0;
  // The fgetc takes the one whitespace byte that ends the PPM header. A space in the format string
  // instead would also swallow first pixel bytes that happen to look like whitespace.
  if (fscanf(p, "P6 %d %d %d", &w, &h, &maxval) == 3 && fgetc(p) != EOF && w > 0 && h > 0) {
    out.resize(static_cast<size_t>(w) * h);
    // A short read empties the result, so a caller that checks the number of pixels notices it.
    if (fread(out.data(), 3, out.size(), p) != out.size()) out.clear();
  }
  pclose(p);
  return out;
}

// Fixture for the main screen in a scratch directory. A test scripts mouse and key events, lets
// the main loop take them, and then looks at the job, the button states or the framebuffer. The
// screen and the job are globals, so tests that try several cases call Rebuild between them.
class Screen : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_TRUE(AllocateIoBuffers());
    BuildMainScreen();
    // The start directory ends in a backslash, so tests append a file name to it directly.
    here = job.startDirectory;
  }
  void TearDown() override {
    ScreenTest::TearDown();
    // The hooks are global and would outlive the test, so they are emptied for whatever runs a
    // conversion next.
    screenTouches = ScreenTouches{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  }
  // A fresh screen with a fresh job, as the program starts.
  void Rebuild() {
    // Queued events, the waiting key and both mouse states are cleared along with the job;
    // otherwise a press or key left by one case could trigger a control in the next.
    ResetJob();
    job.commandLineMode = 0;
    ScriptClear();
    pendingKey = 0;
    previousMouse = currentMouse = MouseState{0, 0, 0};
    BuildMainScreen();
  }
  // Presses and releases the left button at (x, y), then types keys, and lets the loop
  // take it all (the keys come after the handler has started).
  void ClickAt(int x, int y, const char* keys = "") {
    ScriptPress(static_cast<int16_t>(x), static_cast<int16_t>(y));
    ScriptRelease(static_cast<int16_t>(x), static_cast<int16_t>(y));
    ScriptKeys(keys);
    RunLoop();
  }
  void Click(const PushButton& b, const char* keys = "") { ClickAt(b.x + 4, b.y + 4, keys); }
  // List line k of a chooser.
  void ClickLine(const FileChooser& c, int k) { ClickAt(c.x + 20, c.y + (charHeight + 2) * k + 12); }
  // Runs the loop until the script is used up, with a limit so that an event which is not taken
  // cannot hang the test. The extra pass lets the loop act on the state that the last event left.
  void RunLoop() {
    for (int i = 0; i < 1000 && !ScriptFinished(); ++i) DispatchPass();
    DispatchPass();
  }
  int16_t PanelY(int k) { return static_cast<int16_t>(200 + k * (charHeight + 2)); }

  ScratchDir scratch{"CVXXXXXX"};  // a name DOS could hold
  std::string here;
  MainScreen& s = mainScreen;
};

TEST_F(Screen, RegistersEveryControlInOrderAtItsPlace) {
  // The position in this table is the registration index. A one-line button is 8 pixels wide per
  // character plus 8 for its frame: "BMP" covers 3 * 8 + 8 = 32 pixels, 160 to 191. EXIT and
  // CONVERT are drawn at double size, with 16 pixels per character.
  struct Row {
    const char* what;
    int x1, y1, x2, y2;
    KeyCode key;
  } rows[] = {
      {"title", 1, 1, 1 + 33 * 8 + 7, 16, '?'},
      {"EXIT", 567, 1, 567 + 4 * 16 + 7, 24, 'X'},
      {"CONVERT", 420, 1, 420 + 7 * 16 + 7, 24, 0},
      {"BMP", 160, 220, 191, 235, 0},
      {"GIF", 160, 240, 191, 255, 0},
      {"LBM", 160, 260, 191, 275, 0},
      {"PBM", 160, 280, 191, 295, 0},
      {"PCX", 160, 300, 191, 315, 0},
      {"TGA", 160, 320, 191, 335, 0},
      {"TIF", 160, 340, 191, 355, 0},
      {"PNG", 160, 360, 191, 375, 0},
      {"JPG", 160, 380, 191, 395, 0},
      {"input chooser", 1, 66, 128, 185, 0},
      {"output chooser", 160, 66, 287, 185, 0},
      {"clip left", 320, 70, 447, 85, 0},
      {"clip top", 320, 90, 447, 105, 0},
      {"clip width", 320, 110, 447, 125, 0},
      {"clip height", 320, 130, 447, 145, 0},
      {"resize width", 320, 180, 447, 195, 0},
      {"resize height", 320, 200, 447, 215, 0},
      {"Retain Ratio", 320, 220, 447, 235, 0},
      {"Dither", 480, 180, 535, 195, 0},
      {"90", 320, 260, 359, 275, 0},
      {"180", 320, 280, 359, 295, 0},
      {"270", 320, 300, 359, 315, 0},
      {"None", 320, 320, 359, 335, 0},
      {"Left-Right", 320, 360, 407, 375, 0},
      {"Top-Bottom", 320, 380, 407, 395, 0},
      {"None ", 320, 400, 407, 415, 0},
      {"2", 480, 70, 519, 85, 0},
      {"16", 480, 90, 519, 105, 0},
      {"256", 480, 110, 519, 125, 0},
      {"16 M", 480, 130, 519, 145, 0},
      {"Original", 480, 240, 551, 255, 0},
      {"Gray", 480, 260, 551, 275, 0},
      {"VGA", 480, 280, 551, 295, 0},
      {"Optimize", 480, 300, 551, 315, 0},
      {"File", 480, 320, 551, 335, 0},
      {"palette chooser", 480, 338, 615, 427, 0},
  };
  // Stops here on a wrong count, as the loop below reads both arrays up to this number.
  ASSERT_EQ(hotspotCount, 39);
  for (int i = 0; i < 39; ++i) {
    const Hotspot& h = hotspots[i];
    const Row& r = rows[i];
    EXPECT_EQ(h.active, 1) << r.what;
    EXPECT_EQ(h.x1, r.x1) << r.what;
    EXPECT_EQ(h.y1, r.y1) << r.what;
    EXPECT_EQ(h.x2, r.x2) << r.what;
    EXPECT_EQ(h.y2, r.y2) << r.what;
    EXPECT_EQ(h.key, r.key) << r.what;
    EXPECT_NE(h.handler, nullptr) << r.what;
  }
}

TEST_F(Screen, StartsWithRotateAndMirrorNoneSelectedAndEveryPathInTheStartDirectory) {
  // Row 0 lies above the controls, which start at y 1 or lower, so it shows plain background.
  EXPECT_EQ(CountOther(0, 0, 639, 0, 15), 0);  // a white screen
  // State 1 is a selected button and 2 a released one. The None buttons of rotation and mirror are
  // the ones selected at the start.
  EXPECT_EQ(s.rotations[3].state, 1);
  EXPECT_EQ(s.mirrors[2].state, 1);
  for (const PushButton* group : {s.formats, s.colours, s.palettes})
    for (int i = 0; i < 4; ++i) EXPECT_EQ(group[i].state, 2);
  EXPECT_EQ(job.paletteKind, PaletteOriginal);
  // These switches use 1 for on and 2 for off, so a reset job holds 2 and not 0.
  EXPECT_EQ(job.dither, 2);
  EXPECT_EQ(job.mirrorLeftRight, 2);
  EXPECT_EQ(job.retainRatio, 2);
  EXPECT_EQ(here.back(), '\\');
  for (const char* p : {job.inputPath, job.outputPath, job.paletteFilePath}) EXPECT_EQ(std::string(p), here);
  // Texts start 4 pixels inside their control's corner. The last three numbers are the text size,
  // the ink colour and the ground colour.
  EXPECT_EQ(TextMismatches(1 + 4, 1 + 4, kScreenTitle, 1, 4, 7), 0);  // red title
  EXPECT_EQ(TextMismatches(420 + 4, 1 + 4, "CONVERT", 2, 9, 7), 0);
  EXPECT_EQ(TextMismatches(1 + 4, 200 + 4, "Input File Info", 1, 0, 15), 0);
  EXPECT_EQ(TextMismatches(160 + 4, 200 + 4, "Output Format:", 1, 0, 15), 0);
}

TEST_F(Screen, HandlersSetTheJobAndTheirGroups) {
  // One scripted use of the buttons. The before step runs after Rebuild, so the job values it sets
  // are not wiped; then the clicks are made in order, and the check looks at the end result alone.
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<std::vector<PushButton*>()> clicks;
    std::function<void()> check;
  } cases[] = {
      {"16 colours bring the VGA palette", [] {},
       [&] {
         // Gray is chosen first to show that 16 colours replaces even a palette the user picked
         // and releases its button.
         return std::vector<PushButton*>{&s.palettes[1], &s.colours[1]};
       },
       [&] {
         EXPECT_EQ(job.outputBits, 4);
         EXPECT_EQ(job.paletteKind, PaletteVga);
         EXPECT_EQ(s.colours[1].state, 1);
         EXPECT_EQ(s.palettes[2].state, 1);
         EXPECT_EQ(s.palettes[1].state, 2);
       }},
      {"Optimize needs 256 colours", [] {},
       [&] {
         // Tries Optimize at 2 colours and again at 16 M. Both clicks must be refused, leaving the
         // Original palette and the Optimize button released.
         return std::vector<PushButton*>{&s.colours[0], &s.palettes[3], &s.colours[3], &s.palettes[3]};
       },
       [&] {
         EXPECT_EQ(job.outputBits, 24);
         EXPECT_EQ(job.paletteKind, PaletteOriginal);
         EXPECT_EQ(s.palettes[3].state, 2);
       }},
      {"Optimize with 256 colours", [] {},
       [&] {
         return std::vector<PushButton*>{&s.colours[2], &s.palettes[3]};
       },
       [&] {
         EXPECT_EQ(job.paletteKind, PaletteOptimize);
         EXPECT_EQ(s.palettes[3].state, 1);
       }},
      {"256 colours of a 24-bit input optimise", [] { job.image.bitsPerPixel = 24; },
       [&] { return std::vector<PushButton*>{&s.colours[2]}; },
       [&] {
         // The before step gave the input 24 bits, and that is why choosing 256 colours moves the
         // palette from Original to Optimize without a click on a palette button.
         EXPECT_EQ(job.outputBits, 8);
         EXPECT_EQ(job.paletteKind, PaletteOptimize);
         EXPECT_EQ(s.colours[2].state, 1);
       }},
      {"256 colours keep a chosen palette", [] { job.image.bitsPerPixel = 24; },
       [&] {
         // Unlike 16 colours, 256 colours replaces just the default: Gray was clicked before it
         // and stays.
         return std::vector<PushButton*>{&s.palettes[1], &s.colours[2]};
       },
       [&] { EXPECT_EQ(job.paletteKind, PaletteGray); }},
      {"PBM brings 256 colours and the LBM extension", [] { CopyText(job.outputPath, "C:\\PICS\\CAT.BMP"); },
       [&] {
         // Starts from 16 M so that PBM has a depth to change; the click must move both the job
         // and the colour buttons to 256.
         return std::vector<PushButton*>{&s.colours[3], &s.formats[3]};
       },
       [&] {
         EXPECT_EQ(job.outputFormat, FormatPbm);
         EXPECT_EQ(std::string(job.outputPath), "C:\\PICS\\CAT.LBM");
         EXPECT_EQ(job.outputBits, 8);
         EXPECT_EQ(s.formats[3].state, 1);
         EXPECT_EQ(s.colours[2].state, 1);
         EXPECT_EQ(s.colours[3].state, 2);
       }},
      {"a format renames the output", [] { CopyText(job.outputPath, "C:\\PICS\\CAT.BMP"); },
       [&] { return std::vector<PushButton*>{&s.formats[6]}; },
       [&] {
         EXPECT_EQ(job.outputFormat, FormatTif);
         EXPECT_EQ(std::string(job.outputPath), "C:\\PICS\\CAT.TIF");
         EXPECT_EQ(s.formats[6].state, 1);
         EXPECT_EQ(s.formats[0].state, 2);
       }},
      {"PNG renames the output", [] { CopyText(job.outputPath, "C:\\PICS\\CAT.BMP"); },
       [&] {
         // TIF is clicked first so that PNG has a selected button of its group to release.
         return std::vector<PushButton*>{&s.formats[6], &s.formats[7]};
       },
       [&] {
         EXPECT_EQ(job.outputFormat, FormatPng);
         EXPECT_EQ(std::string(job.outputPath), "C:\\PICS\\CAT.PNG");
         EXPECT_EQ(s.formats[7].state, 1);
         EXPECT_EQ(s.formats[6].state, 2);
       }},
      {"JPG renames the output", [] { CopyText(job.outputPath, "C:\\PICS\\CAT.PNG"); },
       [&] { return std::vector<PushButton*>{&s.formats[8]}; },
       [&] {
         EXPECT_EQ(job.outputFormat, FormatJpg);
         EXPECT_EQ(std::string(job.outputPath), "C:\\PICS\\CAT.JPG");
         EXPECT_EQ(s.formats[8].state, 1);
         EXPECT_EQ(s.formats[7].state, 2);
       }},
      {"rotation", [] {},
       [&] {
         // The second click must release the first choice, and None, which was selected at the
         // start, must be released too.
         return std::vector<PushButton*>{&s.rotations[0], &s.rotations[1]};
       },
       [&] {
         EXPECT_EQ(job.rotation, 180);
         EXPECT_EQ(s.rotations[1].state, 1);
         EXPECT_EQ(s.rotations[0].state, 2);
         EXPECT_EQ(s.rotations[3].state, 2);
       }},
      {"rotation back to none", [] {},
       [&] {
         return std::vector<PushButton*>{&s.rotations[2], &s.rotations[3]};
       },
       [&] {
         EXPECT_EQ(job.rotation, 0);
         EXPECT_EQ(s.rotations[3].state, 1);
       }},
      {"mirror top-bottom", [] {}, [&] { return std::vector<PushButton*>{&s.mirrors[1]}; },
       [&] {
         // The axis is 0 for none, 1 for left-right and 2 for top-bottom, while the two flags
         // beside it use 1 for on and 2 for off. The handlers must keep the two forms in step.
         EXPECT_EQ(job.mirrorAxis, 2);
         EXPECT_EQ(job.mirrorTopBottom, 1);
         EXPECT_EQ(job.mirrorLeftRight, 2);
         EXPECT_EQ(s.mirrors[2].state, 2);
       }},
      {"mirror left-right then none", [] {}, [&] { return std::vector<PushButton*>{&s.mirrors[0]}; },
       [&] {
         EXPECT_EQ(job.mirrorAxis, 1);
         EXPECT_EQ(job.mirrorLeftRight, 1);
         EXPECT_EQ(job.mirrorTopBottom, 2);
       }},
      {"mirror none", [] {},
       [&] {
         return std::vector<PushButton*>{&s.mirrors[0], &s.mirrors[2]};
       },
       [&] {
         EXPECT_EQ(job.mirrorAxis, 0);
         EXPECT_EQ(job.mirrorLeftRight, 2);
         EXPECT_EQ(job.mirrorTopBottom, 2);
         EXPECT_EQ(s.mirrors[2].state, 1);
       }},
      {"dither toggles", [] {}, [&] { return std::vector<PushButton*>{&s.dither}; }, [&] { EXPECT_EQ(job.dither, 1); }},
      {"dither toggles back", [] {},
       [&] {
         return std::vector<PushButton*>{&s.dither, &s.dither};
       },
       [&] { EXPECT_EQ(job.dither, 2); }},
      {"retain ratio toggles", [] {}, [&] { return std::vector<PushButton*>{&s.retainRatio}; },
       [&] { EXPECT_EQ(job.retainRatio, 1); }},
      {"palettes", [] {}, [&] { return std::vector<PushButton*>{&s.palettes[4]}; },
       [&] {
         EXPECT_EQ(job.paletteKind, PaletteFile);
         EXPECT_EQ(s.palettes[4].state, 1);
       }},
      {"palettes", [] {},
       [&] {
         return std::vector<PushButton*>{&s.palettes[2], &s.palettes[0]};
       },
       [&] {
         EXPECT_EQ(job.paletteKind, PaletteOriginal);
         EXPECT_EQ(s.palettes[0].state, 1);
         EXPECT_EQ(s.palettes[2].state, 2);
       }},
      {"two colours", [] {}, [&] { return std::vector<PushButton*>{&s.colours[0]}; },
       [&] {
         EXPECT_EQ(job.outputBits, 1);
         EXPECT_EQ(job.paletteKind, PaletteOriginal);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    c.before();
    for (PushButton* b : c.clicks()) Click(*b);
    c.check();
  }
}

// The other size is the typed one scaled by the picture's sides and cut to a whole number: 100 * 7
// / 13 gives 53. In the 9999 case the product 9999 * 13 = 129987 no longer fits 16 bits, and the
// result 18569 shows that it was not cut off.
TEST_F(Screen, RetainRatioFillsTheOtherSizeWithoutEditingIt) {
  struct Case {
    int16_t width, height;
    bool ratio;
    bool typeWidth;  // else the height field
    const char* typed;
    const char* resizeWidth;
    const char* resizeHeight;
  } cases[] = {
      {640, 480, true, true, "320\r", "320", "240"},
      {640, 480, true, false, "120\r", "160", "120"},
      {13, 7, true, true, "100\r", "100", "53"},  // truncated
      {13, 7, true, false, "9999\r", "18569", "9999"},
      {640, 480, false, true, "320\r99\r", "320", "99"},  // the height is edited next
      {0, 480, true, true, "320\r99\r", "320", "99"},     // no picture known yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Rebuild();
    // Rebuild leaves the ratio off, so one click turns it on.
    if (c.ratio) Click(s.retainRatio);
    job.image.width = c.width;
    job.image.height = c.height;
    const TextField& f = c.typeWidth ? s.resize[0] : s.resize[1];
    ScriptPress(static_cast<int16_t>(f.x + 120), static_cast<int16_t>(f.y + 4));
    ScriptRelease(static_cast<int16_t>(f.x + 120), static_cast<int16_t>(f.y + 4));
    ScriptKeys(c.typed);
    ScriptKeys("7");  // a later key that must not reach either field
    // A single pass on purpose: the handler reads its keys itself, and a further pass would let
    // the main loop take the "7" that must still be waiting at the end.
    DispatchPass();
    EXPECT_EQ(std::string(job.resizeWidthText), c.resizeWidth);
    EXPECT_EQ(std::string(job.resizeHeightText), c.resizeHeight);
    // Both fields show their texts.
    EXPECT_EQ(TextMismatches(320 + 4 + 7 * 8, 180 + 4, c.resizeWidth, 1, 10, 7), 0);
    EXPECT_EQ(TextMismatches(320 + 4 + 7 * 8, 200 + 4, c.resizeHeight, 1, 10, 7), 0);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKeyCode(), '7');
  }
}

TEST_F(Screen, ClipFieldsEditInPairs) {
  // Enter in the first field of a pair moves on to the second, so one click takes two numbers:
  // left and top here, width and height on the next line.
  ClickAt(s.clip[0].x + 120, s.clip[0].y + 4, "12\r34\r");
  ClickAt(s.clip[2].x + 120, s.clip[2].y + 4, "56\r78\r");
  // Clicking the second field edits it alone, and typing adds to the text already there: "78" and
  // "9" make "789".
  ClickAt(s.clip[3].x + 120, s.clip[3].y + 4, "9\r");
  EXPECT_EQ(std::string(job.clipLeftText), "12");
  EXPECT_EQ(std::string(job.clipTopText), "34");
  EXPECT_EQ(std::string(job.clipWidthText), "56");
  EXPECT_EQ(std::string(job.clipHeightText), "789");
}

TEST_F(Screen, ChoosingAnInputFileFillsThePanelAndClearsTheGeometry) {
  WriteBytes("PIC.BMP", FBmp());
  Rebuild();
  // Filled in beforehand, so that the empty texts checked below prove that choosing a file clears
  // them.
  for (char* t : {job.clipLeftText, job.clipTopText, job.clipWidthText, job.clipHeightText, job.resizeWidthText,
                  job.resizeHeightText})
    CopyText(t, kFieldTextSize, "12");
  ClickLine(s.input, 2);  // "..", PIC.BMP, Drive C:
  EXPECT_EQ(std::string(job.inputPath), here + "PIC.BMP");
  EXPECT_EQ(job.inputFormat, FormatBmp);
  EXPECT_EQ(job.image.width, 13);
  EXPECT_EQ(job.image.height, 7);
  const char* values[4] = {"13", "7", "24  ", "Color"};
  // Values are drawn with trailing spaces, such as "24  ", which paint over what a longer earlier
  // value left behind. The comparison includes those spaces.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(TextMismatches(61 + 4, PanelY(k) + 4, values[k - 1], 1, 0, 15), 0) << k;
  EXPECT_EQ(TextMismatches(1 + 4, PanelY(1) + 4, "Width:", 1, 0, 15), 0);
  EXPECT_EQ(job.outputBits, 24);  // the first file sets the depth
  EXPECT_EQ(s.colours[3].state, 1);
  for (const char* t : {job.clipLeftText, job.clipTopText, job.clipWidthText, job.clipHeightText, job.resizeWidthText,
                        job.resizeHeightText})
    EXPECT_STREQ(t, "");
  EXPECT_EQ(CountOther(320 + 4 + 7 * 8, 70 + 4, 440, 70 + 11, 7), 0);  // the Left field is empty

  // A later file leaves a depth already chosen.
  Click(s.colours[0]);
  // Choosing the same 24-bit file again must leave the 2-colour choice alone, as the depth is no
  // longer unset.
  ClickLine(s.input, 2);
  EXPECT_EQ(job.outputBits, 1);
  EXPECT_EQ(s.colours[0].state, 1);
}

// Gives each index its own value as grey, so index 0x80 means grey 0x80 when the JPEG is written.
void GreyRampPalette() {
  for (int i = 0; i < 256; ++i)
    job.image.outputPalette[i][0] = job.image.outputPalette[i][1] = job.image.outputPalette[i][2] =
        static_cast<uint8_t>(i);
}

TEST_F(Screen, ConvertWithOnlyAFolderForTheOutputNamesItAfterTheInput) {
  WriteBytes("PIC.BMP", FBmp());
  Rebuild();
  ClickLine(s.input, 2);  // "..", PIC.BMP, Drive C:
  Click(s.formats[1]);    // GIF: the folder's path gets the extension alone
  Click(s.colours[2]);    // 256
  Click(s.convertButton);
  EXPECT_EQ(std::string(job.outputPath), here + "PIC.GIF");
  EXPECT_FALSE(job.failed);
  const std::vector<uint8_t> gif = ReadBytes("PIC.GIF");
  // The minimum keeps the range inside the vector when the file came out shorter than the
  // signature; the comparison then fails instead of reading past the end.
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + std::min<size_t>(6, gif.size())), "GIF87a");
  // A name of the user's own is kept, and so is the folder of an output typed as a folder.
  CopyText(job.outputPath, (here + "MINE.GIF").c_str());
  Click(s.convertButton);
  EXPECT_EQ(std::string(job.outputPath), here + "MINE.GIF");
  // Input and settings are the same in both runs, so the files must match byte for byte.
  EXPECT_EQ(ReadBytes("MINE.GIF"), gif);
}

TEST_F(Screen, PngAndJpegInputsFillThePanel) {
  // 5x3 pictures: a 4-bit palette PNG and an 8-bit grey JPEG.
  WriteThroughCodec(FormatPng, "PIC.PNG", 4, 5, 3, Bytes(9, 0x12), 3);
  // The data sizes follow from the rows: 5 pixels of 4 bits take 3 bytes, so the PNG has 9 bytes
  // for 3 rows, and the grey picture has 5 * 3 = 15.
  WriteThroughCodec(FormatJpg, "PIC.JPE", 8, 5, 3, Bytes(15, 0x80), 5, GreyRampPalette);
  Rebuild();
  struct Case {
    int line;  // "..", PIC.JPE, PIC.PNG, Drive C:
    FileFormat format;
    const char* values[4];
  } cases[] = {{2, FormatJpg, {"5", "3", "8  ", "Gray "}}, {3, FormatPng, {"5", "3", "4  ", "Color"}}};
  // There is no Rebuild between the two files, so the second file's values have to cover the first
  // one's on the panel.
  for (const Case& c : cases) {
    ClickLine(s.input, c.line);
    EXPECT_EQ(job.inputFormat, c.format);
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(TextMismatches(61 + 4, PanelY(k) + 4, c.values[k - 1], 1, 0, 15), 0) << c.line << " " << k;
  }
}

TEST_F(Screen, AFileThatCannotBeOpenedOrReadChangesNothingShown) {
  WriteBytes("PIC.BMP", FBmp());
  // The signature is right but the file ends inside the header, so it opens and then fails to be
  // read.
  WriteBytes("BAD.BMP", {'B', 'M', 1, 2, 3});
  Rebuild();
  ClickLine(s.input, 3);  // "..", BAD.BMP, PIC.BMP
  ASSERT_EQ(job.image.width, 13);
  const std::string screen = Snapshot();
  // A copy, since job.image itself is what a failed read could spoil.
  const ImageInfo image = job.image;

  CopyText(job.inputPath, (here + "NONE.BMP").c_str());
  // Called directly because a chooser lists existing files and could not supply this name.
  InputFileChanged();
  EXPECT_EQ(Snapshot(), screen);
  EXPECT_EQ(job.inputFormat, FormatBmp);

  // Created after the missing-file step, so the single message counted below belongs to BAD.BMP.
  MessageRecorder recorder;
  CopyText(job.inputPath, (here + "BAD.BMP").c_str());
  InputFileChanged();
  EXPECT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(Snapshot(), screen);  // the message box has gone again
  EXPECT_EQ(job.image.width, image.width);
  EXPECT_EQ(job.image.height, image.height);
  EXPECT_EQ(job.image.bitsPerPixel, image.bitsPerPixel);
  // A handle of -1 means that no file is open: the failed read must close the source it opened.
  EXPECT_EQ(job.files.sourceHandle, -1);

  CopyText(job.inputPath, here.c_str());  // a directory
  InputFileChanged();
  // The directory does change the format to unknown, while the panel keeps showing the last good
  // picture.
  EXPECT_EQ(job.inputFormat, FormatUnknown);
  EXPECT_EQ(Snapshot(), screen);
}

TEST_F(Screen, ChoosingAnOutputFileTakesItsFormatWithTheLbmRule) {
  // One byte per file is enough, because the expected format follows from the name and the chosen
  // depth, not from the contents.
  WriteBytes("X.LBM", {0});
  WriteBytes("Y.PCX", {0});
  WriteBytes("Z.JPG", {0});
  WriteBytes("ZZ.PNG", {0});
  struct Case {
    int16_t bits;
    int line;
    FileFormat format;
    int selected;
  } cases[] = {
      {24, 2, FormatLbm, 2}, {4, 2, FormatLbm, 2},  {8, 2, FormatPbm, 3},
      {0, 2, FormatPbm, 3},  {24, 3, FormatPcx, 4}, {8, 1, FormatUnknown, -1},  // ".." is no image
      {8, 4, FormatJpg, 8},  {1, 5, FormatPng, 7},
  };
  for (const Case& c : cases) {
    Rebuild();
    // The depth decides what an .LBM name means: with 8 bits or none chosen it is a PBM, with 4 or
    // 24 bits an LBM.
    job.outputBits = c.bits;
    ClickLine(s.output, c.line);
    EXPECT_EQ(job.outputFormat, c.format) << c.bits << " line " << c.line;
    // Checks the whole group, so a second selected button is caught as well. A selected value of
    // -1 matches no index and expects all nine released.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.formats[i].state, i == c.selected ? 1 : 2) << i;
  }
}

int breakPictures = 0;
std::string pictureDuringHold;
// A plain function with globals, as the break handler is a bare function pointer. The count shows
// that the picture was really taken, and just once.
void SnapshotOnBreak() {
  ++breakPictures;
  pictureDuringHold = Snapshot();
}

TEST_F(Screen, TheTitleShowsTheCreditWhileItIsHeld) {
  const std::string before = Snapshot();
  SetBreakHandler(SnapshotOnBreak);  // a way to look at the screen while the button is down
  ScriptPress(10, 5);
  ScriptPress(12, 6);  // still held, the pointer moved
  // Queued between the press and the release, so the break handler runs while the title's handler
  // is still holding and the credit is on the screen.
  ScriptBreak();
  ScriptRelease(12, 6);
  ScriptKeys("Q");
  DispatchPass();  // the press: the handler holds until the release
  SetBreakHandler(nullptr);
  ASSERT_EQ(breakPictures, 1);
  EXPECT_FALSE(ScriptFinished());  // the key after the release is still to come
  std::string saved = Snapshot();
  // TextMismatches looks at the framebuffer, so the picture taken during the hold is put back for
  // one check and the present screen is restored afterwards.
  memcpy(Framebuffer(), pictureDuringHold.data(), pictureDuringHold.size());
  EXPECT_EQ(TextMismatches(1 + 4, 1 + 4, kCreditLine, 1, 9, 7), 0);
  memcpy(Framebuffer(), saved.data(), saved.size());
  EXPECT_EQ(Snapshot(), before);  // the real title is back
  // The "?" key flashes it and gives the title back at once.
  ScriptClear();
  ScriptKey('?');
  DispatchPass();
  EXPECT_EQ(Snapshot(), before);
}

// Starts at 0, which is neither of the two button states, so a question that did not come cannot
// pass as a pressed button.
KeyCode convertStateAtQuestion = 0;
int16_t hideDepthAtQuestion = -1;
// Message observer that notes the button and the pointer at the moment of the overwrite question;
// other messages are just recorded. It has to look now, since both are back to normal once the run
// has ended.
void LookAtTheScreen(const char* text) {
  RecordMessage(text);
  if (std::string(text).find("Overwrite") != std::string::npos) {
    convertStateAtQuestion = static_cast<KeyCode>(mainScreen.convertButton.state);
    hideDepthAtQuestion = mouseHideDepth;
  }
}

TEST_F(Screen, ClickedThroughAConversionToGif) {
  WriteBytes("PIC.BMP", FBmp());
  Rebuild();
  ClickLine(s.input, 2);   // "..", PIC.BMP, Drive C:
  // This sets the output to the input's own path, which a run would refuse. The GIF click below
  // changes the extension and so makes the two differ.
  ClickLine(s.output, 2);  // the same name, to be renamed by the format
  Click(s.formats[1]);     // GIF
  Click(s.colours[2]);     // " 256": the 24-bit input takes the optimised palette
  EXPECT_EQ(std::string(job.outputPath), here + "PIC.GIF");
  EXPECT_EQ(job.paletteKind, PaletteOptimize);
  MessageRecorder recorder;
  // Taken after the last setting is clicked, so the JPG button in it can be compared with the
  // screen after the run.
  const std::string before = Snapshot();
  Click(s.convertButton);
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{});
  ASSERT_TRUE(FileExistsOnHost("PIC.GIF"));
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"PIC.BMP", "PIC.GIF"}));  // no work file left

  int w = 0, h = 0;
  std::vector<Rgb8> pixels = Decode("PIC.GIF", w, h);
  ASSERT_EQ(w, 13);
  ASSERT_EQ(h, 7);
  ASSERT_EQ(pixels.size(), 91u);
  int wrong = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      const Rgb8& p = pixels[y * 13 + x];
      // Leaves some room around pure red and pure blue, since an optimised palette need not hold
      // the exact colours.
      bool red = p.r > 200 && p.g < 40 && p.b<40, blue = p.b> 200 && p.r < 40 && p.g < 40;
      if (IsInkOfF(x, y) ? !red : !blue) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  // The panel describes the input; the output chooser lists the new file; the run is over.
  EXPECT_EQ(TextMismatches(61 + 4, PanelY(1) + 4, "13", 1, 0, 15), 0);
  EXPECT_EQ(TextMismatches(61 + 4, PanelY(3) + 4, "24  ", 1, 0, 15), 0);
  EXPECT_EQ(TextMismatches(160 + 4, 66 + 3 * (charHeight + 2) + 8, "PIC.GIF", 1, 10, 7), 0);
  EXPECT_EQ(s.convertButton.state, 2);
  EXPECT_EQ(mouseHideDepth, 0);
  // The status and the bar are gone; the JPG button, whose bottom rows the clearing reaches, is whole.
  const std::string after = Snapshot();
  int spoilt = 0;
  for (int y = 380; y <= 408 + 2 * charHeight; ++y)
    for (int x = 3; x <= 203; ++x) {
      const bool jpgButton = x >= 160 && x <= 191 && y <= 395;
      // Inside the JPG button a pixel must equal the one before the run. Elsewhere in the area,
      // from one text line above y 400 downwards, it must be white. The rows between 380 and there
      // are checked for the button alone.
      if (jpgButton ? after[y * 640 + x] != before[y * 640 + x] : y >= 400 - charHeight && after[y * 640 + x] != 15)
        ++spoilt;
    }
  EXPECT_EQ(spoilt, 0);
  // Saves the final screen for a person to look at when the environment variable names a file;
  // normal runs skip it.
  if (const char* picture = getenv("MAIN_SCREEN_PICTURE")) {
    EXPECT_TRUE(SavePicture(picture));
  }

  // Again: the question comes with CONVERT pressed and the pointer hidden; N keeps the file.
  const std::vector<uint8_t> first = ReadBytes("PIC.GIF");
  // Takes the place of the recorder's observer. LookAtTheScreen records the text itself, so
  // RecordedMessages still fills up.
  SetMessageObserver(LookAtTheScreen);
  Click(s.convertButton, "N");
  EXPECT_EQ(RecordedMessages(), std::vector<std::string>{"Output File Already Exists.  Overwrite Output File (Y/N)?"});
  EXPECT_EQ(convertStateAtQuestion, 1);
  // Hiding is counted, so any depth above 0 means that the pointer is off the screen.
  EXPECT_GT(hideDepthAtQuestion, 0);
  EXPECT_EQ(ReadBytes("PIC.GIF"), first);
  EXPECT_EQ(s.convertButton.state, 2);
  EXPECT_EQ(mouseHideDepth, 0);
}

TEST_F(Screen, ARunRefusedByValidationReleasesConvertAndTouchesNoFile) {
  MessageRecorder recorder;
  // Nothing has been chosen, so the format is unset and both paths are still the start directory.
  // Both faults must be reported in one run, not just the first.
  Click(s.convertButton);
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"Unknown Output File Format", "Input and Output files must be different"}));
  EXPECT_EQ(s.convertButton.state, 2);
  EXPECT_EQ(mouseHideDepth, 0);
  EXPECT_EQ(TextMismatches(420 + 4, 1 + 4, "CONVERT", 2, 9, 7), 0);
}

}  // namespace

namespace {

// Hostile use: clicks anywhere and any keys, thousands of them, in a directory with a good
// and a broken picture. Nothing may crash, hang or move the process. The choosers may
// wander off; a conversion is started only while both files lie in the test's directory.
TEST_F(Screen, RandomClicksAndKeysLeaveTheProgramStanding) {
  WriteBytes("PIC.BMP", FBmp());
  WriteBytes("BAD.GIF", {'G', 'I', 'F', '8', '9', 'a', 5, 0});
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  Rebuild();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string before = cwd;
  // A fixed seed makes the same clicks and keys come each time, so a failing round can be
  // repeated.
  uint32_t state = 12345;
  auto next = [&](uint32_t n) {
    state = state * 1103515245u + 12345u;
    // Drops the lowest 8 bits, which in a generator of this kind repeat after short cycles and
    // would make next(2) simply alternate.
    return (state >> 8) % n;
  };
  const KeyCode extended[] = {kKeyLeft, kKeyRight, kKeyDelete, 0x8048, 0x8050};
  MessageRecorder recorder;
  int conversions = 0;
  for (int round = 0; round < 60; ++round) {
    ScriptClear();
    for (int i = 0; i < 60; ++i) {
      int16_t x = static_cast<int16_t>(next(640)), y = static_cast<int16_t>(next(480));
      if (next(2)) {  // inside a control other than EXIT and CONVERT
        // Skips the first three registered controls: the title, EXIT and CONVERT. The point is
        // then picked within the control's own bounds, both edges included.
        const Hotspot& h = hotspots[3 + next(hotspotCount - 3)];
        x = static_cast<int16_t>(h.x1 + next(h.x2 - h.x1 + 1));
        y = static_cast<int16_t>(h.y1 + next(h.y2 - h.y1 + 1));
      }
      // Random points could still hit the corner that holds CONVERT and EXIT, so these are
      // dropped: EXIT would end the program, and CONVERT is clicked separately below.
      if (y <= 30 && x >= 420) continue;
      switch (next(4)) {
        case 0:
        case 1:
          ScriptPress(x, y);
          ScriptRelease(x, y);
          break;
        case 2: {
          // Half of the keys are printable characters from 32 to 126, the other half control codes
          // below 32. 'X' is left out because it is the key of EXIT.
          KeyCode k = static_cast<KeyCode>(next(2) ? 32 + next(95) : next(32));
          if (k != 'X' && k != 0) ScriptKey(k);
          break;
        }
        default:
          ScriptKey(extended[next(5)]);
      }
      ScriptKey(13);  // ends any edit it started
    }
    RunLoop();
    if (here.compare(0, here.size(), job.outputPath, here.size()) == 0 &&
        here.compare(0, here.size(), job.inputPath, here.size()) == 0) {
      ++conversions;
      // The "Y" lets an existing output be overwritten, which is why both paths must first be
      // shown to begin with the test's own directory.
      Click(s.convertButton, "Y");
    }
    // Checked after each round and not once at the end, so a failure names the round in which the
    // directory, the pointer or the button went wrong.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(std::string(cwd), before) << round;
    ASSERT_EQ(mouseHideDepth, 0) << round;
    ASSERT_EQ(s.convertButton.state, 2) << round;
  }
  // Without this the test could pass although no conversion was ever started, for instance if the
  // choosers had always wandered off.
  EXPECT_GT(conversions, 0);
  EXPECT_GT(recorder.messages().size(), 0u);
  for (const std::string& name : DirectoryEntries()) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

}  // namespace

namespace {

std::vector<std::string> touches;
// Adds " cleared" to the hook's name when the progress shown is negative, its value once the bar
// has been taken away. The list of names thus also tells at which step that happened.
void Note(const char* what) { touches.push_back(std::string(what) + (LastPercent() < 0 ? " cleared" : "")); }

// The order of what a screen-mode run does to the screen, for a run that validates and one that does not.
TEST_F(Screen, ARunTouchesTheScreenInItsOrder) {
  WriteBytes("PIC.BMP", FBmp());
  // Set after SetUp has built the screen, so these replace the hooks in place until then; TearDown
  // empties them again. The lambdas capture nothing and so convert to plain function pointers.
  screenTouches.runStart = [] { Note("start"); };
  screenTouches.validationFailed = [] { Note("refused"); };
  screenTouches.hidePointer = [] { Note("hide"); };
  screenTouches.filesClosed = [] { Note("closed"); };
  screenTouches.showPointer = [] { Note("show"); };
  screenTouches.runEnd = [] { Note("end"); };
  struct Case {
    const char* output;
    std::vector<std::string> touches;
  } cases[] = {
      {"OUT.BMP", {"start", "hide", "closed", "show cleared", "end cleared"}},
      {"PIC.BMP", {"start", "refused"}},  // input and output the same
  };
  for (const Case& c : cases) {
    touches.clear();
    // Without this the second case would start with the progress that the first run left cleared,
    // and its notes would read "start cleared".
    ResetProgress();
    CopyText(job.inputPath, "PIC.BMP");
    job.inputFormat = FormatBmp;
    CopyText(job.outputPath, c.output);
    job.outputFormat = FormatBmp;
    // Called directly and not by a click, so the notes hold the steps of the run alone. A refused
    // run calls neither the hide nor the end hook, so the refusal hook itself has to undo what the
    // start hook did.
    RunConversion();
    EXPECT_EQ(touches, c.touches) << c.output;
  }
  EXPECT_TRUE(FileExistsOnHost("OUT.BMP"));
}

}  // namespace
