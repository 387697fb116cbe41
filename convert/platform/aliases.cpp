// DOS aliases of long host names. See aliases.h for the rules.
#include "platform/aliases.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kForbidden[] = "\"*+,/:;<=>?[\\]|";
const size_t kBaseLength = 6;
const size_t kExtensionLength = 3;
const size_t kNameLength = 8;  // base, '~' and the number
// Numbers of up to 7 digits still leave room for the '~'.
const unsigned kLastNumber = 9999999;

char Capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Capitals(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Capital(c);
  return out;
}

// Bytes from p (before end) that make one well-formed UTF-8 character, 1 for any other byte.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (*p >= 0xC2 && *p <= 0xDF) {
    n = 2;
  } else if (*p >= 0xE0 && *p <= 0xEF) {
    n = 3;
    if (*p == 0xE0) low = 0xA0;   // no overlong forms
    if (*p == 0xED) high = 0x9F;  // no surrogates
  } else if (*p >= 0xF0 && *p <= 0xF4) {
    n = 4;
    if (*p == 0xF0) low = 0x90;
    if (*p == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (end - p < static_cast<ptrdiff_t>(n)) return 1;
  if (p[1] < low || p[1] > high) return 1;
  for (size_t k = 2; k < n; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return 1;
  return n;
}

// The characters DOS would hold for the bytes [from, to): blanks and dots dropped,
// capitals, '_' for whatever DOS does not allow; at most limit of them.
std::string DosCharacters(const char* from, const char* to, size_t limit) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(from);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(to);
  while (p < end && out.size() < limit) {
    unsigned char c = *p;
    if (c == ' ' || c == '.') {
      ++p;
    } else if (c >= 33 && c <= 126) {
      out += strchr(kForbidden, c) ? '_' : Capital(static_cast<char>(c));
      ++p;
    } else if (c >= 128) {
      out += '_';
      p += Utf8Length(p, end);
    } else {
      out += '_';  // control bytes
      ++p;
    }
  }
  return out;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& dir) {
  size_t cut = dir.find_last_of('/');
  if (cut == 0 || cut == std::string::npos) return "/";
  return dir.substr(0, cut);
}

bool ReadNames(const std::string& hostDirectory, std::vector<std::string>& names) {
  DIR* d = opendir(hostDirectory.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The alias's base and extension before numbering ("HOLIDA", "TIF"; no extension: empty).
struct AliasStem {
  std::string base;
  std::string extension;
};

AliasStem AliasStemOf(const char* hostName) {
  const char* end = hostName + strlen(hostName);
  const char* dot = strrchr(hostName, '.');
  AliasStem stem;
  stem.base = DosCharacters(hostName, dot ? dot : end, kBaseLength);
  if (dot) stem.extension = DosCharacters(dot + 1, end, kExtensionLength);
  return stem;
}

// base~number[.extension], the base cut so that the name part keeps to 8 characters.
std::string AliasOf(const AliasStem& stem, unsigned number) {
  std::string digits = std::to_string(number);
  size_t room = digits.size() < kNameLength ? kNameLength - 1 - digits.size() : 0;
  std::string name = stem.base.substr(0, std::min(room, kBaseLength)) + "~" + digits;
  if (!stem.extension.empty()) name += "." + stem.extension;
  return name;
}

// The new files named on the command line: the host directory, the name the program sees
// (in capitals) and the host name as typed.
struct TypedName {
  std::string directory;
  std::string seen;
  std::string host;
};
std::vector<TypedName> typedNames;

// The name the program is to see for a new file typed as host in hostDirectory: as typed
// when DOS could hold it, else an alias no entry of the directory shows.
std::string SeeNewName(const std::string& hostDirectory, const std::string& host) {
  if (IsDosHoldableName(host.c_str())) return host;
  std::set<std::string> taken;
  std::vector<SeenEntry> entries;
  if (SeeDirectory(hostDirectory, entries))
    for (const SeenEntry& e : entries) taken.insert(e.seen);
  for (const TypedName& t : typedNames)
    if (t.directory == hostDirectory) taken.insert(t.seen);
  AliasStem stem = AliasStemOf(host.c_str());
  std::string alias;
  unsigned number = 0;
  do {
    alias = AliasOf(stem, ++number);
  } while (taken.count(alias) && number < kLastNumber);
  return alias;
}

}  // namespace

std::string TypedNewName(const std::string& hostDirectory, const std::string& component) {
  const std::string wanted = Capitals(component);
  for (const TypedName& t : typedNames)
    if (t.directory == hostDirectory && t.seen == wanted) return t.host;
  return "";
}

bool IsDosHoldableName(const char* n) {
  if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0) return true;
  size_t base = 0;
  int ext = -1;  // characters after the dot, -1 while there is none
  for (const char* c = n; *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 33 || u > 126 || strchr(kForbidden, u)) return false;
    if (*c == '.') {
      if (ext >= 0) return false;
      ext = 0;
      continue;
    }
    if (ext >= 0) {
      if (++ext > static_cast<int>(kExtensionLength)) return false;
    } else if (++base > kNameLength) {
      return false;
    }
  }
  return base > 0 && ext != 0;
}

bool IsHiddenName(const char* n) { return n[0] == '.' && strcmp(n, ".") != 0 && strcmp(n, "..") != 0; }

std::vector<SeenEntry> SeeNames(const std::vector<std::string>& hostNames) {
  std::vector<SeenEntry> seen;
  std::vector<size_t> holdable, aliased;
  for (const std::string& n : hostNames) {
    if (IsHiddenName(n.c_str())) continue;
    (IsDosHoldableName(n.c_str()) ? holdable : aliased).push_back(seen.size());
    SeenEntry e;
    e.host = n;
    seen.push_back(e);
  }
  auto byHostName = [&](size_t a, size_t b) { return seen[a].host < seen[b].host; };
  // Of names that differ only in case the first in byte order (the one a name in capitals
  // finds) is seen as it is; the others need an alias to be told apart.
  std::sort(holdable.begin(), holdable.end(), byHostName);
  std::set<std::string> taken;  // every name shown so far
  for (size_t i : holdable) {
    std::string capitals = Capitals(seen[i].host);
    if (taken.insert(capitals).second)
      seen[i].seen = capitals;
    else
      aliased.push_back(i);
  }
  std::sort(aliased.begin(), aliased.end(), byHostName);
  std::map<std::string, unsigned> lastNumber;  // by base and extension
  for (size_t i : aliased) {
    AliasStem stem = AliasStemOf(seen[i].host.c_str());
    unsigned& number = lastNumber[stem.base + "." + stem.extension];
    std::string alias;
    do {
      alias = AliasOf(stem, ++number);
    } while (taken.count(alias) && number < kLastNumber);
    taken.insert(alias);
    seen[i].seen = alias;
  }
  return seen;
}

bool SeeDirectory(const std::string& hostDirectory, std::vector<SeenEntry>& entries) {
  std::vector<std::string> names;
  if (!ReadNames(hostDirectory, names)) return false;
  entries = SeeNames(names);
  return true;
}

std::string FindHostEntry(const std::string& hostDirectory, const std::string& component) {
  if (component.empty()) return "";
  struct stat st;
  if (lstat(Join(hostDirectory, component).c_str(), &st) == 0) return component;
  std::vector<std::string> names;
  if (!ReadNames(hostDirectory, names)) return "";
  std::string best;
  for (const std::string& n : names)
    if (strcasecmp(n.c_str(), component.c_str()) == 0 && (best.empty() || n < best)) best = n;
  if (!best.empty() || component.find('~') == std::string::npos) return best;
  const std::string wanted = Capitals(component);
  for (const SeenEntry& e : SeeNames(names))
    if (e.seen == wanted) return e.host;
  return "";
}

std::string DosPathOfHost(const std::string& hostPath) {
  std::string dos;
  std::string dir = "/";
  size_t at = 0;
  while (at < hostPath.size()) {
    size_t next = hostPath.find('/', at);
    if (next == std::string::npos) next = hostPath.size();
    std::string part = hostPath.substr(at, next - at);
    at = next + 1;
    if (part.empty()) continue;
    std::string shown = Capitals(part);
    std::vector<SeenEntry> entries;
    if (!IsHiddenName(part.c_str()) && SeeDirectory(dir, entries)) {
      for (const SeenEntry& e : entries)
        if (e.host == part) shown = e.seen;
    }
    dos += "\\" + shown;
    dir = Join(dir, part);
  }
  return dos.empty() ? "\\" : dos;
}

bool SeeTypedPath(const char* typed, char* out, size_t size) {
  std::string seen;
  bool walking = true;  // until a part names nothing
  const char* p = typed;
  if (p[0] && p[1] == ':') {
    seen.assign(p, 2);
    walking = Capital(p[0]) == 'C';  // no other drive: nothing there to see
    p += 2;
  }
  std::string dir;
  if (IsSeparator(*p)) {
    dir = "/";
  } else {
    char cwd[4096];
    dir = getcwd(cwd, sizeof cwd) ? cwd : "/";
  }
  std::string part;
  for (const char* q = p;; ++q) {
    if (*q && !IsSeparator(*q)) {
      part += *q;
      continue;
    }
    if (walking && !part.empty() && part != ".") {
      if (part == "..") {
        dir = ParentOf(dir);
      } else {
        std::string entry = IsDirectory(dir) ? FindHostEntry(dir, part) : "";
        std::vector<SeenEntry> entries;
        if (entry.empty()) {
          walking = false;
          // A new file: created under the name as typed, seen as DOS would hold it.
          // (A name longer than a host directory holds stays as typed: it is refused.)
          if (!*q && IsDirectory(dir) && part.size() <= 255) {
            const std::string host = part;
            part = SeeNewName(dir, host);
            typedNames.push_back(TypedName{dir, Capitals(part), host});
          }
        } else if (!IsHiddenName(entry.c_str()) && SeeDirectory(dir, entries)) {
          // A name seen as it is stays as typed; one seen by an alias becomes the alias.
          for (const SeenEntry& e : entries)
            if (e.host == entry && e.seen != Capitals(entry)) part = e.seen;
        }
        dir = Join(dir, entry);
      }
    }
    seen += part;
    part.clear();
    if (!*q) break;
    seen += *q;
  }
  if (seen.size() >= size) return false;
  memcpy(out, seen.c_str(), seen.size() + 1);
  return true;
}
