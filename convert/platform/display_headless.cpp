/*
 * Plays a queued list of input events to the display code and keeps the pictures it presents in
 * memory. The Script calls append to one queue, which NextEvent empties from the front as the
 * display polls. Held buttons and the last position are tracked as events are taken, not as they
 * are queued.
 */
#include "platform/display_headless.h"

#include <cstring>
#include <deque>

namespace {

std::deque<InputEvent> script;
uint16_t heldButtons = 0;  // what the script has pressed and not released
bool finalReleaseDone = false;
int presented = 0;
uint32_t lastPicture[kScreenWidth * kScreenHeight];
int16_t lastX = 0, lastY = 0;

void Add(InputEvent::Kind kind, int16_t x, int16_t y, uint16_t value) {
  script.push_back(InputEvent{kind, x, y, value});
  finalReleaseDone = false;
}

bool Open(const char*) {
  // The queue is left alone, so events scripted before the display opens are still delivered.
  presented = 0;
  return true;
}
void Close() {}

void Present(const uint32_t* p) {
  memcpy(lastPicture, p, sizeof lastPicture);
  ++presented;
}

bool NextEvent(InputEvent& e) {
  if (script.empty()) {
    if (finalReleaseDone || heldButtons == 0) return false;
    // One event lifts all held bits at the last position: with left and right down, value is 3.
    e = InputEvent{InputEvent::ButtonUp, lastX, lastY, heldButtons};
    heldButtons = 0;
    finalReleaseDone = true;
    return true;
  }
  e = script.front();
  script.pop_front();
  if (e.kind == InputEvent::PointerMoved || e.kind == InputEvent::ButtonDown || e.kind == InputEvent::ButtonUp) {
    lastX = e.x;
    lastY = e.y;
  }
  if (e.kind == InputEvent::ButtonDown) heldButtons = static_cast<uint16_t>(heldButtons | e.value);
  if (e.kind == InputEvent::ButtonUp) heldButtons = static_cast<uint16_t>(heldButtons & ~e.value);
  return true;
}

// Nothing arrives by itself here, so a poll that finds nothing returns without sleeping.
void WaitForEvent(int) {}

// A held button keeps this false until NextEvent has handed out its release.
bool InputEnded() { return script.empty() && heldButtons == 0; }

// With interval 0 each keyboard poll that has no key bytes queued looks at the script.
const DisplayBackend kHeadless = {Open, Close, Present, NextEvent, WaitForEvent, InputEnded, 0};

}  // namespace

void UseHeadlessDisplay() { SelectDisplayBackend(&kHeadless); }

void ScriptMove(int16_t x, int16_t y) { Add(InputEvent::PointerMoved, x, y, 0); }
void ScriptPointerLeaves() { Add(InputEvent::PointerLeft, 0, 0, 0); }
void ScriptPointerEnters() { Add(InputEvent::PointerEntered, 0, 0, 0); }
void ScriptPress(int16_t x, int16_t y, uint16_t b) { Add(InputEvent::ButtonDown, x, y, b); }
void ScriptRelease(int16_t x, int16_t y, uint16_t b) { Add(InputEvent::ButtonUp, x, y, b); }
void ScriptKey(uint16_t code) { Add(InputEvent::Key, 0, 0, code); }
void ScriptKeys(const char* text) {
  // Without the cast a signed char such as 0xE9 would widen to 0xFFE9 and pass for a scan code.
  for (const char* c = text; *c; ++c) ScriptKey(static_cast<uint8_t>(*c));
}
void ScriptBreak() { Add(InputEvent::Break, 0, 0, 0); }
void ScriptClose() { Add(InputEvent::CloseRequest, 0, 0, 0); }
void ScriptClear() {
  script.clear();
  heldButtons = 0;
  finalReleaseDone = false;
}
bool ScriptFinished() { return InputEnded(); }

int PresentedCount() { return presented; }
const uint32_t* LastPresentedPicture() { return lastPicture; }
