// DOS names over a POSIX file system. See files.h for the naming rules.
#include "platform/files.h"
#include "platform/host_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/aliases.h"

namespace {

const int kMaxHandles = 64;

// What stands behind a DOS handle. For regular files the DOS file pointer is kept here and
// every transfer is a pread or pwrite at it, so a seek costs no system call; small reads
// are served from a block cached per handle. Every write (on any handle of the same file)
// and every truncation drops the cached blocks of that file, so a read always sees what
// the DOS call would have delivered: the bytes as written, and a short count at the end.
// Writes are never held back: a full disk shows up in the write call that meets it.
// Other files (devices, pipes) go straight to read, write and lseek.
const int32_t kReadCacheSize = 128 * 1024;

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
};
HostFile hostFiles[kMaxHandles];

int16_t AdoptFd(int fd, bool temporary = false) {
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
      }
      return h;
    }
  }
  close(fd);  // too many open files, as DOS would say
  return -1;
}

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

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string HostCurrentDirectory() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "/";
  return buf;
}

std::string ParentOf(const std::string& dir) {
  size_t cut = dir.find_last_of('/');
  if (cut == 0 || cut == std::string::npos) return "/";
  return dir.substr(0, cut);
}

bool Resolve(const char* name, bool forCreate, std::string& result) {
  if (!name) return false;
  const char* p = name;
  if (p[0] && p[1] == ':') {
    if (toupper(static_cast<unsigned char>(p[0])) != 'C') return false;
    p += 2;
  }
  std::string dir = IsSeparator(*p) ? "/" : HostCurrentDirectory();
  std::vector<std::string> parts;
  std::string part;
  for (const char* q = p;; ++q) {
    if (*q == 0 || IsSeparator(*q)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*q == 0) break;
    } else {
      part += *q;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    bool last = i + 1 == parts.size();
    if (c == ".") continue;
    if (c == "..") {
      dir = ParentOf(dir);
      continue;
    }
    if (!IsDirectory(dir)) return false;
    std::string entry = FindHostEntry(dir, c);
    if (entry.empty()) {
      // A new file only ever gets a name a DOS directory could hold.
      if (!(last && forCreate) || !IsDosHoldableName(c.c_str())) return false;
      entry = c;
    }
    dir = Join(dir, entry);
  }
  result = dir;
  return true;
}

struct Listing {
  std::vector<FindData> entries;
  size_t next = 0;
};
Listing listing;

bool NextListed(FindData& found) {
  if (listing.next >= listing.entries.size()) return false;
  found = listing.entries[listing.next++];
  return true;
}

}  // namespace

int16_t AdoptHostDescriptor(int fd, bool temporary) { return AdoptFd(fd, temporary); }

int HostDescriptor(int16_t handle) {
  HostFile* f = FileOf(handle);
  return f ? f->fd : -1;
}

bool FileIsTemporary(int16_t handle) {
  HostFile* f = FileOf(handle);
  return f && f->temporary;
}

bool HostPathOf(const char* name, bool forCreate, char* out, int32_t size) {
  std::string path;
  if (!Resolve(name, forCreate, path) || static_cast<int32_t>(path.size()) >= size) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// A pipe or socket named like a file is no DOS file: opening it must not wait for a
// writer, and reading it could wait for ever.
static int OpenHostFile(const std::string& path, int flags, mode_t mode = 0) {
  int fd = open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int16_t FileOpen(const char* name, int16_t mode) {
  std::string path;
  if (!Resolve(name, false, path) || IsDirectory(path)) return -1;
  int flags = (mode == kOpenReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  return AdoptFd(OpenHostFile(path, flags));
}

int16_t FileCreate(const char* name) {
  std::string path;
  if (!Resolve(name, true, path) || IsDirectory(path)) return -1;
  int16_t handle = AdoptFd(OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (handle >= 0) FileChanged(hostFiles[handle]);  // another handle may have read it before
  return handle;
}

int32_t FileRead(int16_t handle, void* buffer, int32_t count) {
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

int32_t FileWrite(int16_t handle, const void* buffer, int32_t count) {
  HostFile* f = FileOf(handle);
  if (!f || count < 0) return -1;
  FileChanged(*f);
  DropMapping(handle);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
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

int32_t FileSeek(int16_t handle, int32_t offset, int16_t origin) {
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
    struct stat st;
    if (fstat(f->fd, &st) != 0) return -1;
    base = st.st_size;
  }
  const int64_t at = base + offset;
  if (at < 0 || at > INT32_MAX) return -1;  // the position stays where it was
  f->position = at;
  return static_cast<int32_t>(at);
}

int32_t FileTell(int16_t handle) { return FileSeek(handle, 0, kSeekCurrent); }

int32_t FileLength(int16_t handle) {
  HostFile* f = FileOf(handle);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

int32_t FileReadPieces(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer) {
  HostFile* f = FileOf(handle);
  if (!f || start < 0 || count < 0 || size < 0) return -1;
  const int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(stride) * (count > 0 ? count - 1 : 0);
  if (last < 0 || last + size > INT32_MAX) return -1;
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
        const int64_t length = fileLength - from < kWindowSize ? fileLength - from : kWindowSize;
        void* base = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED | MAP_POPULATE, f->fd, from);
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
  FileSeek(handle, count > 0 ? static_cast<int32_t>(last + size) : start, kSeekSet);
  return delivered;
}

void FileClose(int16_t handle) {
  HostFile* f = FileOf(handle);
  if (!f) return;
  ReleasePrivateFile(handle);
  DropMapping(handle);
  close(f->fd);
  free(f->cache);
  *f = HostFile();
}

bool FileDelete(const char* name) {
  std::string path;
  if (!Resolve(name, false, path) || IsDirectory(path)) return false;
  return unlink(path.c_str()) == 0;
}

char GetCurrentDrive() { return 'C'; }

void SelectDrive(char) {}

bool GetDriveDirectory(char letter, char* out, int16_t size) {
  if (toupper(static_cast<unsigned char>(letter)) != 'C') return false;
  std::string dos = DosPathOfHost(HostCurrentDirectory());
  if (static_cast<int>(dos.size()) >= size) return false;
  memcpy(out, dos.c_str(), dos.size() + 1);
  return true;
}

bool GetCurrentDirectory(char* out, int16_t size) {
  char dir[4096];
  if (size < 3 || !GetDriveDirectory('C', dir, sizeof dir)) return false;
  if (static_cast<int>(strlen(dir)) + 2 >= size) return false;
  out[0] = 'C';
  out[1] = ':';
  strcpy(out + 2, dir);
  return true;
}

bool ChangeDirectory(const char* path) {
  std::string host;
  if (!Resolve(path, false, host) || !IsDirectory(host)) return false;
  return chdir(host.c_str()) == 0;
}

bool FindFirst(const char* pattern, uint8_t attributes, FindData& found) {
  listing = Listing();
  if (strcmp(pattern, "*.*") != 0) return false;
  std::vector<SeenEntry> seen;
  if (!SeeDirectory(".", seen)) return false;
  for (const SeenEntry& e : seen) {
    bool dir = IsDirectory(e.host);
    if (dir && !(attributes & kAttributeDirectory)) continue;
    FindData f;
    if (e.seen.size() >= sizeof f.name) continue;  // cannot happen: seen names are 8.3
    memcpy(f.name, e.seen.c_str(), e.seen.size() + 1);
    f.attributes = dir ? kAttributeDirectory : 0x20;
    listing.entries.push_back(f);
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FindData& a, const FindData& b) { return strcmp(a.name, b.name) < 0; });
  return NextListed(found);
}

bool FindNext(FindData& found) { return NextListed(found); }

bool SameFile(const char* a, const char* b) {
  std::string pa, pb;
  if (!Resolve(a, false, pa) || !Resolve(b, false, pb)) return false;
  struct stat sa, sb;
  return stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
