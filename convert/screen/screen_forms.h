// The screen forms of messages, the status line and the progress bar, and the labels
// the screen is lettered with.
#pragma once
#include <cstdint>

#include "job/keys.h"

// A box in the middle of the screen, drawn as a selected button with red text; waits for
// one key and puts back what the box covered.
KeyCode ShowMessageOnScreen(const char* text);
// The status line at the bottom left; "" clears it.
void ShowStatusOnScreen(const char* text);
// The progress bar for 0..100.
void ShowProgressOnScreen(int16_t percent);
// Removes the bar and the status line.
void ClearProgressOnScreen();

// Fills behind the text in the fill colour, then writes the text 4 pixels in and down.
void DrawLabel(const char* text, int16_t textColour, int16_t fillColour, int16_t x, int16_t y);
