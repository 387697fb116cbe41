// DOS console services on this host.
//
// Output goes to standard output and is flushed at once. On a terminal, standard input
// is in raw mode for the life of the process; every key is one byte, the cursor and
// function keys arrive as 0 followed by the PC scan code. From a pipe or a file every
// byte is a key; at the end of the input no key is waiting and a read gives 0.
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

// Extra key bytes delivered before the console's own (the screen's window uses this).
void PushKeyBytes(const uint8_t* bytes, size_t count);

// Restores the terminal; called on every way out.
void ConsoleRestore();
