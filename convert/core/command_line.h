// The process entry's choice between the usage text, a command-line conversion and
// the screen, and the parser that fills the job from the arguments.
#pragma once

// The argument list after upper-casing, kept for the chained start at exit.
extern int programArgc;
extern char** programArgv;

// Returns only in screen mode; otherwise ends the process.
void DispatchArguments(int argc, char** argv);
void ParseCommandLine(int argc, char** argv);
// The keyword pass of ParseCommandLine alone: fills the job, reads no file. An argument
// longer than the field it fills is refused through ShowMessage ("Invalid Filename" for a
// path, "Argument Too Long" for a number's text), never cut.
void FillJobFromArguments(int argc, char** argv);
void PrintUsage();

extern const char kProgramTitle[];
