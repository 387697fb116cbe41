// One conversion: validate the job, open the files, read, run the geometry and colour
// stages in their fixed order, write, clean up. Failure travels only through job.failed.
#pragma once

void RunConversion();
void ValidateJob();
void OpenJobFiles();

// What the main screen does around a run in screen mode; any hook may be absent.
struct ScreenTouches {
  void (*runStart)();          // before validation: CONVERT shown pressed
  void (*validationFailed)();  // CONVERT shown released again
  void (*hidePointer)();       // after validation passed, for the rest of the run
  void (*filesClosed)();       // the file choosers redrawn to show the disk as it now is
  void (*showPointer)();       // after the status line and the bar are cleared
  void (*runEnd)();            // CONVERT shown released again
};
extern ScreenTouches screenTouches;
