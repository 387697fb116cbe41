// The headless display: the same framebuffer and drawing with no window, input from a
// script. Tests select it in-process before the display opens; the program never does.
//
// The polls take the script's events as they take a window's (MouseDriverRead in
// display.h): a mouse read up to and including the next button change, so a press and its
// release are seen by two reads. When the script has run out, buttons still held are
// released once and the input ends: a key read then gives 0 at once.
#pragma once
#include <cstdint>

#include "platform/display.h"

void UseHeadlessDisplay();

void ScriptMove(int16_t x, int16_t y);
// The host pointer leaves the window and comes back (a window's pointer can).
void ScriptPointerLeaves();
void ScriptPointerEnters();
void ScriptPress(int16_t x, int16_t y, uint16_t buttons = 1);
void ScriptRelease(int16_t x, int16_t y, uint16_t buttons = 1);
// A character code, or 0x8000 + scan code for an extended key.
void ScriptKey(uint16_t code);
void ScriptKeys(const char* text);
void ScriptBreak();
void ScriptClose();
void ScriptClear();
bool ScriptFinished();

// How many pictures were presented, and the last of them (0xRRGGBB pixels).
int PresentedCount();
const uint32_t* LastPresentedPicture();
