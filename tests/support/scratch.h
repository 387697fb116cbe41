// Test helpers: a private scratch directory per test (the program writes its work files
// into the current directory), and small file helpers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "io/work_files.h"
#include "job/job.h"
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

// The system's directory for scratch files: TMPDIR when set, otherwise /tmp.
inline std::string TempDirectory() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// True when every part of the host path is a name DOS could hold (8 characters, a dot, 3 more).
inline bool IsDosPath(const std::string& path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    const size_t dot = part.find('.');
    const size_t base = dot == std::string::npos ? part.size() : dot;
    const size_t extension = dot == std::string::npos ? 0 : part.size() - dot - 1;
    const bool secondDot = dot != std::string::npos && part.find('.', dot + 1) != std::string::npos;
    if (base > 8 || extension > 3 || secondDot || part.find(' ') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

class ScratchDir {
 public:
  // A mkdtemp pattern inside the system's temporary directory. A pattern DOS could hold
  // ("CVXXXXXX") asks for a directory whose whole path DOS could hold, for tests that go
  // through the program's own path rules: /tmp when the temporary directory's path is not one.
  // The default is such a name: a long one would be seen by an alias that other tests'
  // directories beside it could renumber while the test runs.
  explicit ScratchDir(const char* pattern = "ITXXXXXX") {
    const std::string leaf = pattern;
    std::string where = TempDirectory();
    if (IsDosPath(leaf) && !IsDosPath(where)) where = "/tmp";
    std::string name = leaf[0] == '/' ? leaf : where + "/" + leaf;
    std::vector<char> made(name.begin(), name.end());
    made.push_back(0);
    if (!mkdtemp(made.data())) abort();  // a test must never run in a directory not its own
    path_ = made.data();
    char old[4096];
    old_ = getcwd(old, sizeof old) ? old : "/";
    if (chdir(path_.c_str()) != 0) abort();
    CloseJobHandles();
    ResetJob();
  }
  ~ScratchDir() {
    CloseJobHandles();
    if (chdir(old_.c_str()) != 0) {
    }
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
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
    SetWorkFileMaker(
        [](int16_t n) { return n == fullNumber() ? FileOpen("/dev/full", kOpenReadWrite) : FileCreateTemporary(); });
  }
  ~FullDiskWorkFile() { SetWorkFileMaker(nullptr); }

 private:
  static int16_t& fullNumber() {
    static int16_t number = 0;
    return number;
  }
};
