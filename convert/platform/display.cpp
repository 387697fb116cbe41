// The backend-independent half of the screen: framebuffer, pointer, keys, presenting.
#include "platform/display.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/console.h"
#include "platform/process.h"

const uint32_t kVgaColours[16] = {
    0x000000,  // 0 black
    0x0000AA,  // 1 blue
    0x00AA00,  // 2 green
    0x00AAAA,  // 3 cyan
    0xAA0000,  // 4 red
    0xAA00AA,  // 5 magenta
    0xAA5500,  // 6 brown
    0xAAAAAA,  // 7 light grey
    0x555555,  // 8 dark grey
    0x5555FF,  // 9 light blue
    0x55FF55,  // 10 light green
    0x55FFFF,  // 11 light cyan
    0xFF5555,  // 12 light red
    0xFF55FF,  // 13 light magenta
    0xFFFF55,  // 14 yellow
    0xFFFFFF,  // 15 white
};

namespace {

typedef std::chrono::steady_clock Clock;

const int kFrameMs = 16;     // at most about 60 pictures a second
const int kIdleWaitMs = 10;  // a mouse poll that finds nothing sleeps up to this long (an event wakes it)

// The pointer: 'B' outline, 'W' body, '.' transparent; the hot spot is the top-left pixel.
const int kArrowWidth = 11;
const int kArrowHeight = 16;
const char* const kArrow[kArrowHeight] = {
    "B..........", "BB.........", "BWB........", "BWWB.......", "BWWWB......", "BWWWWB.....",
    "BWWWWWB....", "BWWWWWWB...", "BWWWWWWWB..", "BWWWWWBBBB.", "BWWBWWB....", "BWB.BWWB...",
    "BB..BWWB...", "B....BWWB..", ".....BWWB..", "......BB...",
};

const DisplayBackend* chosen = nullptr;
bool backendChosen = false;
const DisplayBackend* active = nullptr;

uint8_t framebuffer[kScreenWidth * kScreenHeight];
uint32_t picture[kScreenWidth * kScreenHeight];
bool changed = true;
bool presentedOnce = false;
Clock::time_point lastPresent;
Clock::time_point lastKeyPoll;

int16_t pointerX = kScreenWidth / 2;
int16_t pointerY = kScreenHeight / 2;
int16_t buttons = 0;
int16_t cursorCounter = -1;  // the driver's own count: shown at 0
bool pointerInside = true;   // the host pointer is over the window: the arrow may show

std::deque<uint8_t> keyBytes;
bool closeRequested = false;
bool inBreak = false;

int16_t Clamp(int v, int low, int high) { return static_cast<int16_t>(v < low ? low : v > high ? high : v); }

void MovePointer(int x, int y) {
  int16_t nx = Clamp(x, 0, kScreenWidth - 1), ny = Clamp(y, 0, kScreenHeight - 1);
  if (nx == pointerX && ny == pointerY) return;
  pointerX = nx;
  pointerY = ny;
  if (cursorCounter == 0) changed = true;
}

void PushKey(uint16_t code) {
  if (code >= 0x8000) {
    keyBytes.push_back(0);
    keyBytes.push_back(static_cast<uint8_t>(code & 0xFF));
  } else if (code != 0 && code < 0x100) {
    keyBytes.push_back(static_cast<uint8_t>(code));
  }
}

// An event taken from the backend but left for the next mouse poll.
InputEvent lookahead;
bool haveLookahead = false;

bool NextEvent(InputEvent& e) {
  if (haveLookahead) {
    e = lookahead;
    haveLookahead = false;
    return true;
  }
  return active && active->nextEvent(e);
}

// How far a poll takes the waiting events (see MouseDriverRead in the header).
enum PumpLimit {
  ThroughButtonChange,  // a mouse read
  BeforeButtonChange,   // the main loop's keyboard poll, right after its mouse read
  ThroughKey,           // any other keyboard poll or wait: every event up to a key
};

// True from a mouse read to the next keyboard poll that looks at the backend.
bool mouseReadSinceKeyPoll = false;

void SetPointerInside(bool inside) {
  if (inside == pointerInside) return;
  pointerInside = inside;
  if (cursorCounter == 0) changed = true;
}

// True when anything arrived.
bool Pump(PumpLimit limit) {
  if (!active) return false;
  bool any = false;
  InputEvent e;
  while (active && NextEvent(e)) {
    bool button = e.kind == InputEvent::ButtonDown || e.kind == InputEvent::ButtonUp;
    if (button && limit == BeforeButtonChange) {
      lookahead = e;
      haveLookahead = true;
      return any;
    }
    any = true;
    switch (e.kind) {
      case InputEvent::PointerMoved:
        MovePointer(e.x, e.y);
        break;
      case InputEvent::PointerLeft:
        SetPointerInside(false);
        break;
      case InputEvent::PointerEntered:
        SetPointerInside(true);
        break;
      case InputEvent::ButtonDown:
      case InputEvent::ButtonUp:
        MovePointer(e.x, e.y);
        if (e.kind == InputEvent::ButtonDown)
          buttons = static_cast<int16_t>(buttons | (e.value & 3));
        else
          buttons = static_cast<int16_t>(buttons & ~(e.value & 3));
        if (limit == ThroughButtonChange) return true;
        break;
      case InputEvent::Key:
        PushKey(e.value);
        if (limit == ThroughKey && !keyBytes.empty()) return true;
        break;
      case InputEvent::Break:
        // The handler may ask a question, which polls again; a second break meanwhile
        // is not stacked on the first.
        if (!inBreak) {
          inBreak = true;
          RaiseBreak();
          inBreak = false;
        }
        break;
      case InputEvent::CloseRequest:
        closeRequested = true;
        break;
      case InputEvent::Exposed:
        changed = true;
        break;
    }
  }
  return any;
}

int MsUntilPresentDue() {
  if (!changed) return 10;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastPresent);
  int left = kFrameMs - static_cast<int>(elapsed.count());
  return left < 1 ? 1 : left;
}

bool WindowKeyWaiting() {
  if (!keyBytes.empty()) return true;
  if (!active) return false;
  Clock::time_point now = Clock::now();
  if (now - lastKeyPoll >= std::chrono::milliseconds(active->keyPollIntervalMs)) {
    lastKeyPoll = now;
    Pump(mouseReadSinceKeyPoll ? BeforeButtonChange : ThroughKey);
    mouseReadSinceKeyPoll = false;
    PresentIfDue();
  }
  return !keyBytes.empty();
}

uint8_t ReadWindowKey() {
  for (;;) {
    // Waiting for a key, the mouse is not looked at: its changes are simply taken.
    // Keys already typed are answered first; what came after them stays queued.
    if (keyBytes.empty()) Pump(ThroughKey);
    mouseReadSinceKeyPoll = false;
    PresentIfDue();
    if (!keyBytes.empty()) {
      uint8_t b = keyBytes.front();
      keyBytes.pop_front();
      return b;
    }
    if (closeRequested) return 27;
    if (!active || (!haveLookahead && active->inputEnded())) return 0;
    active->waitForEvent(MsUntilPresentDue());
  }
}

bool WindowKeysEnded() { return keyBytes.empty() && (!active || (!haveLookahead && active->inputEnded())); }

const KeySource kWindowKeys = {WindowKeyWaiting, ReadWindowKey, WindowKeysEnded};

}  // namespace

void SelectDisplayBackend(const DisplayBackend* backend) {
  chosen = backend;
  backendChosen = true;
}

bool DisplayOpen(const char* title) {
  if (active) return true;
  const DisplayBackend* backend = backendChosen ? chosen : WindowDisplayBackend();
  if (!backend || !backend->open(title)) return false;
  active = backend;
  memset(framebuffer, 0, sizeof framebuffer);
  keyBytes.clear();
  haveLookahead = false;
  closeRequested = false;
  buttons = 0;
  cursorCounter = -1;
  pointerInside = true;
  mouseReadSinceKeyPoll = false;
  changed = true;
  presentedOnce = false;
  SetKeySource(&kWindowKeys);
  PresentIfDue();  // the window shows its picture at once
  return true;
}

void DisplayClose() {
  if (!active) return;
  SetKeySource(nullptr);
  const DisplayBackend* backend = active;
  active = nullptr;
  backend->close();
}

bool DisplayIsOpen() { return active != nullptr; }

uint8_t* Framebuffer() { return framebuffer; }
void MarkScreenChanged() { changed = true; }

void ComposePicture(uint32_t* out) {
  for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) out[i] = kVgaColours[framebuffer[i] & 15];
  if (!active || cursorCounter != 0 || !pointerInside) return;
  for (int dy = 0; dy < kArrowHeight; ++dy) {
    int y = pointerY + dy;
    if (y >= kScreenHeight) break;
    for (int dx = 0; dx < kArrowWidth; ++dx) {
      int x = pointerX + dx;
      if (x >= kScreenWidth) break;
      char c = kArrow[dy][dx];
      if (c == 'B') out[y * kScreenWidth + x] = kVgaColours[0];
      if (c == 'W') out[y * kScreenWidth + x] = kVgaColours[15];
    }
  }
}

void PresentIfDue() {
  if (!active || !changed) return;
  Clock::time_point now = Clock::now();
  if (presentedOnce && now - lastPresent < std::chrono::milliseconds(kFrameMs)) return;
  ComposePicture(picture);
  active->present(picture);
  presentedOnce = true;
  lastPresent = now;
  changed = false;
}

bool SavePicture(const char* path) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", kScreenWidth, kScreenHeight);
  static uint8_t row[kScreenWidth * 3];
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      uint32_t c = kVgaColours[framebuffer[y * kScreenWidth + x] & 15];
      row[x * 3] = static_cast<uint8_t>(c >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(c);
    }
    fwrite(row, 1, sizeof row, f);
  }
  return fclose(f) == 0;
}

uint16_t MouseDriverReset() {
  if (!active) return 0;
  cursorCounter = -1;
  changed = true;
  return 0xFFFF;
}

void MouseDriverShowCursor() {
  if (cursorCounter < 0) ++cursorCounter;
  changed = true;
}

void MouseDriverHideCursor() {
  if (cursorCounter > -32767) --cursorCounter;
  changed = true;
}

bool MouseDriverCursorShown() { return active && cursorCounter == 0; }

void MouseDriverRead(int16_t& b, int16_t& x, int16_t& y) {
  mouseReadSinceKeyPoll = true;
  if (active && !Pump(ThroughButtonChange)) {
    PresentIfDue();
    active->waitForEvent(kIdleWaitMs);
    Pump(ThroughButtonChange);
  }
  PresentIfDue();
  b = buttons;
  x = pointerX;
  y = pointerY;
}

bool WindowCloseRequested() { return closeRequested; }
void ClearWindowCloseRequest() { closeRequested = false; }
