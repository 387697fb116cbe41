// The cached file handles against the plain ones: random sequences of opens, creates,
// reads, writes, seeks, pieces, commits and closes give the same result from every call
// and leave the same files, byte for byte, also where a file size limit or a full disk
// stops the writes. Built only with the fast versions.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "scratch.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char* const kNames[] = {"A.BIN", "B.BIN", "C.BIN", "D.BIN"};  // C.BIN is a hard link of B.BIN

Bytes Pattern(size_t n, uint32_t seed) {
  std::minstd_rand next(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(next() >> 8);
  return b;
}

int64_t FileSizeOnHost(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? st.st_size : 0;
}

uint64_t Fnv64(const uint8_t* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

enum Kind { kOpened, kCreated, kWorkFile, kOutput };

struct Slot {
  int16_t handle = -1;
  Kind kind = kOpened;
  int32_t row = 1000;  // the row length of its last backward rows
};

// What one run of a script gave: a line per call, then a line per file left behind.
typedef std::vector<std::string> Outcome;

// A count of bytes: none, a few, a row, about a read cache, or more than the writes held back.
int32_t CountOf(std::minstd_rand& rng) {
  switch (rng() % 8) {
    case 0:
      return static_cast<int32_t>(rng() % 3);
    case 1:
    case 2:
      return 1 + static_cast<int32_t>(rng() % 16);
    case 3:
    case 4:
      return 100 + static_cast<int32_t>(rng() % 9000);
    case 5:
      return 65536 + static_cast<int32_t>(rng() % 3) - 1;
    case 6:
      return 120000 + static_cast<int32_t>(rng() % 20000);
    default:
      return 200000 + static_cast<int32_t>(rng() % 200000);
  }
}

// Runs the script of seed in the current directory through the handle version in use.
Outcome RunScript(unsigned seed, int steps, const Bytes& data) {
  std::minstd_rand rng(seed);
  Outcome out;
  auto log = [&out](const std::string& call, int64_t result, const uint8_t* bytes = nullptr, size_t n = 0) {
    std::string line = call + " -> " + std::to_string(result);
    if (bytes) line += " #" + std::to_string(Fnv64(bytes, n));
    out.push_back(line);
  };
  WriteBytes("A.BIN", Bytes(data.begin() + 7, data.begin() + 7 + rng() % 400000));
  WriteBytes("B.BIN", Bytes(data.begin() + 3, data.begin() + 3 + rng() % 5000));
  if (link("B.BIN", "C.BIN") != 0) ADD_FAILURE() << "no hard link";
  Slot slots[4];
  Bytes buffer(data.size());
  for (int step = 0; step < steps; ++step) {
    Slot& s = slots[rng() % 4];
    const std::string on = "step " + std::to_string(step) + " h" + std::to_string(s.handle) + " ";
    if (s.handle < 0) {
      const char* name = kNames[rng() % 4];
      const int how = static_cast<int>(rng() % 5);
      if (how == 0) {
        s.handle = FileCreate(name);
        s.kind = kCreated;
      } else if (how <= 2) {
        s.handle = FileOpen(name, how == 1 ? kOpenReadOnly : kOpenReadWrite);
        s.kind = kOpened;
      } else if (how == 3) {
        s.handle = FileCreateTemporary();
        s.kind = kWorkFile;
      } else {
        s.handle = FileCreateReplacement(name);
        s.kind = kOutput;
      }
      log(on + "open " + std::to_string(how) + " " + name, s.handle);
      continue;
    }
    const int64_t length = FileLength(s.handle);
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2: {
        const int32_t n = CountOf(rng);
        log(on + "write " + std::to_string(n), FileWrite(s.handle, data.data() + rng() % (data.size() - n), n));
        break;
      }
      case 3: {
        // Rows written from the last to the first, each after a seek, as a turned picture is.
        s.row = 200 + static_cast<int32_t>(rng() % 9000);
        const int32_t rows = 2 + static_cast<int32_t>(rng() % 80);
        const int32_t base = static_cast<int32_t>(rng() % (length + 20000));
        for (int32_t r = rows - 1; r >= 0; --r) {
          log(on + "seek row " + std::to_string(r), FileSeek(s.handle, base + r * s.row, kSeekSet));
          log(on + "write row", FileWrite(s.handle, data.data() + r * 97, s.row));
        }
        break;
      }
      case 4:
      case 5:
      case 6: {
        const int32_t n = rng() % 20 == 0 ? -1 : CountOf(rng);
        const int32_t got = FileRead(s.handle, buffer.data(), n);
        log(on + "read " + std::to_string(n), got, buffer.data(), got > 0 ? got : 0);
        break;
      }
      case 7:
      case 8: {
        const int16_t origin = static_cast<int16_t>(rng() % 3);
        int64_t offset = static_cast<int64_t>(rng() % (length + 30000)) - 10000;
        if (origin == kSeekCurrent) offset -= FileTell(s.handle);
        if (origin == kSeekEnd) offset -= length;
        int16_t from = origin;
        if (rng() % 16 == 0) {  // past what a position holds, either way: refused
          from = length > 0 ? kSeekEnd : kSeekSet;
          offset = length > 0 ? INT32_MAX : INT32_MIN;
        }
        log(on + "seek " + std::to_string(from) + " " + std::to_string(offset),
            FileSeek(s.handle, static_cast<int32_t>(offset), from));
        log(on + "tell", FileTell(s.handle));
        break;
      }
      case 9: {
        const int32_t count = static_cast<int32_t>(rng() % 300);
        const int32_t size = static_cast<int32_t>(rng() % 9);
        const int32_t strides[] = {size, s.row, -s.row, 0, 4099};
        const int32_t stride = strides[rng() % 5];
        const int32_t start = static_cast<int32_t>(rng() % (length + 5000));
        const int32_t got = FileReadPieces(s.handle, start, stride, count, size, buffer.data());
        log(on + "pieces " + std::to_string(start) + " " + std::to_string(stride) + " " + std::to_string(count) + " " +
                std::to_string(size),
            got, buffer.data(), got >= 0 ? static_cast<size_t>(count) * size : 0);
        log(on + "tell", FileTell(s.handle));
        break;
      }
      case 10:
        log(on + "length", length);
        break;
      default:
        if (s.kind == kOutput && rng() % 4 != 0) log(on + "commit", FileCommit(s.handle));
        FileClose(s.handle);
        s.handle = -1;
    }
  }
  for (Slot& s : slots)
    if (s.handle >= 0) FileClose(s.handle);
  for (const std::string& name : DirectoryEntries()) {
    Bytes bytes(static_cast<size_t>(FileSizeOnHost(name)));
    FILE* f = fopen(name.c_str(), "rb");
    if (!f || fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) ADD_FAILURE() << "cannot read " << name;
    if (f) fclose(f);
    log("file " + name, static_cast<int64_t>(bytes.size()), bytes.data(), bytes.size());
  }
  return out;
}

// The outcomes of the plain and the cached version: the first line where they part.
void ExpectSame(const Outcome& plain, const Outcome& cached) {
  for (size_t i = 0; i < plain.size() && i < cached.size(); ++i) {
    if (plain[i] != cached[i]) {
      ADD_FAILURE() << "plain:  " << plain[i] << "\ncached: " << cached[i];
      return;
    }
  }
  EXPECT_EQ(plain.size(), cached.size());
}

// Runs the script of seed in a directory of its own through each version; with a file
// size limit when limit > 0, on a tmpfs of disk KiB when disk > 0 (false when none can be
// mounted).
bool RunBoth(unsigned seed, int steps, int64_t limit, int disk, const Bytes& data) {
  Outcome outcome[2];
  for (int v = 0; v < 2; ++v) {
    const std::string dir = v == 0 ? "plain" : "cached";
    if (mkdir(dir.c_str(), 0700) != 0) ADD_FAILURE() << "mkdir " << dir;
    if (disk > 0) {
      const std::string options = "size=" + std::to_string(disk) + "k";
      if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    }
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
    UseFileHandleVersion(v == 0 ? &kPlainFileHandles : &kCachedFileHandles);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    if (limit > 0) {
      rlimit small = saved;
      small.rlim_cur = static_cast<rlim_t>(limit);
      setrlimit(RLIMIT_FSIZE, &small);
    }
    outcome[v] = RunScript(seed, steps, data);
    setrlimit(RLIMIT_FSIZE, &saved);
    UseFileHandleVersion(&kCachedFileHandles);
    if (chdir("..") != 0) ADD_FAILURE() << "chdir ..";
    if (disk > 0) umount(dir.c_str());
  }
  ExpectSame(outcome[0], outcome[1]);
  return true;
}

}  // namespace

TEST(FastFileHandles, RandomCallsGiveWhatThePlainHandlesGive) {
  const Bytes data = Pattern(1 << 20, 3);
  for (unsigned seed = 1; seed <= 48; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir dir;
    UseAnonymousFiles(seed % 3 != 0);  // also outputs under hidden names
    RunBoth(seed, 500, 0, 0, data);
    UseAnonymousFiles(true);
  }
}

TEST(FastFileHandles, AFileSizeLimitStopsTheSameWriteAtTheSameByte) {
  const Bytes data = Pattern(1 << 20, 4);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir dir;
    const int64_t limits[] = {4096, 300001, 700000, 1 << 20};
    RunBoth(100 + seed, 300, limits[seed % 4], 0, data);
  }
  signal(SIGXFSZ, previous);
}

TEST(FastFileHandles, AFullDiskStopsTheSameWriteAtTheSameByte) {
  const Bytes data = Pattern(1 << 20, 5);
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir dir;
    const int disks[] = {600, 1100, 2500};
    if (!RunBoth(200 + seed, 300, 0, disks[seed % 3], data))
      GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root and mount rights)";
  }
}
