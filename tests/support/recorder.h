// Records the messages the program shows, and queues the keys that answer them.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "job/messages.h"
#include "platform/console.h"

// Shown texts collect in one function-local static list shared by the process; a MessageRecorder
// empties it and observes messages while it lives.
inline std::vector<std::string>& RecordedMessages() {
  static std::vector<std::string> messages;
  return messages;
}

inline void RecordMessage(const char* text) { RecordedMessages().push_back(text); }

struct MessageRecorder {
  MessageRecorder() {
    RecordedMessages().clear();
    SetMessageObserver(RecordMessage);
  }
  // Clears the observer instead of restoring an earlier one, so a nested recorder would silence
  // the outer.
  ~MessageRecorder() { SetMessageObserver(nullptr); }
  const std::vector<std::string>& messages() const { return RecordedMessages(); }
};

// The count stops at the first zero byte, so keys cannot include one.
inline void QueueKeys(const char* keys) { PushKeyBytes(reinterpret_cast<const uint8_t*>(keys), strlen(keys)); }
