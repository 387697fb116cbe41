// The way out of the interactive program, and the chained start of QM.EXE.
#pragma once

// Frees the I/O buffers, returns to the start directory, and either starts QM.EXE in
// this process's place (when the first argument was RUNQM) or ends as QuitProgram does.
[[noreturn]] void ExitProgram();
// Hides the pointer, leaves graphics and ends the process with status 0.
[[noreturn]] void QuitProgram();

// How the chained program is started: ExecProgram, returning only when it failed. Tests
// put a recorder here.
typedef void (*ProgramStarter)(const char* name, char* const argv[]);
void SetProgramStarter(ProgramStarter starter);
