/*
 * Ends the interactive program, either for good or by starting another program in its place. The
 * start directory is restored first, because the chained program inherits it. The pointer is
 * hidden and graphics closed before the starter runs, since a successful start never comes back.
 */
#include "core/exit.h"

#include <cstring>

#include "core/command_line.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/process.h"
#include "screen/mouse.h"

namespace {

ProgramStarter starter = ExecProgram;

const char kChainedProgram[] = "QM.EXE";

// Selects the start directory's drive and changes to its directory (C: alone is C:\).
void ReturnToStartDirectory() {
  char dir[kStartDirectorySize];
  CopyText(dir, job.startDirectory);
  if (!dir[0]) return;
  if (dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'))) SelectDrive(dir[0]);
  char* cut = strrchr(dir, '\\');
  if (cut) {
    if (cut - dir == 2 && dir[1] == ':')
      cut[1] = 0;  // the drive's root keeps its backslash
    else
      *cut = 0;
  } else if (dir[1] == ':' && dir[2] == 0) {
    // A bare C: would mean the current directory of that drive, not its root.
    CopyText(dir, "X:\\");
    dir[0] = job.startDirectory[0];
  }
  if (dir[0]) ChangeDirectory(dir);
}

}  // namespace

void SetProgramStarter(ProgramStarter s) { starter = s ? s : ExecProgram; }

void QuitProgram() {
  MouseHide();
  CloseGraphics();
  ExitProcess(0);
}

void ExitProgram() {
  FreeIoBuffers();
  ReturnToStartDirectory();
  if (programArgc >= 2 && programArgv && programArgv[1] && strcmp(programArgv[1], "RUNQM") == 0) {
    MouseHide();
    CloseGraphics();
    static char name[kPathSize];
    static char flag[] = "-f";
    static char result[kPathSize];
    static char second[kPathSize];
    static char empty[] = "";
    CopyText(name, programArgv[0] ? programArgv[0] : "CONVERT");
    CopyText(second, programArgc >= 3 && programArgv[2] ? programArgv[2] : "");
    // Sized for the longest list: name, flag, result, second, empty and the closing null.
    char* args[6];
    int n = 0;
    args[n++] = name;
    if (job.resultPath[0]) {
      // Without the drive: the file lies on the start drive, where QM.EXE starts.
      size_t skip = strlen(job.resultPath) >= 2 ? 2 : strlen(job.resultPath);
      CopyText(result, job.resultPath + skip);
      args[n++] = flag;
      args[n++] = result;
    }
    args[n++] = second;
    args[n++] = empty;
    args[n] = nullptr;
    starter(kChainedProgram, args);
  }
  // Also reached when the starter fails and returns.
  QuitProgram();
}
