// A test suite run once for every version of the file handles this build has (the plain
// one, and the cached one in builds with the fast versions): TEST_P(Suite, ...) with
//   class Suite : public EveryFileHandleVersion {};
//   RUN_FOR_EVERY_FILE_HANDLE_VERSION(Suite);
#pragma once
#include <gtest/gtest.h>

#include "platform/file_handles.h"
#include "scratch.h"

class EveryFileHandleVersion : public ::testing::TestWithParam<int> {
 protected:
  // Handles another test left open belong to the version they were opened in.
  void SetUp() override {
    CloseJobHandles();
    UseFileHandleVersion(kFileHandleVersions[GetParam()]);
  }
  void TearDown() override {
    CloseJobHandles();
    UseFileHandleVersion(kFileHandleVersions[kFileHandleVersionCount - 1]);
  }
};

inline std::string FileHandleVersionName(const ::testing::TestParamInfo<int>& info) {
  return kFileHandleVersions[info.param]->name;
}

#define RUN_FOR_EVERY_FILE_HANDLE_VERSION(suite) \
  INSTANTIATE_TEST_SUITE_P(Versions, suite, ::testing::Range(0, kFileHandleVersionCount), FileHandleVersionName)
