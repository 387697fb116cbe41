// DOS names over a POSIX file system. See files.h for the naming rules.
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int kMaxHandles = 64;
int hostFds[kMaxHandles];
bool tableReady = false;

void PrepareTable() {
  if (tableReady) return;
  for (int& fd : hostFds) fd = -1;
  tableReady = true;
}

int16_t AdoptFd(int fd) {
  if (fd < 0) return -1;
  PrepareTable();
  for (int16_t h = 0; h < kMaxHandles; ++h) {
    if (hostFds[h] < 0) {
      hostFds[h] = fd;
      return h;
    }
  }
  close(fd);  // too many open files, as DOS would say
  return -1;
}

// A read-only mapping per handle for FileReadPieces, kept until the handle is written
// or closed, so many small reads of one file cost no system call each.
struct Mapping {
  void* base = nullptr;
  size_t length = 0;
};
Mapping mappings[kMaxHandles];

void DropMapping(int16_t handle) {
  if (handle < 0 || handle >= kMaxHandles || !mappings[handle].base) return;
  munmap(mappings[handle].base, mappings[handle].length);
  mappings[handle] = Mapping();
}

int FdOf(int16_t handle) {
  PrepareTable();
  if (handle < 0 || handle >= kMaxHandles) return -1;
  return hostFds[handle];
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameIgnoringCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// The entry of dir that the DOS name component stands for: an exact match, else the
// first case-insensitive match in byte order. Empty when there is none.
std::string FindEntry(const std::string& dir, const std::string& component) {
  if (Exists(Join(dir, component))) return component;
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string best;
  while (dirent* e = readdir(d)) {
    if (SameIgnoringCase(component, e->d_name) && (best.empty() || strcmp(e->d_name, best.c_str()) < 0))
      best = e->d_name;
  }
  closedir(d);
  return best;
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
    std::string entry = FindEntry(dir, c);
    if (entry.empty()) {
      if (!(last && forCreate)) return false;
      entry = c;
    }
    dir = Join(dir, entry);
  }
  result = dir;
  return true;
}

// Names a DOS directory entry could hold: 8 characters, optionally a dot and 3 more.
bool IsDosName(const char* n) {
  if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) return true;
  static const char kBad[] = "\"*+,/:;<=>?[\\]| ";
  int base = 0, ext = -1;
  for (const char* c = n; *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 33 || u > 126 || strchr(kBad, u)) return false;
    if (*c == '.') {
      if (ext >= 0) return false;
      ext = 0;
      continue;
    }
    if (ext >= 0) {
      if (++ext > 3) return false;
    } else if (++base > 8) {
      return false;
    }
  }
  return base > 0 && ext != 0;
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

bool HostPathOf(const char* name, bool forCreate, char* out, int32_t size) {
  std::string path;
  if (!Resolve(name, forCreate, path) || static_cast<int32_t>(path.size()) >= size) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

int16_t FileOpen(const char* name, int16_t mode) {
  std::string path;
  if (!Resolve(name, false, path) || IsDirectory(path)) return -1;
  int flags = (mode == kOpenReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  return AdoptFd(open(path.c_str(), flags));
}

int16_t FileCreate(const char* name) {
  std::string path;
  if (!Resolve(name, true, path) || IsDirectory(path)) return -1;
  return AdoptFd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

int32_t FileRead(int16_t handle, void* buffer, int32_t count) {
  int fd = FdOf(handle);
  if (fd < 0 || count < 0) return -1;
  int32_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t FileWrite(int16_t handle, const void* buffer, int32_t count) {
  int fd = FdOf(handle);
  DropMapping(handle);
  if (fd < 0 || count < 0) return -1;
  int32_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk: the caller sees the short count
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t FileSeek(int16_t handle, int32_t offset, int16_t origin) {
  int fd = FdOf(handle);
  if (fd < 0) return -1;
  int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
  off_t at = lseek(fd, offset, whence);
  if (at < 0 || at > INT32_MAX) return -1;
  return static_cast<int32_t>(at);
}

int32_t FileTell(int16_t handle) { return FileSeek(handle, 0, kSeekCurrent); }

int32_t FileLength(int16_t handle) {
  int fd = FdOf(handle);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<int32_t>(st.st_size);
}

int32_t FileReadPieces(int16_t handle, int32_t start, int32_t stride, int32_t count, int32_t size, void* buffer) {
  int fd = FdOf(handle);
  if (fd < 0 || start < 0 || count < 0 || size < 0) return -1;
  const int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(stride) * (count > 0 ? count - 1 : 0);
  if (last < 0 || last + size > INT32_MAX) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  const int64_t fileLength = st.st_size;
  Mapping& map = mappings[handle];
  if (map.base && static_cast<int64_t>(map.length) != fileLength) DropMapping(handle);
  if (!map.base && fileLength > 0 && S_ISREG(st.st_mode)) {
    void* base = mmap(nullptr, static_cast<size_t>(fileLength), PROT_READ, MAP_SHARED, fd, 0);
    if (base != MAP_FAILED) {
      map.base = base;
      map.length = static_cast<size_t>(fileLength);
    }
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t delivered = 0;
  for (int32_t k = 0; k < count; ++k, out += size) {
    const int64_t at = start + static_cast<int64_t>(stride) * k;
    int64_t available = fileLength - at;
    if (available < 0) available = 0;
    const int32_t take = available < size ? static_cast<int32_t>(available) : size;
    int32_t got = 0;
    if (take > 0 && map.base) {
      memcpy(out, static_cast<const uint8_t*>(map.base) + at, take);
      got = take;
    } else {
      while (got < take) {
        ssize_t n = pread(fd, out + got, take - got, at + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int32_t>(n);
      }
    }
    if (got < size) memset(out + got, 0, size - got);
    delivered += got;
  }
  lseek(fd, count > 0 ? last + size : start, SEEK_SET);
  return delivered;
}

void FileClose(int16_t handle) {
  int fd = FdOf(handle);
  if (fd < 0) return;
  DropMapping(handle);
  close(fd);
  hostFds[handle] = -1;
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
  std::string host = HostCurrentDirectory();
  std::string dos;
  for (char c : host) dos += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (dos.empty()) dos = "\\";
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
  DIR* d = opendir(".");
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (!IsDosName(e->d_name)) continue;
    bool dir = IsDirectory(e->d_name);
    if (dir && !(attributes & kAttributeDirectory)) continue;
    FindData f;
    size_t n = strlen(e->d_name);
    for (size_t i = 0; i <= n; ++i) f.name[i] = static_cast<char>(toupper(static_cast<unsigned char>(e->d_name[i])));
    f.attributes = dir ? kAttributeDirectory : 0x20;
    listing.entries.push_back(f);
  }
  closedir(d);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FindData& a, const FindData& b) { return strcmp(a.name, b.name) < 0; });
  return NextListed(found);
}

bool FindNext(FindData& found) { return NextListed(found); }

bool SameFile(const char* a, const char* b) {
  std::string pa, pb;
  if (!Resolve(a, false, pa) || !Resolve(b, false, pb)) return false;
  struct stat sa, sb;
  return stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}
