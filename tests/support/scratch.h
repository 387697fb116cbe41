// Test helpers: a private scratch directory per test (the program writes its work files
// into the current directory), and small file helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/job.h"
#include "platform/files.h"

// Closes the files a test left in the job record: a stage run alone leaves its result open
// as the source, and the platform's handle slots are shared by every test of the process.
inline void CloseJobHandles() {
  int16_t* handles[] = {&job.files.sourceHandle, &job.files.workHandle, &job.files.outputHandle,
                        &job.paletteFileHandle};
  for (int16_t* h : handles) {
    if (*h >= 0) FileClose(*h);
    *h = -1;
  }
}

// Replaces the job's source by a newly opened file, closing the one it had.
inline void ReplaceSource(int16_t handle) {
  if (job.files.sourceHandle >= 0 && job.files.sourceHandle != handle) FileClose(job.files.sourceHandle);
  job.files.sourceHandle = handle;
}

class ScratchDir {
 public:
  // A pattern such as "/tmp/CVXXXXXX" gives a directory whose name DOS could hold.
  explicit ScratchDir(const char* where = "/tmp/imagetools-test-XXXXXX") {
    std::string name = where;
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back(0);
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "/tmp";
    char old[4096];
    old_ = getcwd(old, sizeof old) ? old : "/";
    if (chdir(path_.c_str()) != 0) abort();
    CloseJobHandles();
    ResetJob();
  }
  ~ScratchDir() {
    CloseJobHandles();
    if (chdir(old_.c_str()) != 0) {}
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {}
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
};

inline void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) abort();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& name) {
  std::vector<uint8_t> out;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

inline bool FileExistsOnHost(const std::string& name) { return access(name.c_str(), F_OK) == 0; }
