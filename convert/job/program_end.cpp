#include "job/program_end.h"

#include "job/job.h"
#include "platform/process.h"

namespace {
ProgramEnding programEnding = nullptr;
}  // namespace

void SetProgramEnding(ProgramEnding ending) { programEnding = ending; }

void EndProgram() {
  if (!job.commandLineMode && programEnding) programEnding();
  ExitProcess(1);  // a console run reports the failure; an ending that returned changes nothing
}
