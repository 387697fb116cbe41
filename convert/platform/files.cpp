// DOS names over a POSIX file system. See files.h for the naming rules.
#include "platform/files.h"
#include "platform/file_handles.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/aliases.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  // The root already ends in a slash, so a plain join would give "//name".
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string HostCurrentDirectory() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "/";
  return buf;
}

// Works on the text alone. The root is its own parent, so a run of ".." stops at "/"; "/a" has its
// cut at 0 and also gives "/".
std::string ParentOf(const std::string& dir) {
  size_t cut = dir.find_last_of('/');
  if (cut == 0 || cut == std::string::npos) return "/";
  return dir.substr(0, cut);
}

// Walks the name part by part, matching each against the host directory reached so far, and sets
// result only on success. With the current directory /work, "C:..\A.TXT" gives the parts ".." and
// "A.TXT": dir goes from /work to /, then to the entry found there for A.TXT. An empty name yields
// the current directory itself.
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
  // The loop also visits the terminating zero, so the last part is stored too. Empty parts are
  // dropped, which makes doubled and trailing separators harmless.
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
    // Checked before each lookup, so a file in the middle of a name fails. The final path is not
    // checked, which is why callers test IsDirectory themselves.
    if (!IsDirectory(dir)) return false;
    std::string entry = FindHostEntry(dir, c);
    if (entry.empty()) {
      // Only the last part may be missing, and only when creating; directories are never made on
      // the way.
      if (!(last && forCreate)) return false;
      // A new file named on the command line takes the name as typed; any other only
      // ever gets a name a DOS directory could hold.
      entry = TypedNewName(dir, c);
      if (entry.empty() && !IsDosHoldableName(c.c_str())) return false;
      if (entry.empty()) entry = c;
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
// One listing serves the whole program: a new FindFirst discards what an earlier search had left.
Listing listing;

bool NextListed(FindData& found) {
  if (listing.next >= listing.entries.size()) return false;
  found = listing.entries[listing.next++];
  return true;
}

}  // namespace

bool HostPathOf(const char* name, bool forCreate, char* out, int32_t size) {
  std::string path;
  // The terminating zero needs room too: a path of 11 characters is refused at size 11 and fits at
  // 12.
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
  // Non-blocking mode was only for the open; later transfers through the handle expect to wait for
  // their data.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Any mode but kOpenReadWrite opens read-only. Directories are refused first because the host
// would open one for reading.
int16_t FileOpen(const char* name, int16_t mode) {
  std::string path;
  if (!Resolve(name, false, path) || IsDirectory(path)) return -1;
  int flags = (mode == kOpenReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  return AdoptHostDescriptor(OpenHostFile(path, flags), false, false);
}

int16_t FileCreate(const char* name) {
  std::string path;
  if (!Resolve(name, true, path) || IsDirectory(path)) return -1;
  // An existing file is emptied here. Both flags are false because others can open the file by
  // name, so it must be neither mapped nor have its writes held back.
  return AdoptHostDescriptor(OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), false, false);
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
  // Counts the two characters of "C:" and the zero: a directory of 5 characters needs size 8.
  if (static_cast<int>(strlen(dir)) + 2 >= size) return false;
  out[0] = 'C';
  out[1] = ':';
  strcpy(out + 2, dir);
  return true;
}

bool ChangeDirectory(const char* path) {
  std::string host;
  if (!Resolve(path, false, host) || !IsDirectory(host)) return false;
  // This moves the whole process, so relative names in Resolve and the "." in FindFirst follow it.
  return chdir(host.c_str()) == 0;
}

// Takes a sorted snapshot that FindNext then steps through, so files created or deleted meanwhile
// don't disturb the search. Any pattern but "*.*" finds nothing, yet still clears the previous
// listing.
bool FindFirst(const char* pattern, uint8_t attributes, FindData& found) {
  listing = Listing();
  if (strcmp(pattern, "*.*") != 0) return false;
  std::vector<SeenEntry> seen;
  if (!SeeDirectory(".", seen)) return false;
  for (const SeenEntry& e : seen) {
    bool dir = IsDirectory(e.host);
    // The attribute only adds directories; files are listed whatever it says.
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

// Compares device and inode, so different spellings and links to one file count as the same. A
// name that doesn't exist yet matches nothing.
bool SameFile(const char* a, const char* b) {
  std::string pa, pb;
  if (!Resolve(a, false, pa) || !Resolve(b, false, pb)) return false;
  struct stat sa, sb;
  return stat(pa.c_str(), &sa) == 0 && stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
