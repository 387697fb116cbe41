// The files a run owns: work files no other process or file can share, and an output
// file that takes its name only once the run has succeeded. Any number of runs may go on
// at once in one directory. See files.h.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/host_files.h"

namespace {

const int kHostPathSize = 4096;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string BaseOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A hidden name in dir that no run of this or another process is likely to pick:
// ".<stem>.<12 hex digits>", from the process id, a counter, the clock and an address.
std::string HiddenName(const std::string& dir, const std::string& stem) {
  static uint64_t counter = 0;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
               (static_cast<uint64_t>(now.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull) ^
               reinterpret_cast<uintptr_t>(&counter);
  x ^= x >> 31;  // splitmix64's finaliser spreads every input bit over the digits
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  char name[64];
  snprintf(name, sizeof name, ".%.24s.%012llx", stem.c_str(), static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFull));
  return Join(dir, name);
}

// The path stored where a signal handler may read it, and whether it names a file of ours.
struct Armed {
  char path[kHostPathSize];
  volatile sig_atomic_t on;
};

void Arm(Armed& a, const std::string& path) {
  a.on = 0;
  if (path.size() >= sizeof a.path) return;
  memcpy(a.path, path.c_str(), path.size() + 1);
  a.on = 1;
}

void Disarm(Armed& a) { a.on = 0; }

// Creates a new file under a unique hidden name in dir: exclusively, so neither a file nor
// a symlink of that name is ever opened. The name is armed in `armed` (so an interrupt
// removes it) before the file exists. Descriptor, or -1.
int CreateHidden(const std::string& dir, const std::string& stem, mode_t mode, Armed& armed, std::string& made) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string path = HiddenName(dir, stem);
    if (path.size() >= sizeof armed.path) return -1;
    Arm(armed, path);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      made = path;
      return fd;
    }
    Disarm(armed);
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool anonymousAllowed = true;

#ifdef O_TMPFILE
// An anonymous file in dir, or -1 where the file system has none. With linkable, only one
// that can be given a name later (through /proc).
int CreateAnonymous(const std::string& dir, mode_t mode, bool linkable) {
  if (!anonymousAllowed) return -1;
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0 || !linkable) return fd;
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  struct stat st;
  if (lstat(proc, &st) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
#endif

Armed workName;  // a work file's unique name in the moment between creating and unlinking it

// An output file under way.
struct Replacement {
  int16_t handle = -1;
  bool anonymous = false;      // no name yet: linked in on commit
  bool targetExisted = false;  // when it was created
  std::string target;          // the host path it takes the place of
  Armed hidden;                // the unique hidden name it has on disk, if any
};
const int kMaxReplacements = 4;
Replacement replacements[kMaxReplacements];

// The entry of a handle; -1 finds a free one.
Replacement* ReplacementOf(int16_t handle) {
  for (Replacement& r : replacements)
    if (r.handle == handle) return &r;
  return nullptr;
}

void Forget(Replacement& r) {
  Disarm(r.hidden);
  r.handle = -1;
  r.anonymous = false;
  r.target.clear();
}

// Gives the anonymous file its name: straight under the target where none stands there,
// otherwise under a hidden name first and then renamed over the target in one step.
bool LinkIn(Replacement& r, int fd) {
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (!r.targetExisted) {
    if (linkat(AT_FDCWD, proc, AT_FDCWD, r.target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;  // someone else made the name meanwhile: replace it
  }
  const std::string dir = DirectoryOf(r.target), stem = BaseOf(r.target);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string path = HiddenName(dir, stem);
    Arm(r.hidden, path);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      Disarm(r.hidden);
      if (errno == EEXIST) continue;
      return false;
    }
    bool placed = rename(path.c_str(), r.target.c_str()) == 0;
    if (!placed) unlink(path.c_str());
    Disarm(r.hidden);
    return placed;
  }
  return false;
}

}  // namespace

void UseAnonymousFiles(bool allowed) { anonymousAllowed = allowed; }

int16_t FileCreateTemporary() {
  int fd = -1;
#ifdef O_TMPFILE
  fd = CreateAnonymous(".", 0600, false);
#endif
  if (fd < 0) {
    std::string made;
    fd = CreateHidden(".", "c2", 0600, workName, made);
    if (fd < 0) return -1;
    unlink(made.c_str());
    Disarm(workName);
  }
  return AdoptHostDescriptor(fd, true, true);
}

int16_t FileCreateReplacement(const char* name) {
  char host[kHostPathSize];
  if (!HostPathOf(name, true, host, sizeof host)) return -1;
  std::string target = host;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to the output: the file it leads to is replaced, as writing through it did.
    char real[PATH_MAX];
    if (realpath(target.c_str(), real)) target = real;
  }
  bool existed = false;
  mode_t mode = 0;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return -1;
    if (!S_ISREG(st.st_mode)) return FileCreate(name);  // a device takes the bytes as they come
    if (access(target.c_str(), W_OK) != 0) return -1;   // a file the user may not write stays so
    existed = true;
    mode = st.st_mode & 0777;
  }
  Replacement* r = ReplacementOf(-1);
  if (!r) return -1;
  const std::string dir = DirectoryOf(target);
  int fd = -1;
  bool anonymous = false;
#ifdef O_TMPFILE
  fd = CreateAnonymous(dir, 0666, true);
  anonymous = fd >= 0;
#endif
  std::string made;
  if (fd < 0) fd = CreateHidden(dir, BaseOf(target), 0666, r->hidden, made);
  if (fd < 0) {
    // A directory that takes no new file: an existing file is written in place, as before.
    return existed ? FileCreate(name) : -1;
  }
  if (existed) fchmod(fd, mode);
  int16_t handle = AdoptHostDescriptor(fd, false, true);
  if (handle < 0) {
    if (!made.empty()) unlink(made.c_str());
    Forget(*r);
    return -1;
  }
  r->handle = handle;
  r->anonymous = anonymous;
  r->targetExisted = existed;
  r->target = target;
  return handle;
}

bool FileCommit(int16_t handle) {
  Replacement* r = handle >= 0 ? ReplacementOf(handle) : nullptr;
  if (!r) return true;
  bool placed;
  if (!FinishWrites(handle)) {
    placed = false;
    if (r->hidden.on) unlink(r->hidden.path);
  } else if (r->anonymous) {
    placed = LinkIn(*r, HostDescriptor(handle));
  } else {
    placed = r->hidden.on && rename(r->hidden.path, r->target.c_str()) == 0;
    if (!placed && r->hidden.on) unlink(r->hidden.path);
  }
  Forget(*r);
  return placed;
}

void ReleasePrivateFile(int16_t handle) {
  Replacement* r = handle >= 0 ? ReplacementOf(handle) : nullptr;
  if (!r) return;
  if (r->hidden.on) unlink(r->hidden.path);
  Forget(*r);
}

void RemoveUncommittedFiles() {
  if (workName.on) unlink(workName.path);
  for (Replacement& r : replacements)
    if (r.hidden.on) unlink(r.hidden.path);
}
