// DOS file handles over host descriptors: transfers, seeks and lengths of open files.
// files.h opens them by name; this part knows nothing of names.
//
// Two versions keep the handles, with one behaviour: the plain one, where every call is
// the system call it stands for, and the cached one (file_handles_fast.cpp, in builds
// with the fast versions), which serves small reads from a block cached per handle,
// holds the writes to the run's own files back into space allocated ahead, and maps work
// files for FileReadPieces. The program uses the last version of the table.
#pragma once
#include <cstdint>

const int16_t kSeekSet = 0;
const int16_t kSeekCurrent = 1;
const int16_t kSeekEnd = 2;

// Bytes read (0 at the end of the file), or -1 on a bad handle or count.
int32_t FileRead(int16_t handle, void* buffer, int32_t count);
// Bytes written (fewer than asked when the disk is full), or -1.
int32_t FileWrite(int16_t handle, const void* buffer, int32_t count);
// New position from the start of the file, or -1 (also for a position before 0).
int32_t FileSeek(int16_t handle, int32_t offset, int16_t origin);
int32_t FileTell(int16_t handle);
// As count seeks and reads would: piece k is size bytes from position start + k * stride,
// stored at buffer + k * size; bytes past the end of the file are delivered as 0, and the
// position ends after the last piece. Returns the bytes that came from the file, -1 on a
// bad handle or argument. For readers of a few bytes of every row (a rotation's strips);
// served from a read-only mapping of the file where the host gives one.
int32_t FileReadPieces(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer);
int32_t FileLength(int16_t handle);
bool FileIsTemporary(int16_t handle);
// Tests switch holding writes back off to see that a disk fills at the same byte either way.
void HoldWritesBack(bool allowed);

// For the parts of the platform layer that open and close files (files.cpp,
// private_files.cpp):
// A DOS handle for an open host descriptor (the descriptor is closed when none is free).
// A temporary handle is one nobody else can open; its file may be mapped into memory.
// A handle that holds writes is one nobody else reads until it is finished: its writes
// may be held back while the space for them is allocated.
int16_t AdoptHostDescriptor(int fd, bool temporary, bool holdsWrites);
int HostDescriptor(int16_t handle);
// Writes out what the handle holds back and gives back the space allocated ahead; false
// when a write of it failed.
bool FinishWrites(int16_t handle);
// Closes the descriptor and frees the handle; what the handle holds back goes with it
// (only for files that go with it).
void CloseHostDescriptor(int16_t handle);
// The file behind fd was written past the handles (an output copied into place): no
// handle of it may deliver what it read before.
void HostFileChanged(int fd);

// One version of the handles: every call above, on handles of its own.
struct FileHandleVersion {
  const char* name;
  int16_t (*adopt)(int fd, bool temporary, bool holdsWrites);
  int (*descriptor)(int16_t handle);
  bool (*isTemporary)(int16_t handle);
  int32_t (*read)(int16_t handle, void* buffer, int32_t count);
  int32_t (*write)(int16_t handle, const void* buffer, int32_t count);
  int32_t (*seek)(int16_t handle, int32_t offset, int16_t origin);
  int32_t (*length)(int16_t handle);
  int32_t (*readPieces)(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer);
  bool (*finishWrites)(int16_t handle);
  void (*close)(int16_t handle);
  void (*fileChanged)(int fd);
  void (*holdWritesBack)(bool allowed);
};
extern const FileHandleVersion kPlainFileHandles;
#if IMAGETOOLS_FAST_PATHS
extern const FileHandleVersion kCachedFileHandles;
#endif
// Every version this build has, the plain one first; the program uses the last.
extern const FileHandleVersion* const kFileHandleVersions[];
extern const int kFileHandleVersionCount;
// Tests run the calls above through another version, with no handle open.
void UseFileHandleVersion(const FileHandleVersion* version);
