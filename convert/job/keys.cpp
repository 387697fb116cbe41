/*
 * Folds the console's one-byte and two-byte key reports into single 16-bit key codes.
 */
#include "job/keys.h"

#include "platform/console.h"

KeyCode ReadKeyCode() {
  uint8_t first = ReadKeyByte();
  if (first != 0) return first;
  if (KeyInputEnded()) return 0;
  return static_cast<KeyCode>(0x8000 + ReadKeyByte());
}

bool IsYes(KeyCode key) { return key == 'Y' || key == 'y'; }
