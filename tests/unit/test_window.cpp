// The SDL window under a private X server (Xvfb), driven by xdotool: keys and clicks reach
// the program as the console would deliver them. Skipped where those tools are missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "job/keys.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/graphics.h"
#include "platform/process.h"
#include "screen/mouse.h"

// The system's display libraries keep a little memory to the end of the process; in a
// sanitizer build the leak checker is told to look away while the window is up.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

bool Have(const char* path) { return access(path, X_OK) == 0; }

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowDisplayBackend() || !Have("/usr/bin/Xvfb") || !Have("/usr/bin/xdotool"))
      GTEST_SKIP() << "needs SDL2, Xvfb and xdotool";
    // A display number no other server holds (tests run side by side).
    display = 100 + getpid() % 400;
    for (int tries = 0; tries < 400 && access(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), F_OK) == 0;
         ++tries)
      display = 100 + (display + 1 - 100) % 400;
    std::string name = ":" + std::to_string(display);
    server = fork();
    if (server == 0) {
      execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) usleep(50000);
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "Xvfb did not start";
    setenv("DISPLAY", name.c_str(), 1);
    title = "window test " + std::to_string(getpid());
    SelectDisplayBackend(WindowDisplayBackend());
    if (__lsan_disable) {
      __lsan_disable();
      leakCheckOff = true;
    }
    ASSERT_TRUE(OpenGraphics(title.c_str()));
    ASSERT_TRUE(MouseDetect());
    MouseShow();
    ASSERT_EQ(Tool("search --sync --name '" + title + "' windowfocus --sync"), 0);
  }
  void TearDown() override {
    CloseGraphics();
    if (leakCheckOff) __lsan_enable();
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }
  int Tool(const std::string& args) { return system(("/usr/bin/xdotool " + args + " >/dev/null 2>&1").c_str()); }
  // Runs xdotool beside the polling, as a user types while the program runs (a key the
  // server's keymap lacks is mapped only while xdotool types it).
  void ToolMeanwhile(const std::string& args) {
    ASSERT_EQ(system(("(sleep 0.2; /usr/bin/xdotool " + args + ") >/dev/null 2>&1 &").c_str()), 0);
  }
  std::string Output(const std::string& args) {
    std::string out;
    FILE* p = popen(("/usr/bin/xdotool " + args + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  }
  // Polls as the program does until n keys have come or ten seconds have passed (a loaded
  // machine may take a while to run xdotool).
  std::vector<KeyCode> Keys(size_t n) {
    std::vector<KeyCode> keys;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MouseState m;
    while (keys.size() < n && std::chrono::steady_clock::now() < end) {
      MouseRead(m);
      while (KeyWaiting()) keys.push_back(ReadKeyCode());
    }
    return keys;
  }
  int display = 0;
  bool leakCheckOff = false;
  pid_t server = -1;
  std::string title;
};

int breaks = 0;
void CountBreak() { ++breaks; }

TEST_F(Window, TitledAndScaledByAWholeFactor) {
  std::string id = Output("search --name '" + title + "'");
  ASSERT_FALSE(id.empty());
  id = id.substr(0, id.find('\n'));
  EXPECT_EQ(Output("getwindowname " + id), title + "\n");
  EXPECT_NE(Output("getwindowgeometry " + id).find("Geometry: 1280x960"), std::string::npos);
}

TEST_F(Window, KeysArriveAsCharacterCodesAndScanCodes) {
  // xdotool maps a key the keymap lacks (é) only while it types it: a long delay keeps the
  // mapping until the window has read the key, however loaded the machine.
  ToolMeanwhile(
      "key a shift+b Return Escape BackSpace Tab Up Left Right Down Home End Prior Next "
      "Insert Delete F1 F10 key --delay 1500 eacute");
  std::vector<KeyCode> want = {'a',    'B',    13,     27,     8,      9,      0x8048, 0x804B, 0x804D, 0x8050,
                               0x8047, 0x804F, 0x8049, 0x8051, 0x8052, 0x8053, 0x803B, 0x8044, 0xE9};
  EXPECT_EQ(Keys(want.size()), want);
}

TEST_F(Window, CtrlCAndPauseRunTheBreakHandler) {
  SetBreakHandler(CountBreak);
  ToolMeanwhile("key ctrl+c Pause x");
  EXPECT_EQ(Keys(1), std::vector<KeyCode>{'x'});
  EXPECT_EQ(breaks, 2);
  SetBreakHandler(nullptr);
}

TEST_F(Window, ClicksAreInLogicalPixels) {
  std::string id = Output("search --name '" + title + "'");
  id = id.substr(0, id.find('\n'));
  ToolMeanwhile("mousemove --window " + id + " 201 101 mousedown 1 mouseup 1 mousedown 3 sleep 0.3 mouseup 3");
  std::vector<MouseState> seen;
  MouseState m = {0, 0, 0}, last = {0, 0, 0};
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.size() < 3 && std::chrono::steady_clock::now() < end) {
    MouseRead(m);
    if (m.buttons != last.buttons) seen.push_back(m);
    last = m;
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].buttons, 1);
  EXPECT_EQ(seen[1].buttons, 0);  // press and release seen apart
  EXPECT_EQ(seen[2].buttons, 2);
  EXPECT_EQ(seen[0].x, 100);
  EXPECT_EQ(seen[0].y, 50);
}

}  // namespace
