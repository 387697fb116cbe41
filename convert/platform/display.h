// The screen of this host: a 640x480 framebuffer of VGA colour indexes that a display
// backend shows in a window, the mouse-driver stand-in, and the window's keyboard.
//
// Two backends implement one table of operations: the SDL window (when the program was
// built with SDL2) and a headless one that tests select in-process (display_headless.h).
// While the display is open the console's keyboard calls read the window's keys.
#pragma once
#include <cstdint>

const int kScreenWidth = 640;
const int kScreenHeight = 480;

// What a backend reports; coordinates are in logical pixels.
struct InputEvent {
  enum Kind : uint8_t {
    PointerMoved,
    PointerLeft,     // the host pointer left the window (the drawn arrow is left out)
    PointerEntered,  // and came back
    ButtonDown,      // value: button bits (1 left, 2 right); x, y where it happened
    ButtonUp,
    Key,           // value: a character code, or 0x8000 + scan code
    Break,         // Ctrl+C or Ctrl+Break
    CloseRequest,  // the window's close box
    Exposed,       // the window needs its picture again
  };
  Kind kind;
  int16_t x;
  int16_t y;
  uint16_t value;
};

struct DisplayBackend {
  bool (*open)(const char* title);
  void (*close)();
  // Shows a 640x480 picture of 0xRRGGBB pixels.
  void (*present)(const uint32_t* picture);
  // One waiting event, without waiting; false when there is none.
  bool (*nextEvent)(InputEvent& event);
  // Sleeps until an event may have arrived or the time has passed.
  void (*waitForEvent)(int milliseconds);
  // True once no event will ever come (a script that has run out); a window never ends.
  bool (*inputEnded)();
  // Least time between two keyboard polls that look at the backend (a conversion polls
  // once per row; the window need not be asked that often).
  int keyPollIntervalMs;
};

// The SDL window; null when the program was built without SDL2.
const DisplayBackend* WindowDisplayBackend();
// Chooses the backend the next DisplayOpen uses (the window by default).
void SelectDisplayBackend(const DisplayBackend* backend);

// False when no backend can show a picture ("no VGA").
bool DisplayOpen(const char* title);
void DisplayClose();
bool DisplayIsOpen();

// The framebuffer, rows top first; drawing code marks it changed when it writes.
uint8_t* Framebuffer();
void MarkScreenChanged();

// The 16 colours of the standard VGA palette as 0xRRGGBB.
extern const uint32_t kVgaColours[16];

// Presents the picture when it changed and the last one is at least a frame old.
void PresentIfDue();
// Composes the framebuffer and, while the driver shows it, the pointer into picture.
void ComposePicture(uint32_t* picture);
// Writes the framebuffer (without the pointer) as a binary PPM picture.
bool SavePicture(const char* path);

// The mouse-driver stand-in. Reset answers 0xFFFF while the display is open and hides the
// cursor; show and hide move the driver's counter, which shows the cursor at 0.
uint16_t MouseDriverReset();
void MouseDriverShowCursor();
void MouseDriverHideCursor();
bool MouseDriverCursorShown();
// Position (0-639, 0-479) and buttons (bit 0 left, bit 1 right). Polls the window,
// presents, and when nothing happened waits a few milliseconds.
//
// A read takes the waiting events up to and including one button change, so a click
// quicker than the polls is still seen as a press and then a release. The keyboard
// poll of the main loop, which follows each of its mouse reads, leaves the next button
// change to the next read, so clicks and keys keep their order. A keyboard poll with no
// mouse read since the previous one comes from code that is not looking at the mouse (a
// conversion polling for a key, a question waiting for its answer): it takes the events
// up to the next key, button changes included, which simply become the driver's state.
// So keys and Ctrl+C are never held back behind a click, and a click made while such
// code runs is not seen as a click when the main loop reads the mouse again.
void MouseDriverRead(int16_t& buttons, int16_t& x, int16_t& y);

// The window's close box: remembered until the program takes notice. While it is
// pending, a wait for a key ends with Esc, so a question on the screen gives way.
bool WindowCloseRequested();
void ClearWindowCloseRequest();
