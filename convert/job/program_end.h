// How a stage that cannot go on ends the program without knowing the start-up above it:
// through the way out that start-up installed (the screen's EXIT), or, in command-line
// mode or with none installed, by ending the process with status 1.
#pragma once

typedef void (*ProgramEnding)();
void SetProgramEnding(ProgramEnding ending);
[[noreturn]] void EndProgram();
