// Console keys and text. Terminal escape sequences become 0 + PC scan code.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool started = false;
bool stdinIsTerminal = false;
bool stdoutIsTerminal = false;
bool inputEnded = false;
// Which of the modes the program needs it had to change, and what they were: only those
// are put back, so a run that found them already set (another run on the same terminal)
// changes nothing and restores nothing.
tcflag_t changedLocal = 0, savedLocal = 0;
tcflag_t changedInput = 0, savedInput = 0;
bool changedTiming = false;
cc_t savedMin = 0, savedTime = 0;
cc_t endOfInputKey = 4;  // the terminal's end-of-file key (Ctrl-D), never a key of its own
std::deque<uint8_t> pending;
const KeySource* keySource = nullptr;
int terminalForTests = -1;  // -1: as the descriptors are

void Start() {
  if (started) return;
  started = true;
  stdoutIsTerminal = isatty(STDOUT_FILENO);
  // A run in the background may neither touch the terminal's modes nor read it (its input
  // counts as ended); what it writes there goes out. The terminal's stop signals would
  // only stop it.
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  if (!isatty(STDIN_FILENO)) return;
  // (A terminal that is not the process's controlling terminal has no foreground for it:
  // job control never stops a process for it, so it is used as it is.)
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  termios now;
  if ((foreground != -1 && foreground != getpgrp()) || tcgetattr(STDIN_FILENO, &now) != 0) {
    inputEnded = true;
    return;
  }
  stdinIsTerminal = true;
  if (now.c_cc[VEOF] != _POSIX_VDISABLE) endOfInputKey = now.c_cc[VEOF];
  const tcflag_t local = ICANON | ECHO;  // ISIG stays: Ctrl-C ends a console run
  const tcflag_t input = ICRNL | IXON;
  termios raw = now;
  raw.c_lflag &= ~local;
  raw.c_iflag &= ~input;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const bool timing = now.c_cc[VMIN] != 1 || now.c_cc[VTIME] != 0;
  if ((now.c_lflag & local) == 0 && (now.c_iflag & input) == 0 && !timing) return;
  savedLocal = now.c_lflag & local;
  savedInput = now.c_iflag & input;
  savedMin = now.c_cc[VMIN];
  savedTime = now.c_cc[VTIME];
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    changedLocal = savedLocal;
    changedInput = savedInput;
    changedTiming = timing;
    atexit(ConsoleRestore);  // the signals that end the process restore it too
  }
}

// Waits up to timeoutMs for a byte of standard input; false at its end or on timeout.
bool ReadRawByte(uint8_t& byte, int timeoutMs) {
  if (inputEnded) return false;
  for (;;) {
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // The terminal's end-of-file key ends the input as the end of a pipe does.
    if (n == 1 && !(stdinIsTerminal && byte == endOfInputKey)) return true;
    inputEnded = true;
    return false;
  }
}

struct Sequence {
  const char* text;  // what follows ESC
  uint8_t scan;
};
const Sequence kSequences[] = {
    {"[A", 72},   {"[B", 80},   {"[C", 77},   {"[D", 75},   {"[H", 71},   {"[F", 79},   {"OA", 72},   {"OB", 80},
    {"OC", 77},   {"OD", 75},   {"OH", 71},   {"OF", 79},   {"[1~", 71},  {"[4~", 79},  {"[7~", 71},  {"[8~", 79},
    {"[5~", 73},  {"[6~", 81},  {"[2~", 82},  {"[3~", 83},  {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},
    {"[11~", 59}, {"[12~", 60}, {"[13~", 61}, {"[14~", 62}, {"[15~", 63}, {"[17~", 64}, {"[18~", 65}, {"[19~", 66},
    {"[20~", 67}, {"[21~", 68}, {"[[A", 59},  {"[[B", 60},  {"[[C", 61},  {"[[D", 62},  {"[[E", 63},
};

// After an ESC from the terminal: the rest of a known sequence becomes one key.
void TranslateEscape() {
  char seq[8];
  size_t n = 0;
  uint8_t b;
  while (n < sizeof seq - 1 && ReadRawByte(b, 30)) {
    seq[n++] = static_cast<char>(b);
    seq[n] = 0;
    bool prefix = false;
    for (const Sequence& s : kSequences) {
      if (strcmp(s.text, seq) == 0) {
        pending.push_back(0);
        pending.push_back(s.scan);
        return;
      }
      if (strncmp(s.text, seq, n) == 0) prefix = true;
    }
    if (!prefix) break;
  }
  // A lone Esc, or a sequence we do not know: Esc and the bytes as typed.
  pending.push_back(27);
  for (size_t i = 0; i < n; ++i) pending.push_back(static_cast<uint8_t>(seq[i]));
}

bool FetchKey(int timeoutMs) {
  uint8_t b;
  if (!ReadRawByte(b, timeoutMs)) return false;
  if (!stdinIsTerminal) {
    if (b != 13 && b != 10) pending.push_back(b);  // line ends in a script are no keys
  } else if (b == 27) {
    TranslateEscape();
  } else if (b == 127) {
    pending.push_back(8);
  } else if (b == 10) {
    pending.push_back(13);
  } else {
    pending.push_back(b);
  }
  return true;
}

}  // namespace

void ConsoleWriteBytes(const char* bytes, size_t count) {
  Start();
  while (count > 0) {
    ssize_t n = write(STDOUT_FILENO, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

void ConsoleWrite(const char* text) { ConsoleWriteBytes(text, strlen(text)); }

void ConsoleWriteError(const char* text) {
  for (size_t count = strlen(text); count > 0;) {
    ssize_t n = write(STDERR_FILENO, text, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    count -= static_cast<size_t>(n);
  }
}

void ConsoleCursorToPreviousLine() {
  Start();
  if (stdoutIsTerminal) ConsoleWrite("\033[F");
}

bool KeyWaiting() {
  Start();
  if (!pending.empty()) return true;
  if (keySource) return keySource->waiting();
  // Nobody presses a key on a pipe or a file while a run goes on: its bytes are the
  // answers to the questions, taken only when one is asked.
  return stdinIsTerminal && FetchKey(0);
}

uint8_t ReadKeyByte() {
  Start();
  if (pending.empty() && keySource) return keySource->read();
  while (pending.empty()) {
    if (!FetchKey(-1)) return 0;  // end of input: 0 at once
  }
  uint8_t b = pending.front();
  pending.pop_front();
  return b;
}

bool KeyInputEnded() {
  Start();
  return pending.empty() && (keySource ? keySource->ended() : inputEnded);
}

void SetKeySource(const KeySource* source) { keySource = source; }
bool HasKeySource() { return keySource != nullptr; }

void PushKeyBytes(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) pending.push_back(bytes[i]);
}

void ConsoleRestore() {
  if (!changedLocal && !changedInput && !changedTiming) return;
  // Only what this run changed goes back; whatever else changed meanwhile stays.
  termios now;
  if (tcgetattr(STDIN_FILENO, &now) != 0) return;
  now.c_lflag = (now.c_lflag & ~changedLocal) | savedLocal;
  now.c_iflag = (now.c_iflag & ~changedInput) | savedInput;
  if (changedTiming) {
    now.c_cc[VMIN] = savedMin;
    now.c_cc[VTIME] = savedTime;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &now);
  changedLocal = changedInput = 0;
  changedTiming = false;
}

bool ConsoleIsInteractive() {
  Start();
  if (terminalForTests >= 0) return terminalForTests;
  return stdinIsTerminal && stdoutIsTerminal;
}

bool ConsoleOutputIsTerminal() {
  Start();
  if (terminalForTests >= 0) return terminalForTests;
  return stdoutIsTerminal;
}

void TreatConsoleAsTerminal(bool terminal) { terminalForTests = terminal; }
