// The process entry of convert.
#include <cctype>

#include "core/command_line.h"
#include "core/job.h"
#include "core/start_up.h"
#include "io/buffered_io.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  PrepareProcess();
  ResetJob();
  for (int i = 0; i < argc; ++i)
    for (char* c = argv[i]; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  programArgc = argc;
  programArgv = argv;
  if (!AllocateIoBuffers()) ExitProcess(1);
  DispatchArguments(argc, argv);
  StartUp();
}
