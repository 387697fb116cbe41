// Between the parts of the platform layer that keep DOS handles: files.cpp owns the
// handle table, private_files.cpp makes the run's private files.
#pragma once
#include <cstdint>

// A DOS handle for an open host descriptor (the descriptor is closed when none is free).
// A temporary handle is one nobody else can open; its file may be mapped into memory.
// A handle that holds writes is one nobody else reads until it is finished: its writes
// may be held back while the space for them is allocated (see files.cpp).
int16_t AdoptHostDescriptor(int fd, bool temporary, bool holdsWrites);
int HostDescriptor(int16_t handle);
// Writes out what the handle holds back and gives back the space allocated ahead; false
// when a write of it failed. Closing a handle drops what it holds: only for files that
// go with it.
bool FinishWrites(int16_t handle);

// FileClose calls this first: an output file never committed is dropped.
void ReleasePrivateFile(int16_t handle);

// From a signal handler: removes every uncommitted output file that has a name on disk.
// Async-signal-safe.
void RemoveUncommittedFiles();
