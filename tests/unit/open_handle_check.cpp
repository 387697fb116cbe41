// Every test must close what it opens: the platform has 64 handle slots for the whole
// process, and the unit tests share one process when run without a filter. After each
// test this listener reports, as a failure of that test, any platform handle or host
// descriptor it left open. It closes the platform handles, so the next test starts with
// every slot free; a host descriptor may still belong to a library and is left alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/files.h"

namespace {

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// A slot is taken when the platform can tell a position on it.
std::set<int16_t> TakenHandles() {
  std::set<int16_t> taken;
  for (int16_t h = 0; h < 64; ++h)
    if (FileTell(h) >= 0) taken.insert(h);
  return taken;
}

class OpenHandleCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    descriptors_ = OpenDescriptors();
    handles_ = TakenHandles();
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    std::string left;
    for (int16_t h : TakenHandles()) {
      if (handles_.count(h)) continue;
      left += " handle " + std::to_string(h);
      FileClose(h);
    }
    for (int fd : OpenDescriptors()) {
      if (descriptors_.count(fd)) continue;
      char target[512] = {};
      ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      left += " fd " + std::to_string(fd) + " (" + (n > 0 ? target : "?") + ")";
    }
    if (!left.empty()) ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left open:" << left;
  }
  std::set<int> descriptors_;
  std::set<int16_t> handles_;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new OpenHandleCheck);
  return true;
}();

}  // namespace
