// The unit tests see the console as a user at a terminal does (figures written, every
// message waiting for its key), whatever ctest connects the process to; a test of how a
// pipe or a log is served switches that off for itself.
#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

class ConsoleAsTerminal : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { TreatConsoleAsTerminal(true); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ConsoleAsTerminal);
  return true;
}();

}  // namespace
