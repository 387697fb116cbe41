// The file chooser: a path on the top line and, below it, a scrolling list of the drives,
// sub-directories and image files of the path's directory. Its one hotspot covers the
// whole box; ChooserClick works out from the pointer what a click means. The process's
// current drive and directory are the same after every click as before it.
#pragma once
#include <cstdint>

#include "screen/buttons.h"
#include "screen/hotspots.h"

const int kMaxChooserEntries = 100;  // drives included
const uint8_t kEntryDrive = 0xFF;    // otherwise the attribute byte; 0x10 marks a directory

struct ChooserEntry {
  char name[13];  // an 8.3 name, or "Drive C:"
  uint8_t kind;
};

struct FileChooser {
  char title[kLabelSize];  // shown before the path on the top line
  char* path;              // 128 bytes the owner keeps (a job field): directory and "\", maybe a file name
  int16_t width;           // cells
  int16_t rows;            // the top line and rows - 1 list lines
  int16_t top;             // first listed entry in view
  int16_t count;           // entries of the last listing
  int16_t x, y;
};

// One flag per drive letter A..Z, filled by InitDrives.
extern bool drivePresent[26];
// Set by the critical-error handler; the chooser tests it after changing drives.
extern volatile uint8_t driveErrorFlag;

// Sets startDirectory to the current directory with a trailing "\" (left empty when that
// does not fit its 63 characters) and finds the drives that are present.
void InitDrives();
// The directory new choosers start in: the current directory of InitDrives with "\"
// ("C:\" when it is too long for a path).
const char* ChooserStartPath();

// Registers the box (key 0, handler), sets path to the start directory, draws.
void CreateFileChooser(FileChooser& chooser, const char* title, char* path, int16_t width, int16_t rows, int16_t x,
                       int16_t y, HotspotHandler handler);
void DrawFileChooser(FileChooser& chooser);
// Fills list (room for kMaxChooserEntries) with the path's directory: directories (".."
// first), then image files, then drives, each by name; sets count and clamps top.
void ListDirectory(ChooserEntry* list, FileChooser& chooser);
// A click at currentMouse: the top line is edited, a list line chooses its entry, the
// scroll column scrolls or drags.
void ChooserClick(FileChooser& chooser);

// True when the directory part of path (up to its last separator) can be entered.
bool DirectoryExists(const char* path);
// Selects the path's drive and enters its directory; false when that directory cannot be entered.
bool ChangeToPathDirectory(const char* path);
