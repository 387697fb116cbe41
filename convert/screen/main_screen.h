// The single form of the interactive program: title, EXIT and CONVERT, the input, output
// and palette file choosers, the input file's info panel, and the button groups and text
// fields that edit the job. Everything set here stays in the job for the next CONVERT.
#pragma once

#include "job/file_formats.h"
#include "screen/buttons.h"
#include "screen/file_chooser.h"
#include "screen/text_field.h"

// The controls, in the order they are registered (39 hotspots).
struct MainScreen {
  PushButton title;
  PushButton exitButton;
  PushButton convertButton;
  PushButton formats[kKnownFormats];  // one a format, in code order: format f at f - 1
  FileChooser input;
  FileChooser output;
  TextField clip[4];    // Left, Top, Width, Height
  TextField resize[2];  // Width, Height
  PushButton retainRatio;
  PushButton dither;
  PushButton rotations[4];  // 90, 180, 270, none
  PushButton mirrors[3];    // left-right, top-bottom, none
  PushButton colours[4];    // 2, 16, 256, 16 M
  PushButton palettes[5];   // Original, Gray, VGA, Optimize, File
  FileChooser palette;
};
extern MainScreen mainScreen;

// What CONVERT, EXIT and the window's close box do: start-up installs the run and the way
// out, so that the form knows neither.
struct MainScreenActions {
  void (*convert)();
  void (*exit)();
};
extern MainScreenActions mainScreenActions;

extern const char kScreenTitle[];
extern const char kCreditLine[];

// Empties the hotspot table and builds the form on a white screen; the choosers start
// in the current directory, which becomes the start directory.
void BuildMainScreen();
// Reads the input file's header into the image record and shows it in the info panel;
// a name that is no image file, or a file that cannot be opened or read, changes nothing shown.
void InputFileChanged();
// Empties the clip and resize texts and redraws their fields.
void ClearGeometryFields();
// What a run shows on the form: CONVERT pressed or released (at the end, with the format
// button the progress bar covered drawn again), the choosers redrawn.
void ToggleConvertButton();
void ShowRunEnded();
void RedrawFileChoosers();
// The title button as built (red label); the break handler repairs the screen with it.
void DrawTitle();

// The handlers of the controls that are not plain job setters.
void TitleHandler();
void InputChooserHandler();
void OutputChooserHandler();
void PaletteChooserHandler();
