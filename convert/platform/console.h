// DOS console services on this host.
//
// Output goes to standard output and is flushed at once. On a terminal, standard input
// is in raw mode for the life of the process; every key is one byte, the cursor and
// function keys arrive as 0 followed by the PC scan code. From a pipe or a file every
// byte except carriage return and line feed is a key, read only when the program waits
// for one: KeyWaiting never takes a byte there. At the end of the input a read gives 0.
#pragma once
#include <cstddef>
#include <cstdint>

void ConsoleWrite(const char* text);
void ConsoleWriteBytes(const char* bytes, size_t count);
// Column 1 of the previous line (only where standard output is a terminal).
void ConsoleCursorToPreviousLine();

bool KeyWaiting();
uint8_t ReadKeyByte();
// True once standard input has ended (pipe or file exhausted).
bool KeyInputEnded();

// Extra key bytes delivered before any other (tests queue their answers here).
void PushKeyBytes(const uint8_t* bytes, size_t count);

// Where key bytes come from instead of standard input: the screen's window registers
// itself while it is open, so KeyWaiting, ReadKeyByte and KeyInputEnded read its keys.
struct KeySource {
  bool (*waiting)();
  uint8_t (*read)();  // waits for a byte; 0 once the source has ended
  bool (*ended)();
};
// Null gives the keyboard back to standard input.
void SetKeySource(const KeySource* source);

// Restores the terminal; called on every way out.
void ConsoleRestore();
