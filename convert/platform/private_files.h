// The files a run owns (private_files.cpp; opened through files.h), for the parts of the
// platform layer that end the process.
#pragma once

// From a signal handler: removes every uncommitted output file that has a name on disk.
// Async-signal-safe.
void RemoveUncommittedFiles();
