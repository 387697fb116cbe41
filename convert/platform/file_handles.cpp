// The plain file handles: a DOS handle is a host descriptor, and every call is the read,
// write, lseek or fstat it stands for. Also the table of versions and the calls of
// file_handles.h, which go to the version in use.
#include "platform/file_handles.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handles run from 0 to 63, each an index into plainHandles.
const int kMaxHandles = 64;

// An fd of -1 marks a free slot. regular is settled once, at adoption, and picks the path
// PlainSeek takes.
struct PlainHandle {
  int fd = -1;
  bool regular = false;
  bool temporary = false;
};
PlainHandle plainHandles[kMaxHandles];

// A handle that is negative, too large or already closed gives null, which the callers turn into
// their failure result before touching a descriptor.
PlainHandle* PlainHandleOf(int16_t handle) {
  if (handle < 0 || handle >= kMaxHandles || plainHandles[handle].fd < 0) return nullptr;
  return &plainHandles[handle];
}

// Takes over fd and gives it the lowest free slot. When all slots are taken fd is closed here, so
// after -1 the caller no longer owns it. The last argument is ignored because writes are not held.
int16_t PlainAdopt(int fd, bool temporary, bool) {
  if (fd < 0) return -1;
  for (int16_t h = 0; h < kMaxHandles; ++h) {
    if (plainHandles[h].fd < 0) {
      struct stat st;
      plainHandles[h].fd = fd;
      plainHandles[h].regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      plainHandles[h].temporary = temporary;
      return h;
    }
  }
  close(fd);  // too many open files, as DOS would say
  return -1;
}

int PlainDescriptor(int16_t handle) {
  PlainHandle* f = PlainHandleOf(handle);
  return f ? f->fd : -1;
}

bool PlainIsTemporary(int16_t handle) {
  PlainHandle* f = PlainHandleOf(handle);
  return f && f->temporary;
}

// read until count bytes, the end of the file or an error; -1 when nothing could be read.
int32_t ReadFully(int fd, uint8_t* out, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, out + done, count - done);
    // A signal arrived before any byte was moved, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    // A read that starts at the end returns 0, which keeps it apart from the -1 of an error.
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t PlainRead(int16_t handle, void* buffer, int32_t count) {
  PlainHandle* f = PlainHandleOf(handle);
  if (!f || count < 0) return -1;
  return ReadFully(f->fd, static_cast<uint8_t*>(buffer), count);
}

// -1 means a bad handle or a negative count; a write that fails at once gives 0.
int32_t PlainWrite(int16_t handle, const void* buffer, int32_t count) {
  PlainHandle* f = PlainHandleOf(handle);
  if (!f || count < 0) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = write(f->fd, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk: the caller sees the short count
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t PlainSeek(int16_t handle, int32_t offset, int16_t origin) {
  PlainHandle* f = PlainHandleOf(handle);
  if (!f) return -1;
  // Any origin other than current or end counts from the start.
  int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
  // The host judges the move here: a pipe has no position, so lseek fails and the answer is -1.
  if (!f->regular) {
    off_t at = lseek(f->fd, offset, whence);
    if (at < 0 || at > INT32_MAX) return -1;
    return static_cast<int32_t>(at);
  }
  // A position beyond what a DOS position holds is refused before the file moves.
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = lseek(f->fd, 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return -1;
  // Summed in 64 bits so it cannot wrap: base 2147483000 plus offset 1000 is 2147484000, above
  // INT32_MAX, and gives -1 with the position unmoved.
  const int64_t at = static_cast<int64_t>(base) + offset;
  if (at < 0 || at > INT32_MAX || lseek(f->fd, at, SEEK_SET) != at) return -1;
  return static_cast<int32_t>(at);
}

int32_t PlainLength(int16_t handle) {
  PlainHandle* f = PlainHandleOf(handle);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

// Packs count pieces of size bytes, whose starts lie stride apart in the file, one after another
// into buffer, which must hold count * size bytes. With start 100, stride 40, count 3 and size 30
// it reads at 100, 140 and 180. A negative stride walks backwards.
int32_t PlainReadPieces(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer) {
  PlainHandle* f = PlainHandleOf(handle);
  if (!f || start < 0 || count < 0 || size < 0) return -1;
  // Offsets change evenly, so when start and last are both not negative, no piece between them
  // begins before the file.
  const int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(stride) * (count > 0 ? count - 1 : 0);
  if (last < 0 || last + size > INT32_MAX) return -1;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  for (int32_t k = 0; k < count; ++k, out += size) {
    const int64_t at = start + static_cast<int64_t>(stride) * k;
    // In a file of 195 bytes the piece at 180 has 15 available: 15 are read, 15 become zeros, and
    // the three pieces deliver 75.
    int64_t available = st.st_size - at;
    if (available < 0) available = 0;
    const int32_t take = available < size ? static_cast<int32_t>(available) : size;
    int32_t got = 0;
    if (take > 0 && lseek(f->fd, at, SEEK_SET) == at) got = ReadFully(f->fd, out, take);
    if (got < 0) got = 0;
    for (int32_t i = got; i < size; ++i) out[i] = 0;
    delivered += got;
  }
  // Leaves the position after the last piece even if that piece was short, 210 in the example;
  // with no pieces it goes to start.
  PlainSeek(handle, count > 0 ? static_cast<int32_t>(last + size) : start, kSeekSet);
  return delivered;
}

// PlainWrite has already passed its bytes to the host, so only the handle is checked.
bool PlainFinishWrites(int16_t handle) { return PlainHandleOf(handle) != nullptr; }

void PlainClose(int16_t handle) {
  PlainHandle* f = PlainHandleOf(handle);
  if (!f) return;
  close(f->fd);
  *f = PlainHandle();
}

void PlainFileChanged(int) {}  // nothing is cached

void PlainHoldWritesBack(bool) {}  // nothing is held

}  // namespace

// Filled by position, so the order must match the fields of FileHandleVersion.
const FileHandleVersion kPlainFileHandles = {
    "plain",     PlainAdopt,      PlainDescriptor,   PlainIsTemporary, PlainRead,        PlainWrite,          PlainSeek,
    PlainLength, PlainReadPieces, PlainFinishWrites, PlainClose,       PlainFileChanged, PlainHoldWritesBack,
};

const FileHandleVersion* const kFileHandleVersions[] = {
    &kPlainFileHandles,
#if IMAGETOOLS_FAST_PATHS
    &kCachedFileHandles,
#endif
};
const int kFileHandleVersionCount = sizeof kFileHandleVersions / sizeof kFileHandleVersions[0];

namespace {
#if IMAGETOOLS_FAST_PATHS
const FileHandleVersion* handles = &kCachedFileHandles;
#else
const FileHandleVersion* handles = &kPlainFileHandles;
#endif
}  // namespace

// Only the pointer changes; open handles are not carried over, and a number from the plain table
// means nothing to another version.
void UseFileHandleVersion(const FileHandleVersion* version) { handles = version; }

int16_t AdoptHostDescriptor(int fd, bool temporary, bool holdsWrites) {
  return handles->adopt(fd, temporary, holdsWrites);
}
int HostDescriptor(int16_t handle) { return handles->descriptor(handle); }
bool FileIsTemporary(int16_t handle) { return handles->isTemporary(handle); }
int32_t FileRead(int16_t handle, void* buffer, int32_t count) { return handles->read(handle, buffer, count); }
int32_t FileWrite(int16_t handle, const void* buffer, int32_t count) { return handles->write(handle, buffer, count); }
int32_t FileSeek(int16_t handle, int32_t offset, int16_t origin) { return handles->seek(handle, offset, origin); }
int32_t FileTell(int16_t handle) { return handles->seek(handle, 0, kSeekCurrent); }
int32_t FileLength(int16_t handle) { return handles->length(handle); }
int32_t FileReadPieces(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer) {
  return handles->readPieces(handle, start, stride, count, size, buffer);
}
bool FinishWrites(int16_t handle) { return handles->finishWrites(handle); }
void CloseHostDescriptor(int16_t handle) { handles->close(handle); }
void HostFileChanged(int fd) { handles->fileChanged(fd); }
// Told to each version in the table, not just the one in use, so a later switch keeps the setting.
void HoldWritesBack(bool allowed) {
  for (int v = 0; v < kFileHandleVersionCount; ++v) kFileHandleVersions[v]->holdWritesBack(allowed);
}
