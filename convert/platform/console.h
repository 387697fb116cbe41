// DOS console services on this host.
//
// Output goes to standard output and is flushed at once. On a terminal, while the process
// is in its foreground, standard input is in raw mode for the life of the process (only the
// modes that need changing are changed, and only those are put back); every key is one byte, the cursor and
// function keys arrive as 0 followed by the PC scan code. From a pipe or a file every
// byte except carriage return and line feed is a key, read only when the program waits
// for one: KeyWaiting never takes a byte there. At the end of the input a read gives 0;
// on a terminal its end-of-file key (Ctrl-D) ends the input too. A process in the
// background takes its terminal as an input that has ended and never touches its modes.
#pragma once
#include <cstddef>
#include <cstdint>

void ConsoleWrite(const char* text);
void ConsoleWriteBytes(const char* bytes, size_t count);
// To standard error, for the lines a script's log keeps apart from the run's text.
void ConsoleWriteError(const char* text);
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
// True while a window gives the keys (and so a mouse can answer too).
bool HasKeySource();

// Restores the terminal; called on every way out.
void ConsoleRestore();

// Standard input (in the foreground) and standard output are both terminals: somebody
// sees a message and can press a key for it.
bool ConsoleIsInteractive();
bool ConsoleOutputIsTerminal();
// Tests make both answers true or false, whatever the descriptors are.
void TreatConsoleAsTerminal(bool terminal);
