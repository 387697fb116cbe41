// DOS process services on this host: ending, chaining, memory and machine queries,
// and the hooks for critical errors and Ctrl-Break.
#pragma once
#include <cstdint>

// Ends the process at once (the terminal is restored first, and an output file never
// committed is removed).
[[noreturn]] void ExitProcess(int status);

// Replaces the process by the program name (looked up case-insensitively in the current
// directory) with argv (argv[0] first, null-terminated). Returns only when it failed.
void ExecProgram(const char* name, char* const argv[]);

// Free far-heap memory: a fixed generous amount; the program caps what it takes itself.
int32_t FreeFarMemory();

// The CPUs this process may run on (its affinity), at least 1.
int UsableCpuCount();

// The address of symbol in the shared library named (its soname), which is loaded the
// first time it is asked for and stays loaded; null when either cannot be found.
void* LibrarySymbol(const char* library, const char* symbol);

// A byte of the BIOS ROM (segment:offset); this host is never a refused machine.
uint8_t BiosByte(uint16_t segment, uint16_t offset);

typedef void (*InterruptHandler)();
void SetCriticalErrorHandler(InterruptHandler handler);
void SetBreakHandler(InterruptHandler handler);
// Runs the installed handler as DOS would when a call meets a critical error or Ctrl-Break.
// RaiseCriticalError returns the error code the failing call then reports (2).
int16_t RaiseCriticalError();
void RaiseBreak();
