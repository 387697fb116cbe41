// The process entry's choice between the usage text, a command-line conversion and
// the screen, and the parser that fills the job from the arguments.
#pragma once

// The argument list after upper-casing, kept for the chained start at exit.
extern int programArgc;
extern char** programArgv;
// The arguments as the user typed them (null: the parsed ones are), for the lines that
// name a word or a file.
extern char** typedArgv;

// Returns only in screen mode; otherwise ends the process.
void DispatchArguments(int argc, char** argv);
// A failed run ends with one line on standard error naming the file concerned.
void ParseCommandLine(int argc, char** argv);
// The keyword pass of ParseCommandLine alone: fills the job, reads no file. An argument
// longer than the field it fills is refused through ShowMessage ("Invalid Filename" for a
// path, "Argument Too Long" for a number's text), never cut; a number 16 bits cannot hold
// ("Number Too Large") and a word nothing takes that looks like one more file name ("Too
// Many File Names") are refused too. Any other word nothing takes (an unknown keyword, a
// value its keyword does not take) is named on standard error and passed over.
void FillJobFromArguments(int argc, char** argv);
void PrintUsage();

extern const char kProgramTitle[];
