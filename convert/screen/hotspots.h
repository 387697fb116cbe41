// The table of clickable rectangles and keys, and the event loop's dispatch over it.
#pragma once
#include <cstdint>

#include "job/keys.h"
#include "screen/mouse.h"

typedef void (*HotspotHandler)();

struct Hotspot {
  uint8_t active;  // 1 while the record takes part in the mouse test
  uint16_t x1, y1;
  uint16_t x2, y2;         // inclusive
  KeyCode key;             // 0 for none
  HotspotHandler handler;  // may be null
};

const int kMaxHotspots = 64;

extern Hotspot hotspots[kMaxHotspots];
extern uint16_t hotspotCount;
// The key waiting for a record to use it up; 0 when none.
extern KeyCode pendingKey;

// Adds an active record at the end; false (and nothing added) once the table is full.
bool RegisterHotspot(int16_t x1, int16_t y1, int16_t x2, int16_t y2, KeyCode key, HotspotHandler handler);

// True on the pass the left button went down with the pointer inside (frame included).
bool HotspotHit(const Hotspot& record, const MouseState& previous, const MouseState& current);

// One pass of the event loop: read the mouse and a waiting key, then call the handler
// of the first record the click or the pending key hits. The loop calls it forever.
void DispatchPass();

// What the window's close box runs, at the next pass (the main screen gives ExitProgram).
void SetWindowCloseHandler(HotspotHandler handler);
