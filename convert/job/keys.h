// Key codes: an ordinary key is its character code; a key the console reports as a 0
// byte and a scan code is 0x8000 plus the scan code.
#pragma once
#include <cstdint>

typedef uint16_t KeyCode;

const KeyCode kKeyEnter = 13;
const KeyCode kKeyEscape = 27;
const KeyCode kKeyBackspace = 8;
const KeyCode kKeyLeft = 0x804B;
const KeyCode kKeyRight = 0x804D;
const KeyCode kKeyDelete = 0x8053;

// Waits for one key without echo. 0 once the input has ended.
KeyCode ReadKeyCode();
bool IsYes(KeyCode key);
