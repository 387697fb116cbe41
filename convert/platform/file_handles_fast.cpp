// The cached file handles: the plain handles of file_handles.cpp with a read cache, writes
// held back into space allocated ahead, and mapped windows of work files, seen by the
// program exactly as the plain ones are.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_handles.h"

namespace {

const int kMaxHandles = 64;

// What stands behind a DOS handle. For regular files the DOS file pointer is kept here and
// every transfer is a pread or pwrite at it, so a seek costs no system call; small reads
// are served from a block cached per handle. Every write (on any handle of the same file)
// and every truncation drops the cached blocks of that file, so a read always sees what
// the DOS call would have delivered: the bytes as written, and a short count at the end.
// Other files (devices, pipes) go straight to read, write and lseek.
//
// A full disk must show up in the write call that meets it. So writes are held back only
// for the run's own files (work files and an output not yet committed), which nobody
// else reads, and only into disk space already allocated to the file: held writes go out
// as one large write where small ones would each cost a system call. While the space can
// be had it is allocated ahead in steps; once it cannot (a full disk, a quota, a file
// size limit, a file system without allocation), what is held goes out into the space
// already allocated and every later write goes straight to the disk, meeting the end of
// the space at the very byte it would have met anyway. One file at a time holds space
// beyond what it has written, so no file's allocation takes space another would get.
const int32_t kReadCacheSize = 128 * 1024;
const int32_t kHeldSize = 256 * 1024;  // also the step of the space allocated ahead

struct HostFile {
  int fd = -1;
  bool regular = false;
  bool temporary = false;  // a private work file: nobody else can change it
  dev_t device = 0;
  ino_t inode = 0;
  int64_t position = 0;
  uint8_t* cache = nullptr;  // kReadCacheSize bytes once the handle has read
  int64_t cacheStart = 0;
  int32_t cacheLength = -1;      // -1: nothing cached
  bool cacheReachesEnd = false;  // the block ended at the end of the file
  bool holdsWrites = false;      // a file of the run's own: writes may be held back
  bool writesDirect = false;     // space could not be allocated ahead: no more holding
  bool writeLost = false;        // held bytes could not be written out: the file is broken
  uint8_t* held = nullptr;       // kHeldSize bytes once the handle holds writes
  int64_t heldStart = 0;         // file position of held[0]
  int32_t heldLength = 0;
  int64_t reservedStart = 0;  // [reservedStart, reservedEnd): allocated ahead of the writes
  int64_t reservedEnd = 0;
  int64_t writtenLow = 0;  // [writtenLow, writtenHigh): what was written into the reservation
  int64_t writtenHigh = 0;
};
HostFile hostFiles[kMaxHandles];
int16_t reservingHandle = -1;  // the one handle holding space allocated ahead, if any
bool holdingAllowed = true;

HostFile* FileOf(int16_t handle) {
  if (handle < 0 || handle >= kMaxHandles || hostFiles[handle].fd < 0) return nullptr;
  return &hostFiles[handle];
}

// A read-only mapping of a window of the file for FileReadPieces, so many small reads of
// one file cost no system call each. Only a window is mapped at a time: mapped pages count
// as resident memory. Only private work files are mapped: a file another process can cut
// short would end the program with SIGBUS where a read just comes up short.
const int64_t kWindowSize = 2 * 1024 * 1024;
struct Mapping {
  void* base = nullptr;
  int64_t start = 0;   // file position of base
  int64_t length = 0;  // bytes mapped
};
Mapping mappings[kMaxHandles];

void DropMapping(int16_t handle) {
  if (handle < 0 || handle >= kMaxHandles || !mappings[handle].base) return;
  munmap(mappings[handle].base, static_cast<size_t>(mappings[handle].length));
  mappings[handle] = Mapping();
}

// After a write or a truncation of the file behind `changed`: no handle of that file may
// deliver what it cached before.
void FileChanged(const HostFile& changed) {
  if (!changed.regular) return;
  for (int16_t h = 0; h < kMaxHandles; ++h) {
    HostFile& f = hostFiles[h];
    if (f.fd >= 0 && f.regular && f.inode == changed.inode && f.device == changed.device) {
      f.cacheLength = -1;
      DropMapping(h);
    }
  }
}

int16_t CachedAdopt(int fd, bool temporary, bool holdsWrites) {
  if (fd < 0) return -1;
  for (int16_t h = 0; h < kMaxHandles; ++h) {
    if (hostFiles[h].fd < 0) {
      HostFile& f = hostFiles[h];
      f = HostFile();
      f.fd = fd;
      f.temporary = temporary;
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        f.regular = true;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.holdsWrites = holdsWrites;
        FileChanged(f);  // opened to be truncated, perhaps: other handles read it before
      }
      return h;
    }
  }
  close(fd);  // too many open files, as DOS would say
  return -1;
}

// pread until count bytes, the end of the file or an error; bytes read, or -1 when the
// very first call failed.
int64_t ReadAt(int fd, uint8_t* buffer, int64_t count, int64_t at) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, buffer + done, static_cast<size_t>(count - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// pwrite until count bytes or an error; the bytes written.
int64_t WriteAt(int fd, const uint8_t* data, int64_t count, int64_t at) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd, data + done, static_cast<size_t>(count - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Writes out what the handle holds back. A short write here (into allocated space, so
// only a failing device) breaks the file: every later transfer on it fails.
void WriteOutHeld(HostFile& f) {
  if (f.heldLength == 0) return;
  if (WriteAt(f.fd, f.held, f.heldLength, f.heldStart) != f.heldLength) f.writeLost = true;
  f.heldLength = 0;
}

// True when [from, end) of the file holds no data: a hole, or beyond its end. Only such
// space is allocated ahead, so that what is not written can be given back as it was.
bool IsHole(int fd, int64_t from, int64_t end) {
  const off_t data = lseek(fd, from, SEEK_DATA);
  return data < 0 ? errno == ENXIO : data >= end;
}

// Gives [from, to) back to the file system: space allocated ahead and not written.
void GiveBack(int fd, int64_t from, int64_t to) {
  if (to > from) fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
}

// Allocates [from, to) ahead, a hole; false when the space cannot be had, and then none of it is taken.
bool Allocate(int fd, int64_t from, int64_t to) {
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from) == 0) return true;
  GiveBack(fd, from, to);  // a file system may have allocated a part before it failed
  return false;
}

// Writes out what is held and gives back every byte of the space allocated ahead that was
// not written, so the file takes the space plain writes would have given it.
void ReleaseReserve(int16_t handle) {
  HostFile& f = hostFiles[handle];
  WriteOutHeld(f);
  if (f.reservedEnd > f.reservedStart) {
    struct stat st;
    if (fstat(f.fd, &st) == 0) {
      // Only within the reservation: a write may have begun in an allocated block below it.
      const int64_t low = f.writtenLow < f.reservedEnd ? f.writtenLow : f.reservedEnd;
      const int64_t high = f.writtenHigh > f.reservedStart ? f.writtenHigh : f.reservedStart;
      GiveBack(f.fd, f.reservedStart, low);
      GiveBack(f.fd, high, f.reservedEnd < st.st_size ? f.reservedEnd : st.st_size);
      if (st.st_size < f.reservedEnd && ftruncate(f.fd, st.st_size) != 0) f.writeLost = true;
    }
  }
  f.reservedStart = f.reservedEnd = f.writtenLow = f.writtenHigh = 0;
  if (reservingHandle == handle) reservingHandle = -1;
}

// Reservations begin and end on block boundaries, so that every block they allocate was a
// hole before and can be given back whole.
const int64_t kBlock = 4096;
int64_t BlockEnd(int64_t at) { return (at + kBlock - 1) / kBlock * kBlock; }

// The block boundary where space for bytes from `at` on must begin: the block that holds
// `at`, or the next one when that block holds data below `at` (and so is allocated).
int64_t FirstFreeBlock(int fd, int64_t at) {
  const int64_t block = at / kBlock * kBlock;
  return block < at && !IsHole(fd, block, block + kBlock) ? block + kBlock : block;
}

// True when a file may not grow to end bytes (the file size limit).
bool BeyondSizeLimit(int64_t end) {
  rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         static_cast<uint64_t>(end) > static_cast<uint64_t>(limit.rlim_cur);
}

enum Reservation { kReserved, kNotAHole, kRefused };

// Makes sure the space for [from, end) is allocated, a step more where it is allocated
// ahead. The handle's reservation grows while its writes stay one run, [writtenLow,
// writtenHigh), extended at either end; any other write starts a new one, which only a
// hole may take (kNotAHole otherwise: that write goes out by itself). kRefused when the
// space cannot be had, also beyond the file size limit, where a write would fail.
Reservation Reserve(int16_t handle, int64_t from, int64_t end) {
  HostFile& f = hostFiles[handle];
  if (handle == reservingHandle && (from == f.writtenHigh || end == f.writtenLow)) {
    if (end == f.writtenLow && from < f.reservedStart) {
      // Rows written backwards (a turn by 180 degrees, a top-bottom mirror, a bottom-up
      // writer): the reservation grows downwards by a step, not by a row.
      int64_t down = f.reservedStart - kHeldSize;
      if (down > from) down = from;
      down = FirstFreeBlock(f.fd, down < 0 ? 0 : down);
      if (down < f.reservedStart) {
        if (!IsHole(f.fd, down, f.reservedStart)) return kNotAHole;
        if (!Allocate(f.fd, down, f.reservedStart)) return kRefused;
        f.reservedStart = down;
      }
    }
    if (from == f.writtenHigh && end > f.reservedEnd) {
      const int64_t upTo = BlockEnd(end > f.reservedEnd + kHeldSize ? end : f.reservedEnd + kHeldSize);
      if (BeyondSizeLimit(upTo)) return kRefused;
      if (!IsHole(f.fd, f.reservedEnd, upTo)) return kNotAHole;
      if (!Allocate(f.fd, f.reservedEnd, upTo)) return kRefused;
      f.reservedEnd = upTo;
    }
    if (from < f.writtenLow) f.writtenLow = from;
    if (end > f.writtenHigh) f.writtenHigh = end;
    return kReserved;
  }
  if (reservingHandle >= 0) ReleaseReserve(reservingHandle);
  const int64_t start = FirstFreeBlock(f.fd, from);
  const int64_t upTo = BlockEnd(end > from + kHeldSize ? end : from + kHeldSize);
  if (BeyondSizeLimit(upTo)) return kRefused;
  if (!IsHole(f.fd, start, upTo)) return kNotAHole;
  if (!Allocate(f.fd, start, upTo)) return kRefused;
  f.reservedStart = start;
  f.reservedEnd = upTo;
  f.writtenLow = from;
  f.writtenHigh = end;
  reservingHandle = handle;
  return kReserved;
}

// Holds count bytes at the handle's position back when the space for them is allocated;
// false when they must be written now. Once space is refused, what is held goes out and
// the handle writes directly from then on.
bool HoldWrite(int16_t handle, const uint8_t* data, int32_t count) {
  HostFile& f = hostFiles[handle];
  if (!f.holdsWrites || f.writesDirect || count > kHeldSize || !holdingAllowed) return false;
  if (!f.held) {
    f.held = static_cast<uint8_t*>(malloc(kHeldSize));
    if (!f.held) return false;
  }
  if (f.heldLength > 0 && (f.position != f.heldStart + f.heldLength || f.heldLength + count > kHeldSize))
    WriteOutHeld(f);
  if (f.writeLost) return false;
  const Reservation reserved = Reserve(handle, f.position, f.position + count);
  if (reserved != kReserved) {
    WriteOutHeld(f);
    if (reserved == kRefused) f.writesDirect = true;
    return false;
  }
  if (f.heldLength == 0) f.heldStart = f.position;
  memcpy(f.held + f.heldLength, data, count);
  f.heldLength += count;
  return true;
}

// Fills the handle's cache with the block that holds [at, at + count): from `at` on, or,
// when the reader walks backwards (the request ends where the cached block begins), the
// block that ends with the request. False when the file cannot be read.
bool FillCache(HostFile& f, int64_t at, int32_t count) {
  if (!f.cache) {
    f.cache = static_cast<uint8_t*>(malloc(kReadCacheSize));
    if (!f.cache) return false;
  }
  int64_t from = at;
  if (f.cacheLength >= 0 && at + count == f.cacheStart) {
    from = at + count - kReadCacheSize;
    if (from < 0) from = 0;
  }
  int64_t got = ReadAt(f.fd, f.cache, kReadCacheSize, from);
  if (got < 0) {
    f.cacheLength = -1;
    return false;
  }
  f.cacheStart = from;
  f.cacheLength = static_cast<int32_t>(got);
  f.cacheReachesEnd = got < kReadCacheSize;
  return true;
}

int32_t CachedRead(int16_t handle, void* buffer, int32_t count) {
  HostFile* f = FileOf(handle);
  if (!f || count < 0) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (!f->regular) {
    int32_t done = 0;
    while (done < count) {
      ssize_t n = read(f->fd, out + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? done : -1;
      if (n == 0) break;
      done += static_cast<int32_t>(n);
    }
    return done;
  }
  WriteOutHeld(*f);
  if (f->writeLost) return -1;
  if (count == 0) return 0;
  const int64_t at = f->position;
  const int64_t cacheEnd = f->cacheStart + f->cacheLength;
  bool cached = f->cacheLength >= 0 && at >= f->cacheStart &&
                (at + count <= cacheEnd || (f->cacheReachesEnd && at <= cacheEnd));
  if (!cached && count >= kReadCacheSize / 2) {
    int64_t got = ReadAt(f->fd, out, count, at);
    if (got < 0) return -1;
    f->position += got;
    return static_cast<int32_t>(got);
  }
  if (!cached && !FillCache(*f, at, count)) return -1;
  int64_t available = f->cacheStart + f->cacheLength - at;
  if (available < 0) available = 0;
  const int32_t take = available < count ? static_cast<int32_t>(available) : count;
  memcpy(out, f->cache + (at - f->cacheStart), take);
  f->position += take;
  return take;
}

int32_t CachedWrite(int16_t handle, const void* buffer, int32_t count) {
  HostFile* f = FileOf(handle);
  if (!f || count < 0) return -1;
  FileChanged(*f);
  DropMapping(handle);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (f->writeLost) return 0;
  if (HoldWrite(handle, in, count)) {
    f->position += count;
    return count;
  }
  WriteOutHeld(*f);
  if (f->writeLost) return 0;
  // Space held ahead, by this file or another, would be missing from what this write can
  // have, and this write must not land where it is given back.
  if (f->regular && reservingHandle >= 0) ReleaseReserve(reservingHandle);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = f->regular ? pwrite(f->fd, in + done, count - done, f->position + done)
                           : write(f->fd, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk: the caller sees the short count
    done += static_cast<int32_t>(n);
  }
  if (f->regular) f->position += done;
  return done;
}

int32_t CachedSeek(int16_t handle, int32_t offset, int16_t origin) {
  HostFile* f = FileOf(handle);
  if (!f) return -1;
  int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
  if (!f->regular) {
    off_t at = lseek(f->fd, offset, whence);
    if (at < 0 || at > INT32_MAX) return -1;
    return static_cast<int32_t>(at);
  }
  int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = f->position;
  } else if (whence == SEEK_END) {
    WriteOutHeld(*f);
    struct stat st;
    if (f->writeLost || fstat(f->fd, &st) != 0) return -1;
    base = st.st_size;
  }
  const int64_t at = base + offset;
  if (at < 0 || at > INT32_MAX) return -1;  // the position stays where it was
  f->position = at;
  return static_cast<int32_t>(at);
}

int32_t CachedLength(int16_t handle) {
  HostFile* f = FileOf(handle);
  if (!f) return -1;
  WriteOutHeld(*f);
  struct stat st;
  if (f->writeLost || fstat(f->fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

int32_t CachedReadPieces(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer) {
  HostFile* f = FileOf(handle);
  if (!f || start < 0 || count < 0 || size < 0) return -1;
  const int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(stride) * (count > 0 ? count - 1 : 0);
  if (last < 0 || last + size > INT32_MAX) return -1;
  WriteOutHeld(*f);
  if (f->writeLost) return -1;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return -1;
  const int64_t fileLength = st.st_size;
  const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  Mapping& map = mappings[handle];
  if (map.base && map.start + map.length > fileLength) DropMapping(handle);  // changed by someone else
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  for (int32_t k = 0; k < count; ++k, out += size) {
    const int64_t at = start + static_cast<int64_t>(stride) * k;
    int64_t available = fileLength - at;
    if (available < 0) available = 0;
    const int32_t take = available < size ? static_cast<int32_t>(available) : size;
    int32_t got = 0;
    if (take > 0 && f->regular && f->temporary && take <= kWindowSize / 2) {
      if (!map.base || at < map.start || at + take > map.start + map.length) {
        // The next window: from the page that holds this piece on, within the file.
        DropMapping(handle);
        const int64_t from = at / page * page;
        int64_t length = fileLength - from < kWindowSize ? fileLength - from : kWindowSize;
        // Only data is mapped: a page of a hole needs space when touched, and on a full
        // disk (tmpfs) that ends the program with SIGBUS where a read delivers zeros.
        const off_t hole = lseek(f->fd, from, SEEK_HOLE);
        if (hole < 0 || hole < from + length) length = hole < 0 ? 0 : hole - from;
        void* base = length >= at + take - from
                         ? mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED | MAP_POPULATE, f->fd, from)
                         : MAP_FAILED;
        if (base != MAP_FAILED) {
          map.base = base;
          map.start = from;
          map.length = length;
        }
      }
      if (map.base) {
        memcpy(out, static_cast<const uint8_t*>(map.base) + (at - map.start), take);
        got = take;
      }
    }
    if (got < take) {
      int64_t n = -1;
      if (f->regular) {
        n = ReadAt(f->fd, out, take, at);
      } else if (lseek(f->fd, at, SEEK_SET) == at) {
        n = 0;
        while (n < take) {
          ssize_t r = read(f->fd, out + n, take - n);
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          n += r;
        }
      }
      got = n > 0 ? static_cast<int32_t>(n) : 0;
    }
    if (got < size) memset(out + got, 0, size - got);
    delivered += got;
  }
  CachedSeek(handle, count > 0 ? static_cast<int32_t>(last + size) : start, kSeekSet);
  return delivered;
}

void CachedClose(int16_t handle) {
  HostFile* f = FileOf(handle);
  if (!f) return;
  // What a work file or an uncommitted output holds back goes with the file.
  if (reservingHandle == handle) reservingHandle = -1;
  DropMapping(handle);
  close(f->fd);
  free(f->cache);
  free(f->held);
  *f = HostFile();
}

int CachedDescriptor(int16_t handle) {
  HostFile* f = FileOf(handle);
  return f ? f->fd : -1;
}

bool CachedIsTemporary(int16_t handle) {
  HostFile* f = FileOf(handle);
  return f && f->temporary;
}

bool CachedFinishWrites(int16_t handle) {
  HostFile* f = FileOf(handle);
  if (!f) return false;
  ReleaseReserve(handle);
  return !f->writeLost;
}

void CachedFileChanged(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  HostFile changed;
  changed.regular = true;
  changed.device = st.st_dev;
  changed.inode = st.st_ino;
  FileChanged(changed);
}

void CachedHoldWritesBack(bool allowed) { holdingAllowed = allowed; }

}  // namespace

const FileHandleVersion kCachedFileHandles = {
    "cached",    CachedAdopt,       CachedDescriptor,     CachedIsTemporary, CachedRead,
    CachedWrite, CachedSeek,        CachedLength,         CachedReadPieces,  CachedFinishWrites,
    CachedClose, CachedFileChanged, CachedHoldWritesBack,
};
