/*
 * Routes messages, status and progress to the installed screen forms or the console, and remembers
 * what a run said. ShowMessage is the centre: it sets job.failed, tells the observer and records
 * the text before anything is displayed. ShowProgress also calls it, to ask about aborting when a
 * key is waiting.
 */
#include "job/messages.h"

#include <cstdio>

#include "job/job.h"
#include "job/texts.h"
#include "platform/console.h"

MessageScreen messageScreen = {nullptr, nullptr, nullptr, nullptr};

namespace {
int16_t lastPercent = 0;
MessageObserver observer = nullptr;
const char* firstMessage = nullptr;  // of the run: what made it fail
const char* lastQuestion = nullptr;
char inputPathOfFirst[kPathSize];

// Compares pointers, not characters, so a question must be passed as the constant itself; a copy
// of its text would count as an ordinary message.
bool IsQuestion(const char* text) { return text == kAskOverwrite || text == kAskAbort || text == kAskExit; }
}  // namespace

void ForgetMessages() {
  firstMessage = lastQuestion = nullptr;
  inputPathOfFirst[0] = 0;
}

const char* FirstMessage() { return firstMessage; }
const char* InputPathOfFirstMessage() { return inputPathOfFirst; }
const char* LastQuestion() { return lastQuestion; }

void SetMessageObserver(MessageObserver o) { observer = o; }

KeyCode ShowMessage(const char* text) {
  job.failed = 1;
  if (observer) observer(text);
  if (IsQuestion(text)) {
    lastQuestion = text;
  } else if (!firstMessage) {
    // Only the pointer is kept, so the text must outlive the run's reporting; the path is copied
    // because job.inputPath can change.
    firstMessage = text;
    CopyText(inputPathOfFirst, job.inputPath);
  }
  if (!job.commandLineMode && messageScreen.message) return messageScreen.message(text);
  ConsoleWrite(text);
  ConsoleWrite("\n");
  // Nobody would see a message on a pipe or in a log: only a question takes input there.
  if (!IsQuestion(text) && !ConsoleIsInteractive()) return 0;
  return ReadKeyCode();
}

void BadFile() { ShowMessage(kErrorInInputFile); }

void ShowStatus(const char* text) {
  if (!job.commandLineMode && messageScreen.status) return messageScreen.status(text);
  ConsoleWrite(text);
  ConsoleWrite("   \n");
}

void ShowProgress(int16_t percent) {
  if (percent != lastPercent && percent >= 0 && percent <= 100) {
    if (!job.commandLineMode && messageScreen.progress) {
      messageScreen.progress(percent);
    } else if (ConsoleOutputIsTerminal()) {  // a log gets status lines, not figures
      char figure[16];
      // Five backspaces undo the widest figure, "100% ", so the next one overwrites it.
      snprintf(figure, sizeof figure, "%d%% \b\b\b\b\b", percent);
      ConsoleWrite(figure);
    }
  } else if (percent < 0) {
    if (!job.commandLineMode && messageScreen.clearProgress)
      messageScreen.clearProgress();
    else if (ConsoleOutputIsTerminal())
      ConsoleWrite("   \b\b\b");
  }
  // Stored even for a clearing call, so 50, -1, 50 draws the figure twice.
  lastPercent = percent;
  if (KeyWaiting()) {
    ReadKeyCode();  // thrown away, both bytes of a two-byte key
    // ShowMessage sets failed even for a question; any answer but yes puts back the earlier value,
    // so a failure from before the question survives.
    uint8_t before = job.failed;
    KeyCode answer = ShowMessage(kAskAbort);
    job.failed = IsYes(answer) ? 1 : before;
  }
}

int16_t PercentOf(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  int64_t percent = done * 100 / total;
  // 101 lies outside the range ShowProgress draws.
  if (percent > 101) percent = 101;  // past the end: shows nothing
  if (percent < 0) percent = 0;
  return static_cast<int16_t>(percent);
}

int16_t LastPercent() { return lastPercent; }
void ResetProgress() { lastPercent = 0; }
