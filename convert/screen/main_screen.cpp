/*
 * Lays out the converter's one screen and keeps the global job in step with what is pressed and
 * typed there. BuildMainScreen creates the widgets and registers a handler with each; from then on
 * the handlers do the work when their hotspot is hit. A radio group's handler writes its choice to
 * job, and an Update function redraws the group from that field. For dither, ratio and mirroring,
 * TakeButtonStates copies button states back into job. Some choices pull others along: a format
 * can set the colours, and the colours the palette. Convert and exit go out through
 * mainScreenActions.
 */
#include "screen/main_screen.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "formats/codecs.h"
#include "job/file_formats.h"
#include "job/job.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "screen/mouse.h"
#include "screen/screen_forms.h"

MainScreen mainScreen;
MainScreenActions mainScreenActions = {nullptr, nullptr};

const char kScreenTitle[] = "CONVERT 1.0  Image File Converter";
const char kCreditLine[] = "Written by the convert developers";

namespace {

MainScreen& s = mainScreen;

const int16_t kBlack = 0;
const int16_t kRed = 4;
const int16_t kWhite = 15;

// Push button groups: labels, and the x and the first y of a column 20 pixels apart.
const int kFormatButtons = kKnownFormats;
const char* const kRotationLabels[4] = {"  90", " 180", " 270", "None"};
// In the order of kRotationLabels; the index is also the button's place in s.rotations.
const int16_t kRotations[4] = {90, 180, 270, 0};
const char* const kMirrorLabels[3] = {"Left-Right", "Top-Bottom", "None      "};
const char* const kColourLabels[4] = {"   2", "  16", " 256", "16 M"};
// Bits per pixel for the labels above, in the same order: 1 bit for 2 colours up to 24 bits for 16
// M.
const int16_t kColourBits[4] = {1, 4, 8, 24};
// A label's index plus 1 is its palette kind, which UpdatePaletteGroup relies on.
const char* const kPaletteLabels[5] = {"Original", "Gray    ", "VGA     ", "Optimize", "File:   "};
const char* const kPanelLabels[5] = {"Input File Info",
                                     "Width:         ", "Height:        ", "Bits:          ", "Mode:          "};

const int16_t kPanelLeft = 1, kPanelTop = 200, kPanelRight = 131;
const int16_t kPanelValueX = 61;

int16_t PanelLineY(int k) { return static_cast<int16_t>(kPanelTop + k * (charHeight + 2)); }

// One button of a radio group selected (or none, for -1), each redrawn.
void SelectInGroup(PushButton* group, int n, int chosen) {
  for (int i = 0; i < n; ++i) {
    group[i].state = i == chosen ? 1 : 2;
    DrawButton(group[i]);
  }
}

// The job fields that are button states.
void TakeButtonStates() {
  // These fields hold button states, 1 for selected and 2 for normal, so they must be compared
  // with 1 and not tested for nonzero.
  job.dither = s.dither.state;
  job.retainRatio = s.retainRatio.state;
  job.mirrorLeftRight = s.mirrors[0].state;
  job.mirrorTopBottom = s.mirrors[1].state;
}

void UpdateFormatGroup() {
  // Formats count from 1 and buttons from 0; a format outside the buttons' range leaves the whole
  // group unpressed.
  int f = job.outputFormat;
  SelectInGroup(s.formats, kFormatButtons, f >= 1 && f <= kFormatButtons ? f - 1 : -1);
}

void UpdateColourGroup() {
  // Stays -1 when the depth matches no button, as with 0 before a depth is chosen.
  int chosen = -1;
  for (int i = 0; i < 4; ++i)
    if (job.outputBits == kColourBits[i]) chosen = i;
  SelectInGroup(s.colours, 4, chosen);
}

void UpdatePaletteGroup() {
  int k = job.paletteKind;
  SelectInGroup(s.palettes, 5, k >= 1 && k <= 5 ? k - 1 : -1);
}

void UpdateRotationGroup() {
  int chosen = -1;
  for (int i = 0; i < 4; ++i)
    if (job.rotation == kRotations[i]) chosen = i;
  SelectInGroup(s.rotations, 4, chosen);
}

void UpdateMirrorGroup() {
  SelectInGroup(s.mirrors, 3, job.mirrorAxis == 1 ? 0 : job.mirrorAxis == 2 ? 1 : 2);
  // Has to follow SelectInGroup, which sets the states copied here.
  TakeButtonStates();
}

// The frame of a push button without a label, filled inside.
void DrawFramedBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t fill) {
  MouseHide();
  DrawFrameLines(x1, y1, x2, y2, kBlack, kBlack);
  SetFillColour(fill);
  // Inset by 2 because the frame lines are two pixels wide.
  FillBar(static_cast<int16_t>(x1 + 2), static_cast<int16_t>(y1 + 2), static_cast<int16_t>(x2 - 2),
          static_cast<int16_t>(y2 - 2));
  MouseShow();
}

void DrawPanelFrame() {
  // The fill also wipes the values of the previous file, so new values are drawn after this call.
  DrawFramedBox(kPanelLeft, kPanelTop, kPanelRight, static_cast<int16_t>(204 + 5 * (charHeight + 2)), kWhite);
  for (int k = 0; k < 5; ++k) DrawLabel(kPanelLabels[k], kBlack, kWhite, kPanelLeft, PanelLineY(k));
}

void Label(const char* text, int16_t x, int16_t y) { DrawLabel(text, kBlack, kWhite, x, y); }

void ButtonColumn(PushButton* group, const char* const* labels, int n, int16_t x, int16_t y,
                  const HotspotHandler* handlers) {
  // Key 0 means that these buttons answer only to the mouse.
  for (int i = 0; i < n; ++i) CreateButton(group[i], labels[i], 1, x, static_cast<int16_t>(y + 20 * i), 0, handlers[i]);
}

// --- handlers -------------------------------------------------------------------------

void OptimizeHandler() {
  // An optimized palette can be chosen only for 256-colour output; at other depths the click
  // changes nothing.
  if (job.outputBits != 8) return;
  job.paletteKind = PaletteOptimize;
  UpdatePaletteGroup();
}

void Colours256() {
  job.outputBits = 8;
  UpdateColourGroup();
  // A 24-bit image normally brings no palette of its own to keep, so Original gives way to
  // Optimize. outputBits must already be 8 here, or OptimizeHandler would return at once.
  if (job.image.bitsPerPixel == 24 && job.paletteKind == PaletteOriginal) OptimizeHandler();
}

void ChooseFormat(int index) {
  job.outputFormat = static_cast<FileFormat>(index + 1);
  UpdateFormatGroup();
  // PBM output is tied to 256 colours, which may in turn move the palette to Optimize.
  if (job.outputFormat == FormatPbm) Colours256();
  SetOutputExtension();
  // Drawn last, so that the chooser shows the path with its new extension.
  DrawFileChooser(s.output);
}
// A HotspotHandler takes no arguments, so each button gets its own instance with the index built
// in.
template <int I>
void FormatHandler() {
  ChooseFormat(I);
}
// Makes one handler for each index from 0 to n - 1, so the table follows kKnownFormats without
// being edited.
template <int... I>
constexpr std::array<HotspotHandler, sizeof...(I)> FormatHandlers(std::integer_sequence<int, I...>) {
  return {FormatHandler<I>...};
}
constexpr std::array<HotspotHandler, kFormatButtons> kFormatHandlers = FormatHandlers(
    std::make_integer_sequence<int, kFormatButtons>());

// The labels of the format buttons, each its format's type name.
template <int... I>
constexpr std::array<const char*, sizeof...(I)> FormatLabels(std::integer_sequence<int, I...>) {
  // The + 1 skips entry 0 of the format table, to match the index + 1 in ChooseFormat.
  return {kFileFormats[I + 1].typeName...};
}
constexpr std::array<const char*, kFormatButtons> kFormatLabels = FormatLabels(
    std::make_integer_sequence<int, kFormatButtons>());

template <int I>
void RotationHandler() {
  job.rotation = kRotations[I];
  UpdateRotationGroup();
}
const HotspotHandler kRotationHandlers[4] = {RotationHandler<0>, RotationHandler<1>, RotationHandler<2>,
                                             RotationHandler<3>};

template <int Axis>
void MirrorHandler() {
  job.mirrorAxis = Axis;
  UpdateMirrorGroup();
}
// In the order of kMirrorLabels, so None, which is axis 0, comes last.
const HotspotHandler kMirrorHandlers[3] = {MirrorHandler<1>, MirrorHandler<2>, MirrorHandler<0>};

template <int I>
void ColourHandler() {
  // Takes the shared path, so the change from Original to Optimize applies here as well as after
  // choosing PBM.
  if (kColourBits[I] == 8) return Colours256();
  job.outputBits = kColourBits[I];
  UpdateColourGroup();
  // 16 colours preset the VGA palette, which another palette button can still replace; 2 colours
  // and 16 M leave the palette alone.
  if (job.outputBits == 4) {
    job.paletteKind = PaletteVga;
    UpdatePaletteGroup();
  }
}
const HotspotHandler kColourHandlers[4] = {ColourHandler<0>, ColourHandler<1>, ColourHandler<2>, ColourHandler<3>};

template <int Kind>
void PaletteHandler() {
  job.paletteKind = static_cast<PaletteKind>(Kind);
  UpdatePaletteGroup();
}
// In the order of kPaletteLabels. Optimize has its own handler because of its condition on the
// depth.
const HotspotHandler kPaletteHandlers[5] = {PaletteHandler<PaletteOriginal>, PaletteHandler<PaletteGray>,
                                            PaletteHandler<PaletteVga>, OptimizeHandler, PaletteHandler<PaletteFile>};

// Left leads straight on to Top, as Width does to Height; a click on the second field of a pair
// edits that one alone.
void ClipLeftHandler() {
  EditTextField(s.clip[0]);
  EditTextField(s.clip[1]);
}
void ClipTopHandler() { EditTextField(s.clip[1]); }
void ClipWidthHandler() {
  EditTextField(s.clip[2]);
  EditTextField(s.clip[3]);
}
void ClipHeightHandler() { EditTextField(s.clip[3]); }

// other := dimension of the other side scaled by typed / own side (32-bit, truncated).
void KeepRatio(char* other, int size, int16_t otherSide, int16_t ownSide, const char* typed) {
  // For a 640 by 480 image, a typed width of 800 gives 480 * 800 / 640 = 600, and 101 gives 75.
  // The cast keeps the product from being cut to 16 bits, and ownSide must not be 0, which
  // RatioKept ensures.
  int32_t value = static_cast<int32_t>(otherSide) * TextToNumber(typed) / ownSide;
  snprintf(other, static_cast<size_t>(size), "%ld", static_cast<long>(value));
}

// Until a header has given the image both dimensions, the two resize fields stay independent.
bool RatioKept() { return job.retainRatio == 1 && job.image.width != 0 && job.image.height != 0; }

void ResizeWidthHandler() {
  EditTextField(s.resize[0]);
  if (RatioKept()) {
    KeepRatio(job.resizeHeightText, sizeof job.resizeHeightText, job.image.height, job.image.width,
              job.resizeWidthText);
    // Only drawn, not edited: with the ratio kept, the height follows from the width.
    DrawTextField(s.resize[1]);
  } else {
    EditTextField(s.resize[1]);
  }
}

void ResizeHeightHandler() {
  // Editing the height works back to the width when the ratio is kept; otherwise the width stays
  // as typed.
  EditTextField(s.resize[1]);
  if (RatioKept()) {
    KeepRatio(job.resizeWidthText, sizeof job.resizeWidthText, job.image.width, job.image.height, job.resizeHeightText);
    DrawTextField(s.resize[0]);
  }
}

void RetainRatioHandler() {
  ToggleButton(s.retainRatio);
  TakeButtonStates();
}

void DitherHandler() {
  ToggleButton(s.dither);
  TakeButtonStates();
}

// --- what a run does to the screen -----------------------------------------------------

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// An output path that names only a folder (as the chooser leaves it after a click on a
// directory, perhaps with a format's extension added) takes the input's base name with the
// output format's extension there, so a conversion needs no typed name.
void NameOutputAfterInput() {
  const char* extension = FormatExtension(job.outputFormat);
  if (!*extension) return;  // the run says the format is unknown
  char folder[kPathSize];
  CopyText(folder, job.outputPath);
  size_t cut = 0;  // where the name after the folder begins
  for (size_t i = 0; folder[i]; ++i)
    if (IsPathSeparator(folder[i]) || folder[i] == ':') cut = i + 1;
  // "C:\OUT\" and "C:\OUT\.GIF" both skip this block, since nothing but an extension follows the
  // folder; "C:\OUT" enters it.
  if (folder[cut] && folder[cut] != '.') {
    // A whole name: only one that is an existing folder gets the input's name in it.
    const size_t length = strlen(folder);
    if (length + 1 >= sizeof folder) return;
    // DirectoryExists looks only at the part before the last separator, so one is added to have
    // the whole name tested.
    folder[length] = '\\';
    folder[length + 1] = 0;
    // Not a folder, so it is a file name in its own right and stays as it is.
    if (!DirectoryExists(folder)) return;
    cut = length + 1;
  }
  // Drops a lone extension left after the folder.
  folder[cut] = 0;
  const char* base = job.inputPath;
  for (const char* c = job.inputPath; *c; ++c)
    if (IsPathSeparator(*c) || *c == ':') base = c + 1;
  // The base name ends at its first dot: 5 characters for "PHOTO.GIF".
  const size_t baseLength = strcspn(base, ".");
  if (baseLength == 0) return;  // no input file chosen
  char named[kPathSize];
  // Folder "C:\OUT\", input "PHOTO.GIF" and extension ".PCX" give "C:\OUT\PHOTO.PCX". The
  // extension brings its own dot.
  int n = snprintf(named, sizeof named, "%s%.*s%s", folder, static_cast<int>(baseLength), base, extension);
  // A name that would be cut short is not used; the output path stays as it was.
  if (n < 0 || static_cast<size_t>(n) >= sizeof named) return;
  CopyText(job.outputPath, named);
  DrawFileChooser(s.output);
}

void ConvertClicked() {
  // Comes first, so that the run finds the completed path in job.
  NameOutputAfterInput();
  if (mainScreenActions.convert) mainScreenActions.convert();
}
void ExitClicked() {
  if (mainScreenActions.exit) mainScreenActions.exit();
}

void DrawTitleAs(const char* label) {
  // A copy, so the stored title keeps its own label for the next DrawTitle.
  PushButton copy = s.title;
  CopyText(copy.label, label);
  DrawButton(copy, kRed);
}

}  // namespace

// Shows pressed and released by turns, so calls must come in pairs; ShowRunEnded makes the second
// one of a run.
void ToggleConvertButton() { ToggleButton(s.convertButton); }
// Clearing the progress bar at the end of a run wipes the bottom rows of the lowest
// format button: draw it again before CONVERT is shown released.
void ShowRunEnded() {
  DrawButton(s.formats[kFormatButtons - 1]);
  ToggleConvertButton();
}
void RedrawFileChoosers() {
  DrawFileChooser(s.input);
  DrawFileChooser(s.output);
}

void DrawTitle() { DrawTitleAs(s.title.label); }

void TitleHandler() {
  MouseHide();
  PushButton credit = s.title;
  CopyText(credit.label, kCreditLine);
  DrawButton(credit);
  // Shown while the button that pressed the title stays down; a key shows it for one read.
  do {
    previousMouse = currentMouse;
    MouseRead(currentMouse);
  } while ((previousMouse.buttons & 1) && (currentMouse.buttons & 1));
  DrawTitle();
  MouseShow();
}

void ClearGeometryFields() {
  for (TextField& f : s.clip) {
    // The field edits the job's own text buffer, so this empties the job's value too.
    f.text[0] = 0;
    f.scroll = 0;
    DrawTextField(f);
  }
  for (TextField& f : s.resize) {
    f.text[0] = 0;
    f.scroll = 0;
    DrawTextField(f);
  }
}

void InputFileChanged() {
  char name[kPathSize];
  // The first test runs on a copy, so job.inputPath is not handed to DetectFormat until the file
  // has been opened.
  CopyText(name, job.inputPath);
  if (DetectFormat(name) == FormatUnknown) {
    job.inputFormat = FormatUnknown;  // a directory or another kind of file
    return;
  }
  int16_t handle = FileOpen(job.inputPath, kOpenReadOnly);
  if (handle < 0) return;  // a typed name that does not exist: nothing changes
  job.inputFormat = DetectFormat(job.inputPath);
  // Kept because reading the header overwrites job.image even when it then fails.
  ImageInfo before = job.image;
  // Cleared first, or a failure left from earlier would look like one of this header.
  job.failed = 0;
  // ReadHeader is not passed the handle; it is put in job for the time of the call and set to -1
  // once closed.
  job.files.sourceHandle = handle;
  CodecFacts facts = {};  // only the header is read here
  ReadHeader(facts);
  FileClose(handle);
  job.files.sourceHandle = -1;
  if (job.failed) {
    // The message has said what is wrong; the panel and the depth keep the last good file's.
    job.image = before;
    return;
  }

  ImageInfo& image = job.image;
  char value[24];
  DrawPanelFrame();
  snprintf(value, sizeof value, "%d", image.width);
  DrawLabel(value, kBlack, kWhite, kPanelValueX, PanelLineY(1));
  snprintf(value, sizeof value, "%d", image.height);
  DrawLabel(value, kBlack, kWhite, kPanelValueX, PanelLineY(2));
  snprintf(value, sizeof value, "%d  ", image.bitsPerPixel);
  DrawLabel(value, kBlack, kWhite, kPanelValueX, PanelLineY(3));
  DrawLabel(image.paletteSource == kPaletteFromFile ? "Color" : "Gray ", kBlack, kWhite, kPanelValueX, PanelLineY(4));

  // Only while no depth is chosen: the first good file presets it, and later files leave the
  // choice alone.
  if (job.outputBits == 0) {
    job.outputBits = image.bitsPerPixel;
    UpdateColourGroup();
  }
}

void InputChooserHandler() {
  ChooserClick(s.input);
  // Runs after each click in the box, even one that only scrolls, and the clip and resize fields
  // are emptied each time.
  InputFileChanged();
  ClearGeometryFields();
}

void OutputChooserHandler() {
  ChooserClick(s.output);
  // The format follows the path's name here, the reverse of ChooseFormat, where the name follows
  // the format.
  job.outputFormat = DetectFormat(job.outputPath);
  // A chosen depth other than 8 turns PBM into LBM here and is itself kept, while the PBM button
  // changes the depth instead. With no depth chosen yet, PBM stands.
  if (job.outputFormat == FormatPbm && job.outputBits != 8 && job.outputBits != 0) job.outputFormat = FormatLbm;
  UpdateFormatGroup();
}

void PaletteChooserHandler() { ChooserClick(s.palette); }

void BuildMainScreen() {
  // Comes before everything placed by charHeight, the panel and the choosers among them.
  MeasureCharCell();
  const int16_t ch = charHeight;
  // Comes before the choosers, which take their start directory and drive list from it.
  InitDrives();

  // Empties the hotspot table, so the widgets below register from its first record.
  hotspotCount = 0;
  MouseHide();
  SetFillColour(kWhite);
  FillBar(0, 0, 639, 479);

  CreateButton(s.title, kScreenTitle, 1, 1, 1, '?', TitleHandler, kRed);
  CreateButton(s.exitButton, "EXIT", 2, 567, 1, 'X', ExitClicked);
  CreateButton(s.convertButton, "CONVERT", 2, 420, 1, 0, ConvertClicked);

  Label("Output Format:", 160, 200);
  ButtonColumn(s.formats, kFormatLabels.data(), kFormatButtons, 160, 220, kFormatHandlers.data());

  Label("INPUT FILE:", 1, 50);
  CopyText(job.inputPath, ChooserStartPath());
  CreateFileChooser(s.input, "", job.inputPath, 15, 11, 1, static_cast<int16_t>(ch + 58), InputChooserHandler);

  DrawPanelFrame();

  Label("OUTPUT FILE:", 160, 50);
  CreateFileChooser(s.output, "", job.outputPath, 15, 11, 160, static_cast<int16_t>(ch + 58), OutputChooserHandler);

  Label("Clip / Pad:", 320, 50);
  CreateTextField(s.clip[0], FilterDigits, "Left  :", job.clipLeftText, 1, 15, 4, 320, 70, ClipLeftHandler);
  CreateTextField(s.clip[1], FilterDigits, "Top   :", job.clipTopText, 1, 15, 4, 320, 90, ClipTopHandler);
  CreateTextField(s.clip[2], FilterDigits, "Width :", job.clipWidthText, 1, 15, 4, 320, 110, ClipWidthHandler);
  CreateTextField(s.clip[3], FilterDigits, "Height:", job.clipHeightText, 1, 15, 4, 320, 130, ClipHeightHandler);

  Label("Resize:", 320, 160);
  CreateTextField(s.resize[0], FilterDigits, "Width :", job.resizeWidthText, 1, 15, 4, 320, 180, ResizeWidthHandler);
  CreateTextField(s.resize[1], FilterDigits, "Height:", job.resizeHeightText, 1, 15, 4, 320, 200, ResizeHeightHandler);

  CreateButton(s.retainRatio, "Retain Ratio   ", 1, 320, 220, 0, RetainRatioHandler);

  Label("Misc:", 480, 160);
  CreateButton(s.dither, "Dither", 1, 480, 180, 0, DitherHandler);

  Label("Rotate:", 320, 240);
  ButtonColumn(s.rotations, kRotationLabels, 4, 320, 260, kRotationHandlers);
  // Changes the button only; job.rotation is not written here.
  ToggleButton(s.rotations[3]);

  Label("Mirror:", 320, 340);
  ButtonColumn(s.mirrors, kMirrorLabels, 3, 320, 360, kMirrorHandlers);
  ToggleButton(s.mirrors[2]);

  Label("Colors:", 480, 50);
  // No colour or palette button is toggled here; InputFileChanged selects a colour once a header
  // has given the depth.
  ButtonColumn(s.colours, kColourLabels, 4, 480, 70, kColourHandlers);

  Label("Palette:", 480, 220);
  ButtonColumn(s.palettes, kPaletteLabels, 5, 480, 240, kPaletteHandlers);

  CreateFileChooser(s.palette, "", job.paletteFilePath, 16, 8, 480, static_cast<int16_t>(ch + 330),
                    PaletteChooserHandler);
  // Needs the dither, ratio and mirror buttons to exist, so it stands after their creation and
  // after the toggle of None.
  TakeButtonStates();

  // Closing the window takes the same path as the EXIT button.
  SetWindowCloseHandler(ExitClicked);
  MouseShow();
}
