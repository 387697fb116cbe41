// The frame files flipsplit writes in the current directory: each appears under its name
// only complete. A frame is written into a new file of its own (anonymous where the file
// system allows, otherwise under a unique hidden name, created exclusively) that takes the
// frame's name by link or rename once it is whole. An existing frame file is replaced only
// then, keeping its permission bits; a symlink, a FIFO or anything else that is no regular
// file under the frame's name is refused and left alone.
#pragma once
#include <cstdio>

// Called first thing: descriptors 0, 1 and 2 that are closed are opened on /dev/null (so a
// frame never takes their place); SIGPIPE and SIGXFSZ are ignored (text to a closed pipe is
// lost, a file-size limit is a failed write); SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the
// frame under way and end the process by the same signal.
void PrepareFrameFiles();

struct FrameFile {
  std::FILE* file = nullptr;  // open for binary writing at its start
  int fd = -1;
  bool anonymous = false;
  bool replaces = false;  // a frame file of that name existed
  char name[64] = "";
  char hidden[256] = "";  // its name on disk until committed, if it has one
};

enum FrameStart { FrameStarted, FrameRefused, FrameNotCreated };

// Starts the file for name: FrameRefused when something other than a regular file stands
// under the name, FrameNotCreated when the directory takes no new file.
FrameStart BeginFrameFile(const char* name, FrameFile& frame);
// Puts the whole frame in place under its name (synced first when it replaces a file);
// false when a write or that failed, and then nothing of it is left.
bool CommitFrameFile(FrameFile& frame);
// Drops a frame that was not committed.
void AbandonFrameFile(FrameFile& frame);
