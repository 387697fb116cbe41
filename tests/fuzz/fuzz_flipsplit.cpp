// libFuzzer target: one animation file run through the whole of flipsplit (header,
// palette, every frame it holds, each written as a GIF file) in a scratch directory.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "animation.h"

namespace {

std::string scratch;

void RemoveScratch() {
  std::string cmd = "rm -rf '" + scratch + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

void Prepare() {
  if (!scratch.empty()) return;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/imagetools-fuzz-XXXXXX";
  if (!mkdtemp(&pattern[0])) abort();
  scratch = pattern;
  if (chdir(scratch.c_str()) != 0) abort();
  atexit(RemoveScratch);
  // The header printout and the messages go nowhere.
  int null = open("/dev/null", O_RDWR);
  dup2(null, 1);
  close(null);
}

// Removes the frame files of the last run.
void EmptyScratch() {
  DIR* dir = opendir(".");
  if (!dir) abort();
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') unlink(entry->d_name);
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  std::FILE* f = std::fopen("IN.CMF", "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  char program[] = "flipsplit";
  char input[] = "IN.CMF";
  char* argv[] = {program, input, nullptr};
  RunFlipsplit(2, argv);
  EmptyScratch();
  return 0;
}
