// The process's one buffered reader and one buffered writer, 32767 bytes each, for the
// codecs that read or write a few bytes at a time. One file at a time goes through each.
#pragma once
#include <cstdint>

const int16_t kIoBufferSize = 32767;

// False when a buffer could not be had ("Insufficient Base Memory" has been shown).
bool AllocateIoBuffers();
void FreeIoBuffers();
void ResetBufferedReader();
void ResetBufferedWriter();

// Delivers the next n bytes of the file. Bytes past the end of the file are delivered
// as 0; the result is the number of bytes that came from the file.
int16_t BufferedRead(int16_t handle, void* destination, int16_t n);
// Appends n bytes; returns n.
int16_t BufferedWrite(int16_t handle, const void* source, int16_t n);
// For a codec that writes into the buffer itself rather than through BufferedWrite: the
// cursor, with the free room (kIoBufferSize minus the bytes waiting) in *room; the
// kWriteSlack bytes past the room may be scribbled on (by a decoder that writes whole
// words). BufferedWriteAdvance counts n bytes placed at the cursor. To keep the writes
// of BufferedWrite, the codec flushes before a piece of n bytes when n > room and bytes
// are waiting.
const int16_t kWriteSlack = 8;
uint8_t* BufferedWriteCursor(int16_t* room);
void BufferedWriteAdvance(int16_t n);
// Writes out the bytes waiting (through CheckedWrite: a full disk is reported).
void FlushWrites(int16_t handle);

void SwapBytes16(void* value);
void SwapBytes32(void* value);
