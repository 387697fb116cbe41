// Messages, status lines and progress: on the console in command-line mode, on the
// screen otherwise. Every message sets the job's failed flag.
#pragma once
#include <cstdint>

#include "job/keys.h"

// Shows text, waits for one key and returns it. Sets job.failed. On the console a message
// that is no question waits only when somebody can see it and answer (standard input and
// output both terminals); otherwise it takes no input and gives 0.
KeyCode ShowMessage(const char* text);
void ShowStatus(const char* text);
// "Error in Input File": what a reader says of a file it cannot take.
void BadFile();
// 0..100 shows, negative clears, above 100 shows nothing; every call polls the keyboard
// and, on a key, asks whether to abort the conversion.
void ShowProgress(int16_t percent);

// What the messages since ForgetMessages said: the first that was no question (and the
// input path when it was shown: a palette file's reader stands it in for the input), and
// the last question asked. Null when there was none.
void ForgetMessages();
const char* FirstMessage();
const char* InputPathOfFirstMessage();
const char* LastQuestion();

// done * 100 / total without overflow; 100 when total is not positive.
int16_t PercentOf(int64_t done, int64_t total);

// The screen forms of the services, installed by start-up: in command-line mode, or for a
// form not installed, the service writes to the console.
struct MessageScreen {
  KeyCode (*message)(const char* text);
  void (*status)(const char* text);
  void (*progress)(int16_t percent);
  void (*clearProgress)();
};
extern MessageScreen messageScreen;

// For tests: sees the text of every message; the value ShowProgress showed last.
typedef void (*MessageObserver)(const char* text);
void SetMessageObserver(MessageObserver observer);
int16_t LastPercent();
void ResetProgress();
