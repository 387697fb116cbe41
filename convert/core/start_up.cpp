#include "core/start_up.h"

#include "core/command_line.h"
#include "core/exit.h"
#include "core/pipeline.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/program_end.h"
#include "job/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/process.h"
#include "screen/file_chooser.h"
#include "screen/hotspots.h"
#include "screen/main_screen.h"
#include "screen/mouse.h"
#include "screen/screen_forms.h"

namespace {

// The machine-model bytes of a Tandy 1000-class machine, which has no VGA.
bool IsRefusedMachine() { return BiosByte(0xF000, 0xFFFE) == 0xFF && BiosByte(0xF000, 0xC000) == 0x21; }

// What a conversion under way leaves when the program ends in the middle of it: its open
// files, the output it is writing (never put in place), and the work files.
void AbandonRun() {
  WorkFile& f = job.files;
  if (f.outputHandle >= 0) {
    FileClose(f.outputHandle);
    f.outputHandle = -1;
  }
  CloseJobFiles();
}

}  // namespace

void InstallScreenHooks() {
  messageScreen = MessageScreen{ShowMessageOnScreen, ShowStatusOnScreen, ShowProgressOnScreen, ClearProgressOnScreen};
  screenTouches = ScreenTouches{ToggleConvertButton, ToggleConvertButton, MouseHide,
                                RedrawFileChoosers,  MouseShow,           ShowRunEnded};
  mainScreenActions = MainScreenActions{RunConversion, ExitProgram};
  SetProgramEnding(ExitProgram);
}

void StartUp() {
  InstallScreenHooks();
  if (IsRefusedMachine()) {
    ConsoleWrite(kNoVga);
    ExitProgram();
  }
  job.commandLineMode = 0;
  SetCriticalErrorHandler(CriticalErrorHandler);
  SetBreakHandler(BreakHandler);
  if (!OpenGraphics(kProgramTitle)) {
    ConsoleWrite(kNoVga);
    ConsoleWriteError(kNoVgaHint);  // most likely started from a shell without a desktop
    ExitProcess(1);
  }
  MeasureCharCell();
  if (!MouseDetect()) {
    CloseGraphics();
    ConsoleWrite(kNoMouse);
    ExitProcess(1);
  }
  MouseShow();
  BuildMainScreen();
  MouseRead(currentMouse);
  previousMouse = currentMouse;
  MainLoop();
}

void MainLoop() {
  for (;;) {
    DispatchPass();
    // Only a script can run out; a window always has more to come.
    if (KeyInputEnded()) ExitProgram();
  }
}

void CriticalErrorHandler() {
  ShowMessage(kDriveNotReady);
  driveErrorFlag = 1;
}

void BreakHandler() {
  const uint8_t failedBefore = job.failed;
  if (!job.commandLineMode && GraphicsOpen()) {
    MouseHide();
    DrawTitle();
    SetDrawColour(15);
    DrawLine(0, 0, 15, 0);
    DrawLine(0, 0, 0, 15);
    MouseShow();
  }
  KeyCode answer = ShowMessage(kAskExit);
  if (IsYes(answer)) {
    bool running = job.files.sourceHandle >= 0 || job.files.outputHandle >= 0;
    AbandonRun();
    MouseHide();
    CloseGraphics();
    ExitProcess(running ? 1 : 0);
  }
  job.failed = failedBefore;
}
