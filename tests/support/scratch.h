// Test helpers: a private scratch directory per test (the program writes its work files
// into the current directory), and small file helpers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/job.h"
#include "io/work_files.h"
#include "platform/files.h"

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
    ResetJob();
  }
  ~ScratchDir() {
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

// Every entry of the directory but "." and "..", hidden ones included, in byte order.
inline std::vector<std::string> DirectoryEntries(const std::string& dir = ".") {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// While it lives, work file `number` (1 or 2) is a full disk: every write to it comes
// back short. The other one is the usual private file.
class FullDiskWorkFile {
 public:
  explicit FullDiskWorkFile(int16_t number) {
    fullNumber() = number;
    SetWorkFileMaker([](int16_t n) { return n == fullNumber() ? FileOpen("/dev/full", kOpenReadWrite) : FileCreateTemporary(); });
  }
  ~FullDiskWorkFile() { SetWorkFileMaker(nullptr); }

 private:
  static int16_t& fullNumber() {
    static int16_t number = 0;
    return number;
  }
};
