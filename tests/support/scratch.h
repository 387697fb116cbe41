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

class ScratchDir {
 public:
  // The default is a directory whose name DOS could hold, so the program shows it as it
  // is: a long name would be seen by an alias that other tests' directories beside it
  // could renumber while the test runs.
  explicit ScratchDir(const char* where = "/tmp/ITXXXXXX") {
    std::string name = where;
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back(0);
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "/tmp";
    char old[4096];
    old_ = getcwd(old, sizeof old) ? old : "/";
    if (chdir(path_.c_str()) != 0) abort();
    ResetJob();
  }
  ~ScratchDir() {
    // Handles a test left open would fill the table for the tests after it in one process.
    for (int16_t h = 0; h < 64; ++h) FileClose(h);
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
