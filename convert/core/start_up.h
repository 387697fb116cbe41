// The interactive start-up: the screen, the mouse, the main form and the event loop, and
// the handlers that DOS runs out of line for critical errors and Ctrl-Break.
#pragma once

// Connects what lies below to the screen: the screen forms of messages, status and
// progress, what a run shows on the form, CONVERT and EXIT, and the way out of a stage
// that cannot go on. StartUp does it first.
void InstallScreenHooks();
// Refuses a machine without VGA graphics or without a mouse (status 1), then builds the
// main screen and enters MainLoop.
[[noreturn]] void StartUp();
// Dispatches clicks and keys to the controls for ever; the process ends in a handler
// (EXIT, the window's close box), or when no input can ever come again.
[[noreturn]] void MainLoop();

// "Drive Not Ready", and the flag the file chooser tests after changing drives.
void CriticalErrorHandler();
// Asks "Do you want to exit (Y/N)?" after repairing what the echo of ^C drew over; Y ends
// the program at once (a conversion under way is cleaned up first), any other key goes
// on with failed as it was.
void BreakHandler();
