/*
 * Gathers small reads and writes into large file transfers through one shared reader and one
 * shared writer. Reads drain the buffer and refill it from the file when it runs short; writes
 * collect until the next piece does not fit or FlushWrites is called. The buffers do not remember
 * their handle, so flush the writer and reset the reader before changing files, and allocate both
 * before use.
 */
#include "io/buffered_io.h"

#include <cstdlib>
#include <cstring>

#include "io/work_files.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// The unread bytes are the available ones starting at cursor; the two move together, so their sum
// stays at the end of the loaded data.
struct BufferedReader {
  uint8_t* buffer = nullptr;
  int16_t cursor = 0;
  int16_t available = 0;
};
struct BufferedWriter {
  uint8_t* buffer = nullptr;
  int16_t count = 0;
};

BufferedReader reader;
BufferedWriter writer;

// Moves up to n buffered bytes to destination; returns how many.
int16_t TakeBuffered(uint8_t* destination, int16_t n) {
  int16_t take = n < reader.available ? n : reader.available;
  memcpy(destination, reader.buffer + reader.cursor, take);
  reader.cursor = static_cast<int16_t>(reader.cursor + take);
  reader.available = static_cast<int16_t>(reader.available - take);
  return take;
}

}  // namespace

bool AllocateIoBuffers() {
  // A buffer already held is kept, so repeated calls do not leak; both positions are still reset.
  if (!reader.buffer) reader.buffer = static_cast<uint8_t*>(malloc(kIoBufferSize));
  if (!writer.buffer) writer.buffer = static_cast<uint8_t*>(malloc(kIoBufferSize + kWriteSlack));
  ResetBufferedReader();
  ResetBufferedWriter();
  if (reader.buffer && writer.buffer) return true;
  ShowMessage(kInsufficientBaseMemory);
  return false;
}

void FreeIoBuffers() {
  free(reader.buffer);
  free(writer.buffer);
  reader.buffer = nullptr;
  writer.buffer = nullptr;
}

void ResetBufferedReader() {
  reader.cursor = 0;
  reader.available = 0;
}

// Drops bytes still waiting, so flush first if they matter.
void ResetBufferedWriter() { writer.count = 0; }

int16_t BufferedRead(int16_t handle, void* destination, int16_t n) {
  if (n <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  int16_t got = TakeBuffered(out, n);
  if (got < n) {
    // One refill is enough, since n cannot exceed the buffer size. With 10 bytes left and n 30, 10
    // are copied, the buffer is refilled, and 20 more follow.
    int32_t read = FileRead(handle, reader.buffer, kIoBufferSize);
    reader.cursor = 0;
    reader.available = static_cast<int16_t>(read > 0 ? read : 0);
    got = static_cast<int16_t>(got + TakeBuffered(out + got, static_cast<int16_t>(n - got)));
    if (got < n) memset(out + got, 0, n - got);  // past the end of the file
  }
  return got;
}

int16_t BufferedWrite(int16_t handle, const void* source, int16_t n) {
  if (n <= 0) return 0;
  // At 32760 waiting bytes and n 10, only 7 fit, so the buffer is flushed and the piece starts at
  // 0.
  if (kIoBufferSize - writer.count < n && writer.count > 0) FlushWrites(handle);
  uint8_t* to = writer.buffer + writer.count;
  const uint8_t* from = static_cast<const uint8_t*>(source);
  // Most calls bring a few bytes (a decoded string, a count byte): a byte loop is cheaper
  // than a call for those.
  if (n <= 16) {
    for (int16_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    memcpy(to, from, n);
  }
  writer.count = static_cast<int16_t>(writer.count + n);
  return n;
}

uint8_t* BufferedWriteCursor(int16_t* room) {
  *room = static_cast<int16_t>(kIoBufferSize - writer.count);
  return writer.buffer + writer.count;
}

// Nothing is checked here: n must stay within the room reported by BufferedWriteCursor.
void BufferedWriteAdvance(int16_t n) { writer.count = static_cast<int16_t>(writer.count + n); }

void FlushWrites(int16_t handle) {
  if (writer.count > 0) CheckedWrite(handle, writer.buffer, writer.count);
  // Cleared even when the write fails, so those bytes are not tried again.
  writer.count = 0;
}

void SwapBytes16(void* value) {
  uint8_t* b = static_cast<uint8_t*>(value);
  uint8_t t = b[0];
  b[0] = b[1];
  b[1] = t;
}

// Reverses the four bytes in place: 12 34 56 78 becomes 78 56 34 12.
void SwapBytes32(void* value) {
  uint8_t* b = static_cast<uint8_t*>(value);
  uint8_t t = b[0];
  b[0] = b[3];
  b[3] = t;
  t = b[1];
  b[1] = b[2];
  b[2] = t;
}
