/*
 * Matches fresh mouse and keyboard state against one fixed array of rectangles and keys, and makes
 * at most one handler call per pass. Records are searched in registration order, so the earlier of
 * two overlapping ones wins. A pass returns straight after its handler, so a handler may rebuild
 * the table.
 */
#include "screen/hotspots.h"

#include "platform/console.h"
#include "platform/display.h"

Hotspot hotspots[kMaxHotspots];
uint16_t hotspotCount = 0;
KeyCode pendingKey = 0;

namespace {
HotspotHandler closeHandler = nullptr;
}

bool RegisterHotspot(int16_t x1, int16_t y1, int16_t x2, int16_t y2, KeyCode key, HotspotHandler handler) {
  if (hotspotCount >= kMaxHotspots) return false;
  Hotspot& h = hotspots[hotspotCount];
  h.active = 1;
  h.x1 = static_cast<uint16_t>(x1);
  h.y1 = static_cast<uint16_t>(y1);
  h.x2 = static_cast<uint16_t>(x2);
  h.y2 = static_cast<uint16_t>(y2);
  h.key = key;
  h.handler = handler;
  ++hotspotCount;
  return true;
}

bool HotspotHit(const Hotspot& r, const MouseState& previous, const MouseState& current) {
  uint16_t x = static_cast<uint16_t>(current.x), y = static_cast<uint16_t>(current.y);
  return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2 && (current.buttons & 1) && !(previous.buttons & 1);
}

void SetWindowCloseHandler(HotspotHandler handler) { closeHandler = handler; }

void DispatchPass() {
  previousMouse = currentMouse;
  MouseRead(currentMouse);
  if (WindowCloseRequested()) {
    ClearWindowCloseRequest();
    if (closeHandler) {
      closeHandler();
      return;
    }
  }
  if (KeyWaiting()) pendingKey = ReadKeyCode();
  uint16_t count = hotspotCount < kMaxHotspots ? hotspotCount : kMaxHotspots;
  for (uint16_t i = 0; i < count; ++i) {
    const Hotspot& h = hotspots[i];
    HotspotHandler handler = h.handler;
    if (h.active && handler && HotspotHit(h, previousMouse, currentMouse)) {
      handler();
      return;
    }
    // The key test ignores the active flag. A match uses the key up even when the record has no
    // handler, while an unmatched key stays pending until a later pass or a newer key.
    if (pendingKey != 0 && pendingKey == h.key) {
      pendingKey = 0;
      if (handler) {
        handler();
        return;
      }
    }
  }
}
