#include "frame_files.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The hidden name of the frame under way, where the signal handler can reach it.
char armedPath[256];
volatile sig_atomic_t armed = 0;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void EndBySignal(int sig) {
  if (armed) unlink(armedPath);
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the signal ends the process
}

// What a hidden name says of the run that made it, so that a later run can tell that its
// owner is gone (killed before it could remove it): the machine (host name and pid
// namespace), the boot, and the process (id and start time).
struct Owner {
  uint32_t machine = 0;
  uint32_t boot = 0;
  unsigned long long pid = 0;
  unsigned long long start = 0;
};

uint32_t Fnv(const char* text, uint32_t h = 2166136261u) {
  for (; *text; ++text) h = (h ^ static_cast<uint8_t>(*text)) * 16777619u;
  return h;
}

// The small host file's text, or "".
std::string HostText(const char* path) {
  char text[1024];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

// Clock ticks since boot at which the process started (field 22 of /proc/<pid>/stat), 0
// where the host does not say.
unsigned long long StartOf(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const std::string text = HostText(path);
  size_t at = text.rfind(')');  // the command name may hold anything but ends there
  if (at == std::string::npos) return 0;
  for (int field = 2; field < 22; ++field) {
    at = text.find(' ', at + 1);
    if (at == std::string::npos) return 0;
  }
  return std::strtoull(text.c_str() + at + 1, nullptr, 10);
}

Owner Me() {
  Owner me;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  char ns[128] = "";
  ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  ns[n > 0 ? n : 0] = 0;
  me.machine = Fnv(ns, Fnv(host));
  me.boot = Fnv(HostText("/proc/sys/kernel/random/boot_id").c_str());
  me.pid = static_cast<unsigned long long>(getpid());
  me.start = StartOf(getpid());
  return me;
}

// The owner of a hidden name of ours (".<stem>.~" then machine, boot, pid, start and a
// random part in hexadecimal, separated by '-'); false for any other name.
bool OwnerOf(const char* name, Owner& owner) {
  const char* tag = std::strrchr(name, '.');
  if (name[0] != '.' || !tag || tag == name || tag[1] != '~') return false;
  unsigned long long fields[5];
  const char* p = tag + 2;
  for (int i = 0; i < 5; ++i) {
    char* end = nullptr;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    fields[i] = std::strtoull(p, &end, 16);
    if (*end != (i < 4 ? '-' : 0)) return false;
    p = end + 1;
  }
  owner.machine = static_cast<uint32_t>(fields[0]);
  owner.boot = static_cast<uint32_t>(fields[1]);
  owner.pid = fields[2];
  owner.start = fields[3];
  return true;
}

// Only a file of this machine and pid namespace is judged: its run is gone when the
// machine has booted since, no process has its id, or the one that has started later.
bool OwnerIsGone(const Owner& owner, const Owner& me) {
  if (owner.machine != me.machine) return false;
  if (owner.boot != me.boot) return true;
  if (owner.pid == me.pid || owner.pid == 0 || owner.pid > static_cast<unsigned long long>(INT_MAX)) return false;
  if (kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return true;
  const unsigned long long start = StartOf(static_cast<long>(owner.pid));
  return start != 0 && owner.start != 0 && start != owner.start;
}

// Removes the current directory's hidden files of killed runs (regular files of this user).
void SweepDeadRuns(const Owner& me) {
  DIR* listing = opendir(".");
  if (!listing) return;
  const int at = dirfd(listing);
  while (dirent* e = readdir(listing)) {
    Owner owner;
    if (!OwnerOf(e->d_name, owner) || !OwnerIsGone(owner, me)) continue;
    struct stat st;
    if (fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
      unlinkat(at, e->d_name, 0);
  }
  closedir(listing);
}

// A hidden name in the current directory no other run is likely to pick; the first one a
// process makes also sweeps the directory.
void HiddenName(const char* stem, char* out, size_t size) {
  static Owner me;
  static bool swept = false;
  if (!swept || me.pid != static_cast<unsigned long long>(getpid())) {
    me = Me();
    SweepDeadRuns(me);
    swept = true;
  }
  static uint64_t counter = 0;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
               (++counter * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(&counter);
  x ^= x >> 31;  // splitmix64's finaliser spreads every input bit over the digits
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::snprintf(out, size, ".%.24s.~%x-%x-%llx-%llx-%012llx", stem, me.machine, me.boot, me.pid, me.start,
                static_cast<unsigned long long>(x & 0xFFFFFFFFFFFFull));
}

void Arm(const char* path) {
  armed = 0;
  const size_t n = strnlen(path, sizeof armedPath - 1);
  std::memcpy(armedPath, path, n);
  armedPath[n] = 0;
  armed = 1;
}

void Disarm() { armed = 0; }

// A new file for the frame: anonymous, else under a unique hidden name (armed before it
// exists, so an interrupt removes it). Descriptor, or -1.
int CreateFrame(FrameFile& frame) {
#ifdef O_TMPFILE
  int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    frame.anonymous = true;
    return fd;
  }
#endif
  for (int attempt = 0; attempt < 64; ++attempt) {
    HiddenName(frame.name, frame.hidden, sizeof frame.hidden);
    Arm(frame.hidden);
    int made = open(frame.hidden, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made >= 0) return made;
    Disarm();
    frame.hidden[0] = 0;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the finished file its name: an anonymous one is linked in (under a hidden name
// first when it replaces a file), a hidden one renamed.
bool PutInPlace(FrameFile& frame) {
  if (frame.anonymous) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", frame.fd);
    if (!frame.replaces) {
      if (linkat(AT_FDCWD, proc, AT_FDCWD, frame.name, AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != EEXIST) return false;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
      HiddenName(frame.name, frame.hidden, sizeof frame.hidden);
      Arm(frame.hidden);
      if (linkat(AT_FDCWD, proc, AT_FDCWD, frame.hidden, AT_SYMLINK_FOLLOW) == 0) break;
      Disarm();
      frame.hidden[0] = 0;
      if (errno != EEXIST) return false;
    }
    if (!frame.hidden[0]) return false;
  }
  return rename(frame.hidden, frame.name) == 0;
}

void Close(FrameFile& frame) {
  if (frame.file) {
    std::fclose(frame.file);
  } else if (frame.fd >= 0) {
    close(frame.fd);
  }
  frame.file = nullptr;
  frame.fd = -1;
}

}  // namespace

void PrepareFrameFiles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);  // takes the lowest free number: this one
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction ending = {};
  ending.sa_handler = EndBySignal;
  sigemptyset(&ending.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&ending.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &ending, nullptr);
  }
}

FrameStart BeginFrameFile(const char* name, FrameFile& frame) {
  frame = FrameFile();
  std::snprintf(frame.name, sizeof frame.name, "%s", name);
  struct stat st;
  mode_t mode = 0;
  if (lstat(name, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return FrameRefused;  // never written through a link or into a FIFO
    frame.replaces = true;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return FrameNotCreated;
  }
  frame.fd = CreateFrame(frame);
  if (frame.fd < 0) return FrameNotCreated;
  if (frame.replaces) fchmod(frame.fd, mode);
  frame.file = fdopen(frame.fd, "wb");
  if (!frame.file) {
    AbandonFrameFile(frame);
    return FrameNotCreated;
  }
  return FrameStarted;
}

bool CommitFrameFile(FrameFile& frame) {
  bool placed = frame.file && std::fflush(frame.file) == 0 && !std::ferror(frame.file);
  // A file that replaces another is on the disk before it takes the name.
  if (placed && frame.replaces) placed = fdatasync(frame.fd) == 0;
  if (placed) placed = PutInPlace(frame);
  if (!placed && frame.hidden[0]) unlink(frame.hidden);
  Disarm();
  frame.hidden[0] = 0;
  Close(frame);
  return placed;
}

void AbandonFrameFile(FrameFile& frame) {
  if (frame.hidden[0]) unlink(frame.hidden);
  Disarm();
  frame.hidden[0] = 0;
  Close(frame);
}
