// Messages wait for a key: the tests answer from their own queue, never from a terminal.
#include <cstdio>

namespace {
struct QuietInput {
  QuietInput() {
    if (!freopen("/dev/null", "r", stdin)) {
    }
  }
} quietInput;
}  // namespace
