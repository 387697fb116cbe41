// The files a run owns: work files no other process or file can share, and an output
// file that takes its name only once the run has succeeded. Any number of runs may go on
// at once in one directory. See files.h.
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/private_files.h"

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

// What a hidden name says of the run that made it: the machine (its host name and pid
// namespace), the boot, and the process (its id and start time), so that a later run can
// tell that the owner is gone: a hidden file of a killed run is never committed.
struct Owner {
  uint32_t machine = 0;
  uint32_t boot = 0;
  uint64_t pid = 0;
  uint64_t start = 0;
};

uint32_t Fnv(const char* text, uint32_t h = 2166136261u) {
  for (; *text; ++text) h = (h ^ static_cast<uint8_t>(*text)) * 16777619u;
  return h;
}

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat),
// 0 where the host does not say.
uint64_t StartOf(long pid) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* p = strrchr(text, ')');  // the command name may hold anything but ends there
  if (!p) return 0;
  for (int field = 2; field < 22 && p; ++field) p = strchr(p + 1, ' ');
  return p ? strtoull(p + 1, nullptr, 10) : 0;
}

// The text of a small host file, or "" where there is none.
std::string HostText(const char* path) {
  char text[256];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

const Owner& Me() {
  static Owner me;
  static bool known = false;
  if (!known || me.pid != static_cast<uint64_t>(getpid())) {  // a forked child is another owner
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    char ns[128] = "";
    ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    ns[n > 0 ? n : 0] = 0;
    me.machine = Fnv(ns, Fnv(host));
    me.boot = Fnv(HostText("/proc/sys/kernel/random/boot_id").c_str());
    me.pid = static_cast<uint64_t>(getpid());
    me.start = StartOf(getpid());
    known = true;
  }
  return me;
}

// The owner a hidden name of ours gives, or false for any other name: ".<stem>.~" then
// machine, boot, pid, start and a random part in hexadecimal, separated by '-'.
bool OwnerOf(const char* name, Owner& owner) {
  const char* tag = strrchr(name, '.');
  if (name[0] != '.' || !tag || tag == name || tag[1] != '~') return false;
  unsigned long long fields[5];
  const char* p = tag + 2;
  for (int i = 0; i < 5; ++i) {
    char* end = nullptr;
    if (!isxdigit(static_cast<unsigned char>(*p))) return false;
    fields[i] = strtoull(p, &end, 16);
    if (*end != (i < 4 ? '-' : 0)) return false;
    p = end + 1;
  }
  owner.machine = static_cast<uint32_t>(fields[0]);
  owner.boot = static_cast<uint32_t>(fields[1]);
  owner.pid = fields[2];
  owner.start = fields[3];
  return true;
}

// Only a file made on this machine (and pid namespace) is judged: the process that made
// it is gone when the machine has booted since, no process has its id, or the process of
// that id started at another time.
bool OwnerIsGone(const Owner& owner) {
  const Owner& me = Me();
  if (owner.machine != me.machine) return false;
  if (owner.boot != me.boot) return true;
  if (owner.pid == me.pid || owner.pid == 0 || owner.pid > static_cast<uint64_t>(INT_MAX)) return false;
  if (kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return true;
  const uint64_t start = StartOf(static_cast<long>(owner.pid));
  return start != 0 && owner.start != 0 && start != owner.start;
}

// Removes the hidden files of ours in dir whose runs died (killed before they could
// remove them): regular files of this user only. Once per directory and process.
void SweepDeadRuns(const std::string& dir) {
  static std::string swept[8];
  static int next = 0;
  for (const std::string& d : swept)
    if (d == dir) return;
  swept[next] = dir;
  next = (next + 1) % 8;
  DIR* listing = opendir(dir.c_str());
  if (!listing) return;
  const int at = dirfd(listing);
  while (dirent* e = readdir(listing)) {
    Owner owner;
    if (!OwnerOf(e->d_name, owner) || !OwnerIsGone(owner)) continue;
    struct stat st;
    if (fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlinkat(at, e->d_name, 0);
  }
  closedir(listing);
}

// A hidden name in dir that no run of this or another process is likely to pick:
// ".<stem>.~" and the owner (see OwnerOf), then 12 hex digits from a counter, the clock and
// an address.
std::string HiddenName(const std::string& dir, const std::string& stem) {
  SweepDeadRuns(dir);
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
  const Owner& me = Me();
  char name[128];
  snprintf(name, sizeof name, ".%.24s.~%x-%x-%llx-%llx-%012llx", stem.c_str(), me.machine, me.boot,
           static_cast<unsigned long long>(me.pid), static_cast<unsigned long long>(me.start),
           static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFull));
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
  int targetFd = -1;           // written aside: the existing file the picture is copied into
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
  if (r.targetFd >= 0) close(r.targetFd);
  r.targetFd = -1;
  r.handle = -1;
  r.anonymous = false;
  r.target.clear();
}

// Where a write through path lands: symlinks followed to their end, also to a file that
// does not exist yet (which writing through the link creates). False for a loop, a chain
// too long, or a missing directory.
bool FollowLinks(const std::string& path, std::string& target) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char link[kHostPathSize];
      ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
      if (n <= 0) return false;
      link[n] = 0;
      at = link[0] == '/' ? std::string(link) : Join(DirectoryOf(at), link);
      continue;
    }
    char real[PATH_MAX];
    if (!realpath(DirectoryOf(at).c_str(), real)) return false;
    const std::string base = BaseOf(at);
    if (base.empty() || base == "." || base == "..") return false;
    target = Join(real, base);
    return true;
  }
  return false;
}

// rename refuses to replace a file in a sticky directory (/tmp) that neither this user
// nor the directory's owner owns; root may.
bool RenameRefused(const std::string& dir, const struct stat& file) {
  struct stat d;
  const uid_t me = geteuid();
  return me != 0 && stat(dir.c_str(), &d) == 0 && (d.st_mode & S_ISVTX) && file.st_uid != me && d.st_uid != me;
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

// pwrite of [from, to) of the aside file into the target; false when it came up short.
bool CopyRange(int source, int target, int64_t from, int64_t to) {
  static uint8_t buffer[256 * 1024];
  while (from < to) {
    const size_t want = static_cast<size_t>(to - from < static_cast<int64_t>(sizeof buffer) ? to - from
                                                                                            : sizeof buffer);
    ssize_t got = pread(source, buffer, want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = pwrite(target, buffer + done, static_cast<size_t>(got - done), from + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    from += got;
  }
  return true;
}

// Gives the file its old length again, when what was written beyond it must go.
void CutBack(int fd, off_t length) {
  while (ftruncate(fd, length) != 0 && errno == EINTR) {
  }
}

// Copies the picture written aside into the existing file, which keeps its inode, links,
// owner and mode. The space comes first: the part beyond the old length is written before
// any old byte is, and a full disk or file-size limit there leaves the old bytes as they
// were. The ending signals wait until the copy is done: past this point the run has
// succeeded.
bool CopyIntoPlace(int source, int target) {
  struct stat from, to;
  if (fstat(source, &from) != 0 || fstat(target, &to) != 0) return false;
  const int64_t length = from.st_size, old = to.st_size;
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &before);
  bool placed = length == 0 || fallocate(target, FALLOC_FL_KEEP_SIZE, 0, length) == 0 || errno == EOPNOTSUPP ||
                errno == ENOSYS;
  if (placed && length > old && !CopyRange(source, target, old, length)) {
    placed = false;
    CutBack(target, old);
  }
  if (placed) placed = CopyRange(source, target, 0, length < old ? length : old);
  if (placed && length < old) placed = ftruncate(target, length) == 0;
  if (placed) placed = fdatasync(target) == 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return placed;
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
  std::string target;
  if (!HostPathOf(name, true, host, sizeof host) || !FollowLinks(host, target)) return -1;
  bool existed = false, aside = false;
  mode_t mode = 0;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return -1;
    if (!S_ISREG(st.st_mode)) return FileCreate(name);  // a device takes the bytes as they come
    if (access(target.c_str(), W_OK) != 0) return -1;   // a file the user may not write stays so
    existed = true;
    mode = st.st_mode & 0777;
    // Another name of the file must see the new picture; rename would take it away.
    aside = st.st_nlink > 1 || RenameRefused(DirectoryOf(target), st);
  }
  Replacement* r = ReplacementOf(-1);
  if (!r) return -1;
  const std::string dir = DirectoryOf(target);
  int fd = -1;
  bool anonymous = false;
  std::string made;
  if (!aside) {
#ifdef O_TMPFILE
    fd = CreateAnonymous(dir, 0666, true);
    anonymous = fd >= 0;
#endif
    if (fd < 0) fd = CreateHidden(dir, BaseOf(target), 0666, r->hidden, made);
    if (fd < 0 && !existed) return -1;
  }
  if (fd < 0) {
    // Written aside into a work file and copied into the existing file on commit: the
    // file is opened now, untouched, so that nothing is lost when that cannot be done.
    int into = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    if (into < 0 || fstat(into, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev) {
      if (into >= 0) close(into);
      return -1;
    }
    int16_t handle = FileCreateTemporary();
    if (handle < 0) {
      close(into);
      return -1;
    }
    r->handle = handle;
    r->targetExisted = true;
    r->target = target;
    r->targetFd = into;
    return handle;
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
  bool placed = FinishWrites(handle);
  const int fd = HostDescriptor(handle);
  // A file that replaces another is on the disk before it takes the name: after a crash
  // the name shows the old picture or the new one, never an empty file.
  if (placed && r->targetExisted && r->targetFd < 0) placed = fdatasync(fd) == 0;
  if (!placed) {
    if (r->hidden.on) unlink(r->hidden.path);
  } else if (r->targetFd >= 0) {
    placed = CopyIntoPlace(fd, r->targetFd);
    HostFileChanged(r->targetFd);  // also when the copy stopped halfway and was cut back
  } else if (r->anonymous) {
    placed = LinkIn(*r, fd);
  } else {
    placed = r->hidden.on && rename(r->hidden.path, r->target.c_str()) == 0;
    if (!placed && r->hidden.on) unlink(r->hidden.path);
  }
  Forget(*r);
  return placed;
}

// An output file never committed is dropped with its handle.
void FileClose(int16_t handle) {
  Replacement* r = handle >= 0 ? ReplacementOf(handle) : nullptr;
  if (r) {
    if (r->hidden.on) unlink(r->hidden.path);
    Forget(*r);
  }
  CloseHostDescriptor(handle);
}

void RemoveUncommittedFiles() {
  if (workName.on) unlink(workName.path);
  for (Replacement& r : replacements)
    if (r.hidden.on) unlink(r.hidden.path);
}
