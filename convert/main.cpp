// The process entry of convert.
#include <cctype>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/start_up.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "platform/aliases.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {

bool SameWord(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (toupper(static_cast<unsigned char>(*a)) != toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// The path arguments as DOS would have seen them: a long host name among their parts
// stands for its alias, so the name rules and the job's fields take it. The paths are the
// input, the output and the file after "palette file"; the chained start's argument is
// QM's, not a path.
void SeePathArguments(int argc, char** argv) {
  static std::vector<std::string> seen;     // the arguments' text for the whole process
  seen.reserve(static_cast<size_t>(argc));  // no reallocation: argv points into it
  char buffer[1024];                        // a path seen longer than this is far too long anyway
  auto see = [&](int i) {
    if (i >= argc || !SeeTypedPath(argv[i], buffer, sizeof buffer)) return;
    seen.push_back(buffer);
    argv[i] = &seen.back()[0];
  };
  if (argc == 3 && SameWord(argv[1], "RUNQM")) return;
  see(1);
  see(2);
  for (int i = 3; i + 2 < argc; ++i)
    if (SameWord(argv[i], "PALETTE") && SameWord(argv[i + 1], "FILE")) see(i + 2);
}

}  // namespace

int main(int argc, char** typed) {
  PrepareProcess();
  ResetJob();
  // The process's own arguments stay as given (what ps and pgrep show, and the names as
  // typed for the messages); the program works on a copy.
  static std::vector<std::string> words(typed, typed + argc);
  static std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  SeePathArguments(argc, argv.data());
  for (int i = 0; i < argc; ++i)
    for (char* c = argv[i]; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  programArgc = argc;
  programArgv = argv.data();
  typedArgv = typed;
  if (!AllocateIoBuffers()) ExitProcess(1);
  DispatchArguments(argc, argv.data());
  StartUp();
}
