/*
 * Draws a scrolling box of drives, directories and image files and turns clicks in it into a new
 * path. No listing is kept between calls: each draw and each list click reads the directory again,
 * and just the path, top and count live on in FileChooser. ChooserClick sends a click to the top
 * line, the list or the scroll column, which change path or top and redraw. Reading a directory
 * moves the process into it, so Remember and ReturnTo bracket that work. InitDrives has to run
 * before the first chooser is created, because it fills drivePresent and startPath.
 */
#include "screen/file_chooser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "job/file_formats.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/process.h"
#include "screen/mouse.h"
#include "screen/text_field.h"

bool drivePresent[26];
volatile uint8_t driveErrorFlag = 0;

namespace {

const int kTopLineLength = 64;  // what the path line takes when typing
const int kPlaceSize = 1024;    // a remembered current directory

char startPath[kPathSize] = "C:\\";

static_assert(sizeof(ChooserEntry) == 14, "a listing is 100 entries in 1400 bytes");

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Index of the last separator, or -1 when there is none: 7 for "C:\PICS\A.GIF".
int LastSeparator(const char* path) {
  int last = -1;
  for (int i = 0; path[i]; ++i)
    if (IsSeparator(path[i])) last = i;
  return last;
}

// dir + "\" (when dir does not end in a separator) + name into out; false when it does not fit.
bool JoinPath(char* out, int size, const char* dir, const char* name) {
  size_t n = strlen(dir);
  // An empty name is allowed and just closes the directory: "C:\PICS" with "" gives "C:\PICS\".
  bool needSeparator = n == 0 || !IsSeparator(dir[n - 1]);
  size_t total = n + (needSeparator ? 1 : 0) + strlen(name);
  // Tested before anything is written, so out is untouched on failure; the 1 is for the
  // terminator.
  if (total + 1 > static_cast<size_t>(size)) return false;
  memcpy(out, dir, n);
  if (needSeparator) out[n++] = '\\';
  strcpy(out + n, name);
  return true;
}

// Where the process stands, so that a chooser can go back there.
struct Place {
  char drive;
  char directory[kPlaceSize];
  bool known;
};

// known is false when the current directory could not be read; callers then do not enter the
// path's directory, since there would be no way back.
void Remember(Place& place) {
  place.drive = GetCurrentDrive();
  place.known = GetCurrentDirectory(place.directory, kPlaceSize);
}

void ReturnTo(const Place& place) {
  SelectDrive(place.drive);
  if (place.known) ChangeDirectory(place.directory);
}

// A name the program would read as an image.
bool IsImageName(const char* name) { return FormatOfName(name) != FormatUnknown; }

// Directories, then files, then drives.
int KindRank(const ChooserEntry& e) {
  // The drive test comes first because 0xFF also contains the directory bit 0x10.
  if (e.kind == kEntryDrive) return 2;
  return (e.kind & kAttributeDirectory) ? 0 : 1;
}

// A strict order, as std::sort requires: equal entries give false both ways round.
bool ListedBefore(const ChooserEntry& a, const ChooserEntry& b) {
  int ra = KindRank(a), rb = KindRank(b);
  if (ra != rb) return ra < rb;
  // ".." leads the directories even where a name starts below '.' ("-", "!", ...).
  bool upA = ra == 0 && strcmp(a.name, "..") == 0, upB = rb == 0 && strcmp(b.name, "..") == 0;
  if (upA != upB) return upA;
  return strcmp(a.name, b.name) < 0;
}

// Does not return null, so callers need no test of their own; they free the list.
ChooserEntry* AllocateList() {
  ChooserEntry* list = static_cast<ChooserEntry*>(malloc(kMaxChooserEntries * sizeof(ChooserEntry)));
  if (!list) {
    // Nothing can be shown or chosen without it; the program cannot go on.
    MouseHide();
    CloseGraphics();
    ConsoleWrite(kInsufficientBaseMemory);
    ConsoleWrite("\n");
    ExitProcess(1);
  }
  return list;
}

// The number of characters by which title and path overrun the width: a 20-character path without
// a title in 15 cells scrolls by 5.
int16_t TopLineScroll(const FileChooser& c) {
  int scroll = static_cast<int>(strlen(c.path) + strlen(c.title)) - c.width;
  return static_cast<int16_t>(scroll < 0 ? 0 : scroll);
}

// The geometry of a chooser, with cw and ch the character cell.
struct Layout {
  int16_t right, bottom;
  int16_t column;  // left edge of the scroll column
  int16_t trackTop, trackBottom;
  int16_t downButtonY;
};

// With 8 by 8 cells, x 1, y 66, width 15 and 11 rows: right 128, bottom 185, column 113, track 96
// to 161, down button at 170.
Layout LayoutOf(const FileChooser& c) {
  const int cw = charWidth, ch = charHeight;
  Layout l;
  l.right = static_cast<int16_t>(c.x + c.width * cw + 7);
  l.bottom = static_cast<int16_t>(c.y + c.rows * (ch + 2) + 9);
  l.column = static_cast<int16_t>(c.x + (c.width - 1) * cw);
  l.trackTop = static_cast<int16_t>(c.y + 2 * ch + 14);
  // The lowest top edge of the thumb, not the end of the track: a thumb of height ch drawn here
  // ends one pixel above the down button (161 + 8 = 169).
  l.trackBottom = static_cast<int16_t>(c.y + (ch + 2) * (c.rows - 1) - ch + 3);
  l.downButtonY = static_cast<int16_t>(c.y + (ch + 2) * (c.rows - 1) + 4);
  return l;
}

// The top line's field over text (the chooser's path or a copy of it).
void TopLineField(TextField& field, const FileChooser& c, char* text, int16_t maxLength) {
  SetUpTextField(field, FilterFileName, c.title, text, kPathSize, 1, c.width, maxLength, c.x, c.y);
  field.scroll = TopLineScroll(c);
}

// Path := the current directory with "\" and name (empty for a directory); "Invalid Path"
// when the result would not fit.
bool TakeCurrentDirectory(FileChooser& c, const char* name) {
  char here[kPlaceSize];
  char joined[kPathSize];
  if (!GetCurrentDirectory(here, kPlaceSize) || !JoinPath(joined, kPathSize, here, name)) {
    ShowMessage(kInvalidPath);
    return false;
  }
  // Reached only when both steps worked, so a failure leaves the chooser's old path in place.
  CopyText(c.path, kPathSize, joined);
  return true;
}

// Works on a copy, so a refused entry leaves c.path as it was. Only the directory part is tested,
// so the name of a file that does not exist yet is accepted.
void EditTopLine(FileChooser& c) {
  char text[kPathSize];
  CopyText(text, c.path);
  // A path longer than the line's 64 characters (a deep directory) can be edited at its
  // own length; the copy holds any path.
  int16_t length = static_cast<int16_t>(strlen(text));
  TextField field;
  TopLineField(field, c, text, length > kTopLineLength ? length : kTopLineLength);
  EditTextField(field);
  if (DirectoryExists(text)) {
    CopyText(c.path, kPathSize, text);
    c.top = 0;
  } else {
    ShowMessage(kInvalidPath);
  }
  // Needed after a refusal too, to put the old path back over the edited text.
  DrawFileChooser(c);
}

void ClickList(FileChooser& c, uint16_t dy) {
  const int ch = charHeight;
  int line = (static_cast<int>(dy) - ch - 10) / (ch + 2);  // truncated toward zero
  if (line > c.rows - 2) line = c.rows - 2;
  if (line < 0) line = 0;
  ChooserEntry* list = AllocateList();
  // Has to come before index is worked out, because it may lower c.top. Sorting the same way as
  // the drawn list makes the index match what is on screen.
  ListDirectory(list, c);
  Place here;
  Remember(here);
  // ListDirectory went back to where the process stood, so the path's directory is entered again
  // for e.name to be found relative to it.
  bool inside = here.known && ChangeToPathDirectory(c.path);
  int index = c.top + line;
  if (index < c.count) {
    const ChooserEntry& e = list[index];
    if (e.kind == kEntryDrive) {
      // Cleared first, so that an error from an earlier drive change is not taken for one of this
      // change.
      driveErrorFlag = 0;
      char before = GetCurrentDrive();
      // Character 6 of "Drive C:" is the letter.
      SelectDrive(e.name[6]);
      if (driveErrorFlag) {
        SelectDrive(before);
      } else if (TakeCurrentDirectory(c, "")) {
        c.top = 0;
        DrawFileChooser(c);
      }
    } else if (inside && (e.kind & kAttributeDirectory)) {
      // The new path is read back from the process instead of being joined from e.name, so ".."
      // gives the parent directory's path.
      if (ChangeDirectory(e.name) && TakeCurrentDirectory(c, "")) {
        c.top = 0;
        DrawFileChooser(c);
      }
    } else if (inside) {
      // top is kept, so choosing a file does not move the list.
      if (TakeCurrentDirectory(c, e.name)) DrawFileChooser(c);
    }
  }
  free(list);
  if (here.known) ReturnTo(here);
}

void ClickScrollColumn(FileChooser& c, uint16_t dy) {
  const int ch = charHeight;
  if (dy <= 2 * ch + 13) {
    if (c.top > 0) {
      --c.top;
      DrawFileChooser(c);
    }
    return;
  }
  if (dy > (c.rows - 1) * (ch + 2) + 3) {
    if (c.top < 32767) ++c.top;
    DrawFileChooser(c);  // the listing clamps it at the end
    return;
  }
  // The track: the thumb follows the pointer while the left button alone is held.
  const int g = c.y + 2 * ch + ch / 2 + 14;
  // g and h are the pointer positions that put the middle of the thumb at the two ends of the
  // track: 100 and 165 for y 66, cell height 8 and 11 rows.
  const int h = c.y + (c.rows - 1) * (ch + 2) + 3 - ch / 2;
  while (currentMouse.buttons == 1) {
    int py = currentMouse.y;
    if (py < g) py = g;
    if (py > h) py = h;
    if (c.count > c.rows && h > g) {
      int span = c.count - c.rows + 1;
      // Rounded to nearest by doubling and adding half. With 30 entries, 11 rows and h - g = 65,
      // span is 20: 10 pixels below g gives 465 / 130 = 3, and the far end gives 20, the largest
      // top ListDirectory allows.
      int16_t top = static_cast<int16_t>(((py - g) * 2 * span + (h - g)) / (2 * (h - g)));
      // A redraw reads the directory again, so it is done only when the view moves.
      if (top != c.top) {
        c.top = top;
        DrawFileChooser(c);
      }
    }
    previousMouse = currentMouse;
    MouseRead(currentMouse);
  }
}

}  // namespace

// Leaves the process in the new place; a caller that wants the old one back must Remember it
// first.
bool ChangeToPathDirectory(const char* path) {
  if (path[0] && path[1] == ':') SelectDrive(path[0]);
  int cut = LastSeparator(path);
  if (cut < 0) return true;  // no directory part: the current one
  char dir[kPathSize];
  // The root keeps its separator: "\" or "C:\".
  int keep = (cut == 0 || (cut == 2 && path[1] == ':')) ? cut + 1 : cut;
  if (keep >= kPathSize) return false;
  memcpy(dir, path, static_cast<size_t>(keep));
  dir[keep] = 0;
  return ChangeDirectory(dir);
}

bool DirectoryExists(const char* path) {
  int cut = LastSeparator(path);
  // Names without a separator, or with just a leading one, are refused: "A.GIF" and "\A.GIF" both
  // give false.
  if (cut < 1) return false;
  int keep = cut == 2 ? cut + 1 : cut;  // a drive's root keeps its backslash
  if (keep >= kPathSize) return false;
  char dir[kPathSize];
  memcpy(dir, path, static_cast<size_t>(keep));
  dir[keep] = 0;
  Place here;
  Remember(here);
  if (!here.known) return false;
  // Entering is the test itself; the return follows whether or not it worked.
  bool entered = ChangeDirectory(dir);
  ReturnTo(here);
  return entered;
}

void InitDrives() {
  char here[kPathSize];
  // Reading one byte less than the path size leaves room for the separator JoinPath adds.
  if (GetCurrentDirectory(here, kPathSize - 1) && JoinPath(startPath, kPathSize, here, ""))
    CopyText(job.startDirectory, strlen(startPath) < kStartDirectorySize ? startPath : "");
  else {
    CopyText(startPath, "C:\\");
    job.startDirectory[0] = 0;  // exit then stays where the process already is
  }
  char before = GetCurrentDrive();
  for (int d = 0; d < 26; ++d) {
    char letter = static_cast<char>('A' + d);
    SelectDrive(letter);
    // A drive counts as present when selecting it took effect, so a letter that leaves the current
    // drive unchanged is absent.
    drivePresent[d] = GetCurrentDrive() == letter;
  }
  SelectDrive(before);
}

const char* ChooserStartPath() { return startPath; }

void CreateFileChooser(FileChooser& c, const char* title, char* path, int16_t width, int16_t rows, int16_t x, int16_t y,
                       HotspotHandler handler) {
  // At least 2 by 2, which leaves one cell beside the scroll column and one list line under the
  // top line.
  c.width = width < 2 ? 2 : width;
  c.rows = rows < 2 ? 2 : rows;
  c.x = x;
  c.y = y;
  c.top = 0;
  c.count = 0;
  CopyText(c.title, title);
  c.path = path;
  CopyText(c.path, kPathSize, startPath);
  Layout l = LayoutOf(c);
  RegisterHotspot(x, y, l.right, l.bottom, 0, handler);
  DrawFileChooser(c);
}

void ListDirectory(ChooserEntry* list, FileChooser& c) {
  Place here;
  Remember(here);
  bool inside = here.known && ChangeToPathDirectory(c.path);
  int16_t n = 0;
  // Drives are gathered first, so a full directory cannot push them out: with 3 drives, 97 places
  // remain. Entries found after that are dropped in the order found, before sorting.
  for (int d = 0; d < 26 && n < kMaxChooserEntries; ++d) {
    if (!drivePresent[d]) continue;
    CopyText(list[n].name, "Drive ?:");
    list[n].name[6] = static_cast<char>('A' + d);
    list[n].kind = kEntryDrive;
    ++n;
  }
  // A directory that cannot be entered (gone since it was chosen) lists only the drives.
  if (inside) {
    FindData found;
    for (bool more = FindFirst("*.*", kAttributeDirectory, found); more && n < kMaxChooserEntries;
         more = FindNext(found)) {
      found.name[sizeof found.name - 1] = 0;
      for (char* p = found.name; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
      if (strcmp(found.name, ".") == 0) continue;
      bool directory = found.attributes & kAttributeDirectory;
      if (!directory && !IsImageName(found.name)) continue;
      memcpy(list[n].name, found.name, sizeof list[n].name);
      // Reduced to the single bit for a directory and stripped of it for a file, so neither can
      // equal kEntryDrive.
      list[n].kind = directory ? kAttributeDirectory : static_cast<uint8_t>(found.attributes & ~kAttributeDirectory);
      ++n;
    }
  }
  c.count = n;
  // The list shows rows - 1 entries: 30 entries in 11 rows allow a top of 20, showing 20 to 29. A
  // short list gives a negative bound, which the next test turns into 0.
  if (c.top > c.count - c.rows + 1) c.top = static_cast<int16_t>(c.count - c.rows + 1);
  if (c.top < 0) c.top = 0;
  std::sort(list, list + n, ListedBefore);
  if (here.known) ReturnTo(here);
}

void DrawFileChooser(FileChooser& c) {
  const int cw = charWidth, ch = charHeight;
  const Layout l = LayoutOf(c);
  MouseHide();
  SetFillColour(7);
  FillBar(c.x, c.y, l.right, l.bottom);

  TextField field;
  TopLineField(field, c, c.path, kTopLineLength);
  DrawTextField(field);

  // Drawn but never registered as hotspots; ClickScrollColumn finds them from the pointer's
  // height.
  PushButton up, down;
  CopyText(up.label, "\x1e");
  CopyText(down.label, "\x1f");
  up.size = down.size = 1;
  up.state = down.state = 2;
  up.x = down.x = l.column;
  up.y = static_cast<int16_t>(c.y + ch + 6);
  down.y = l.downButtonY;
  DrawButton(up);
  DrawButton(down);

  SetDrawColour(0);
  const int16_t listTop = static_cast<int16_t>(c.y + ch + 8);
  const int16_t trackEnd = static_cast<int16_t>(c.y + (ch + 2) * (c.rows - 1) + 3);
  const int16_t outer = static_cast<int16_t>(c.x + c.width * cw + 6);
  for (int16_t k = 0; k < 2; ++k) {
    DrawLine(static_cast<int16_t>(c.x + k), listTop, static_cast<int16_t>(c.x + k), l.bottom);
    DrawLine(c.x, static_cast<int16_t>(l.bottom - k), static_cast<int16_t>(l.column - 1),
             static_cast<int16_t>(l.bottom - k));
    DrawLine(static_cast<int16_t>(l.column + k), l.trackTop, static_cast<int16_t>(l.column + k), trackEnd);
    DrawLine(static_cast<int16_t>(outer + k), l.trackTop, static_cast<int16_t>(outer + k), trackEnd);
  }

  // Read before the thumb is placed, because it sets count and may lower top.
  ChooserEntry* list = AllocateList();
  ListDirectory(list, c);

  int thumbY = l.trackTop;
  // With a track of 96 to 161, 30 entries, 11 rows and top 10, the thumb is at 96 + 650 / 20 =
  // 128.
  if (c.count > c.rows) thumbY = l.trackTop + c.top * (l.trackBottom - l.trackTop) / (c.count - c.rows + 1);
  SetFillColour(1);
  FillBar(static_cast<int16_t>(l.column + 2), static_cast<int16_t>(thumbY),
          static_cast<int16_t>(c.x + c.width * cw + 5), static_cast<int16_t>(thumbY + ch));

  SetDrawColour(10);
  for (int i = c.top; i < c.count && i < c.top + c.rows - 1; ++i) {
    const int16_t lineY = static_cast<int16_t>(c.y + (ch + 2) * (i - c.top + 1) + 8);
    const ChooserEntry& e = list[i];
    if (e.kind != kEntryDrive && (e.kind & kAttributeDirectory)) {
      DrawText(static_cast<int16_t>(c.x + 4), lineY, "D>");
      DrawText(static_cast<int16_t>(c.x + 2 * cw + 4), lineY, e.name);
    } else {
      DrawText(static_cast<int16_t>(c.x + 4), lineY, e.name);
    }
  }
  free(list);
  MouseShow();
}

void ChooserClick(FileChooser& c) {
  // The hotspot puts the pointer inside the box, so the differences are not negative; outside it
  // they would wrap to large values.
  const uint16_t dx = static_cast<uint16_t>(currentMouse.x - c.x);
  const uint16_t dy = static_cast<uint16_t>(currentMouse.y - c.y);
  if (dy <= charHeight + 7)
    EditTopLine(c);
  else if (dx < (c.width - 1) * charWidth)
    ClickList(c, dy);
  else
    ClickScrollColumn(c, dy);
}
