// The PNG writer: the stream deflated in blocks by worker threads holds the same rows as
// the one deflated by the writer alone, for random pictures, block sizes and thread counts;
// libpng decodes every file to the raster and palette it was given; a read error or a full
// disk ends the writer with its message and with no thread left behind.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/resource.h>

#include <csignal>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/png_writer.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "platform/files.h"
#include "platform/process.h"
#include "recorder.h"
#include "scratch.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// PNG stores its integers high byte first: 00 00 01 2C reads as 300.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

struct Chunks {
  std::vector<std::string> types;
  Bytes idat;  // the IDAT bodies joined: the zlib stream
  bool crcsRight = true;
};

// Walks the file from byte 8, just past the signature, and leaves the signature itself unchecked.
// A chunk that runs past the end stops the walk, so a file cut short shows up as a last type other
// than IEND.
Chunks ChunksOf(const Bytes& file) {
  Chunks c;
  size_t i = 8;
  // The 12 bytes are a chunk's length, type and CRC fields, the least a chunk with an empty body
  // takes.
  while (i + 12 <= file.size()) {
    const uint32_t length = Be32(&file[i]);
    // The subtraction cannot wrap, because the loop condition guarantees 12 bytes after i; adding
    // length to i first would trust a number read from the file.
    if (length > file.size() - i - 12) break;
    const std::string type(reinterpret_cast<const char*>(&file[i + 4]), 4);
    c.types.push_back(type);
    // The CRC covers the four type bytes and the body but not the length field, hence length + 4
    // bytes starting at the type.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[i + 4], length + 4));
    c.crcsRight = c.crcsRight && crc == Be32(&file[i + 8 + length]);
    if (type == "IDAT") c.idat.insert(c.idat.end(), file.begin() + i + 8, file.begin() + i + 8 + length);
    i += 12 + length;
  }
  return c;
}

// The filtered rows a zlib stream holds; empty when it is no complete, checked stream.
Bytes Inflated(const Bytes& stream) {
  Bytes out(1 << 16);
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  size_t made = 0;
  // Input that runs out before the stream's end makes inflate return Z_BUF_ERROR, which ends the
  // loop instead of spinning.
  while (rc == Z_OK) {
    if (made == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + made;
    z.avail_out = static_cast<uInt>(out.size() - made);
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out reaches to the end of the buffer, so this is the total made so far, not the output
    // of this one call.
    made = out.size() - z.avail_out;
  }
  // Z_STREAM_END comes only after zlib has checked the Adler-32 sum of the rows. Input left over
  // means bytes after the stream, which also counts as a failure.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return {};
  out.resize(made);
  return out;
}

struct Picture {
  int bits, width, height, rowBytes;
  Bytes raster;
};

// Noise, flat runs and rows repeated from above, so that deflate finds matches near and far
// (across blocks too).
Picture RandomPicture(std::mt19937& random, int bits, int width, int height) {
  // Rows are rounded up to whole bytes: 13 pixels take 2 bytes at 1 bit, 7 at 4 bits and 39 at 24
  // bits.
  Picture p = {bits, width, height, (width * bits + 7) / 8, {}};
  p.raster.resize(static_cast<size_t>(p.rowBytes) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &p.raster[static_cast<size_t>(y) * p.rowBytes];
    const int kind = static_cast<int>(random() % 4);
    // The first row has no row above to copy, so kind 0 falls through to the last branch there.
    if (kind == 0 && y > 0) {
      memcpy(row, row - p.rowBytes, p.rowBytes);
      // XOR with a nonzero value is sure to change the byte, so the row is a near copy that breaks
      // a long match at a random place.
      row[random() % p.rowBytes] ^= 0x5A;
    } else if (kind == 1) {
      memset(row, static_cast<int>(random() & 0xFF), p.rowBytes);
    } else {
      // The product is cut to a byte: kind 2 gives 32 different values, multiples of 8, while the
      // other kinds give just 0, 40 and 80 and deflate much better.
      for (int i = 0; i < p.rowBytes; ++i) row[i] = static_cast<uint8_t>(random() % (kind == 2 ? 256 : 3) * 40);
    }
  }
  return p;
}

// Palette entries i, 255 - i, i / 2, as the codec tests' other writers get them.
void SetPalette() {
  // All 256 entries are filled whatever the depth. No two share a colour, so a wrong index shows
  // up as a wrong pixel.
  for (int i = 0; i < 256; ++i) {
    job.image.outputPalette[i][0] = static_cast<uint8_t>(i);
    job.image.outputPalette[i][1] = static_cast<uint8_t>(255 - i);
    job.image.outputPalette[i][2] = static_cast<uint8_t>(i / 2);
  }
}

// Writes the picture with the plan into outName; the file's bytes.
Bytes WriteWith(const Picture& p, const PngDeflatePlan& plan, const char* outName) {
  WriteBytes("raster.bin", p.raster);
  // Handles left from an earlier run are closed before the fields are overwritten, or they would
  // stay open with nothing referring to them.
  CloseJobHandles();
  job.failed = 0;
  job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
  job.files.outputHandle = FileCreate(outName);
  job.image.width = static_cast<int16_t>(p.width);
  job.image.height = static_cast<int16_t>(p.height);
  job.image.bitsPerPixel = static_cast<int16_t>(p.bits);
  job.outputBits = static_cast<int16_t>(p.bits);
  job.image.rowBytes = static_cast<int16_t>(p.rowBytes);
  // The palette has to be in the job before the header is written, and ExpectedRgb later reads the
  // same entries from there.
  SetPalette();
  WritePngHeader();
  WritePngImageWith(plan);
  FileClose(job.files.sourceHandle);
  FileClose(job.files.outputHandle);
  // Both handles are closed by now, and the next call starts with CloseJobHandles, so the job must
  // not keep their old numbers.
  job.files.sourceHandle = job.files.outputHandle = -1;
  return ReadBytes(outName);
}

// The RGB pixels the picture shows.
Bytes ExpectedRgb(const Picture& p) {
  Bytes out;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = &p.raster[static_cast<size_t>(y) * p.rowBytes];
    for (int x = 0; x < p.width; ++x) {
      if (p.bits == 24) {
        out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
        continue;
      }
      const int perByte = 8 / p.bits;
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 gives shift 0, the low half
      // of the byte; at 1 bit, x = 10 gives bit 5 of byte 1. At 8 bits the shift is 0 and the mask
      // 255.
      const int shift = 8 - p.bits * (x % perByte + 1);
      const int index = (row[x / perByte] >> shift) & ((1 << p.bits) - 1);
      out.insert(out.end(), job.image.outputPalette[index], job.image.outputPalette[index] + 3);
    }
  }
  return out;
}

// libpng's decoding as RGB; empty when it refused the file.
Bytes DecodedRgb(const Bytes& file) {
  png_image image;
  // libpng's simplified reader requires a zeroed structure with its version set before the first
  // call.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  // Reading the header fills in the file's own format. It is replaced before PNG_IMAGE_SIZE is
  // used, since the size depends on it, and libpng then expands palette indices to RGB.
  image.format = PNG_FORMAT_RGB;
  Bytes out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
  png_image_free(&image);
  return out;
}

// The threads of this process.
int ThreadCount() {
  int count = 0;
  DIR* d = opendir("/proc/self/task");
  // The -1 fails the caller's check that the count is above zero, so a system without /proc cannot
  // pass by comparing equal errors.
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count;
}

TEST(PngWriter, BlocksDeflatedByWorkersHoldTheSameRowsAsOneStream) {
  ScratchDir dir;
  AllocateIoBuffers();
  MessageRecorder recorder;
  // A fixed seed and plain modulo give the same pictures on every run, so the round named in a
  // failure can be repeated.
  std::mt19937 random(20261230);
  const int kBits[] = {1, 4, 8, 24};
  for (int round = 0; round < 24; ++round) {
    const int bits = kBits[round % 4];
    const int width = 1 + static_cast<int>(random() % (bits == 24 ? 700 : 2500));
    const int height = 1 + static_cast<int>(random() % 160);
    const Picture p = RandomPicture(random, bits, width, height);
    // Each row in the stream is preceded by its filter type byte, hence rowBytes + 1.
    const int32_t stream = (p.rowBytes + 1) * height;
    // Around a row, around the deflate window, a few blocks to the stream, and odd sizes.
    const int32_t choices[] = {1 + static_cast<int32_t>(random() % 97), p.rowBytes + static_cast<int32_t>(random() % 3),
                               32767 + static_cast<int32_t>(random() % 3),
                               stream / (2 + static_cast<int32_t>(random() % 6)) + 1,
                               1 + static_cast<int32_t>(random() % 200000)};
    // Every choice is at least 1. All five are drawn each round whichever is used, so the random
    // sequence does not depend on the pick.
    const int32_t blockBytes = choices[random() % 5];
    const int threads = 2 + static_cast<int>(random() % 5);
    const std::string what = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bits) +
                             ", blocks of " + std::to_string(blockBytes) + ", " + std::to_string(threads) + " threads";
    // One thread with the same block size gives the reference that the pool's file is compared
    // with.
    const Bytes one = WriteWith(p, {1, blockBytes}, "ONE.PNG");
    const Bytes pool = WriteWith(p, {threads, blockBytes}, "POOL.PNG");
    ASSERT_EQ(recorder.messages(), std::vector<std::string>()) << what;
    const Chunks a = ChunksOf(one), b = ChunksOf(pool);
    const std::vector<std::string> head = bits == 24 ? std::vector<std::string>{"IHDR"}
                                                     : std::vector<std::string>{"IHDR", "PLTE"};
    for (const Chunks* c : {&a, &b}) {
      EXPECT_TRUE(c->crcsRight) << what;
      // Besides the head there must be at least one IDAT and the IEND. Stopping here also keeps
      // the range taken from types below within bounds.
      ASSERT_GE(c->types.size(), head.size() + 2) << what;
      EXPECT_EQ(std::vector<std::string>(c->types.begin(), c->types.begin() + head.size()), head) << what;
      EXPECT_EQ(c->types.back(), "IEND") << what;
    }
    const Bytes rows = Inflated(a.idat);
    // Inflated returns nothing for a broken stream, so without this size check two broken streams
    // would compare equal below.
    EXPECT_EQ(rows.size(), static_cast<size_t>(stream)) << what;
    // The inflated rows are compared, not the deflated bytes, which may differ with how the stream
    // was cut into blocks.
    EXPECT_EQ(Inflated(b.idat), rows) << what;
    const Bytes expected = ExpectedRgb(p);
    EXPECT_EQ(DecodedRgb(one), expected) << what;
    EXPECT_EQ(DecodedRgb(pool), expected) << what;
  }
}

TEST(PngWriter, WritesTheHeaderAndPaletteOfEveryDepth) {
  ScratchDir dir;
  AllocateIoBuffers();
  MessageRecorder recorder;
  std::mt19937 random(7);
  for (int bits : {1, 4, 8, 24}) {
    const Picture p = RandomPicture(random, bits, 13, 5);
    const Bytes file = WriteWith(p, {1, 1000}, "OUT.PNG");
    // 33 bytes are the signature and the whole IHDR chunk: 8 + 4 + 4 + 13 + 4.
    ASSERT_GT(file.size(), 33u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Bytes(signature, signature + 8));
    // IHDR: width 13, height 5, depth, colour type, deflate, filter method 0, not interlaced.
    const uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 13, 0, 0, 0, 5};
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 24), Bytes(ihdr, ihdr + sizeof ihdr));
    // 24-bit pictures are stored as 8 bits per sample with colour type 2, the others at their own
    // depth with colour type 3, palette indices.
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 29),
              Bytes({static_cast<uint8_t>(bits == 24 ? 8 : bits), static_cast<uint8_t>(bits == 24 ? 2 : 3), 0, 0, 0}));
    if (bits < 24) {
      // The chunk after IHDR starts at byte 33. Its length is three bytes for each of the 2^bits
      // colours: 6, 48 or 768.
      EXPECT_EQ(Be32(&file[33]), 3u << bits);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[37]), 4), "PLTE");
      EXPECT_EQ(Bytes(file.begin() + 41, file.begin() + 47), Bytes({0, 255, 0, 1, 254, 0}));
    }
    EXPECT_EQ(DecodedRgb(file), ExpectedRgb(p)) << bits;
  }
  EXPECT_EQ(recorder.messages(), std::vector<std::string>());
}

TEST(PngWriter, TheMachinesPlanTakesThreadsOnlyForLargePictures) {
  for (int bits : {1, 4, 8, 24}) {
    EXPECT_EQ(PngDeflatePlanFor(bits, 100 * 3 * 30).threads, 1) << bits;
    const PngDeflatePlan large = PngDeflatePlanFor(bits, int64_t{6000} * 4001);
    EXPECT_GE(large.threads, 1) << bits;
    EXPECT_LE(large.threads, UsableCpuCount()) << bits;
    // More than one thread is expected exactly when the fast paths are built in and several CPUs
    // are usable, so the test also holds on a single-CPU machine.
    EXPECT_EQ(large.threads > 1, IMAGETOOLS_FAST_PATHS && UsableCpuCount() > 1) << bits;
    // Deflate looks back at most 32768 bytes, so a block must be longer than that window.
    EXPECT_GT(large.blockBytes, 32768) << bits;
  }
}

// A raster file that ends early, an output on a full disk and one past the file-size limit:
// each way of writing ends with the one message, and no worker is left.
TEST(PngWriter, AReadErrorAFullDiskOrAFileSizeLimitEndsTheWriterAndItsThreads) {
  ScratchDir dir;
  AllocateIoBuffers();
  std::mt19937 random(99);
  const Picture p = RandomPicture(random, 24, 300, 200);
  // A run first: a sanitizer's own thread starts with the first thread a program makes.
  WriteWith(p, {3, 1000}, "FIRST.PNG");
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  // One plan without workers, one with blocks of several rows, and one whose 100-byte blocks are
  // far shorter than the 901 bytes of a filtered row.
  for (const PngDeflatePlan plan : {PngDeflatePlan{1, 4096}, PngDeflatePlan{4, 4096}, PngDeflatePlan{3, 100}}) {
    const std::string what = std::to_string(plan.threads) + " threads, blocks of " + std::to_string(plan.blockBytes);
    {
      MessageRecorder recorder;
      Picture cut = p;
      // Half the raster is 100 of the 200 rows the header announces, so the read fails midway
      // through the picture.
      cut.raster.resize(cut.raster.size() / 2);
      WriteBytes("raster.bin", cut.raster);
      job.failed = 0;
      job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
      job.files.outputHandle = FileCreate("OUT.PNG");
      // WriteWith would write a complete raster, so the job is filled by hand. The palette and
      // outputBits still hold what the run into FIRST.PNG set.
      job.image.width = 300;
      job.image.height = 200;
      job.image.bitsPerPixel = 24;
      job.image.rowBytes = 900;
      WritePngHeader();
      WritePngImageWith(plan);
      CloseJobHandles();
      EXPECT_TRUE(job.failed) << what;
      EXPECT_EQ(recorder.messages(), std::vector<std::string>({"Read Error"})) << what;
      EXPECT_EQ(ThreadCount(), before) << what;
    }
    {
      MessageRecorder recorder;
      // The whole raster is put back, so the failure can come from the output alone.
      WriteBytes("raster.bin", p.raster);
      job.failed = 0;
      job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
      // /dev/full opens normally but fails each write with ENOSPC, like a disk with no room left.
      job.files.outputHandle = FileOpen("/dev/full", kOpenReadWrite);
      ASSERT_GE(job.files.outputHandle, 0);
      WritePngHeader();
      WritePngImageWith(plan);
      CloseJobHandles();
      EXPECT_TRUE(job.failed) << what;
      EXPECT_EQ(recorder.messages(), std::vector<std::string>({"Insufficient Disk Space for Conversion"})) << what;
      EXPECT_EQ(ThreadCount(), before) << what;
    }
    {
      MessageRecorder recorder;
      // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an
      // error instead.
      void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
      rlimit saved;
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      job.failed = 0;
      job.files.sourceHandle = FileOpen("RASTER.BIN", kOpenReadOnly);
      job.files.outputHandle = FileCreate("LIMITED.PNG");
      rlimit small = saved;
      // Only the soft limit is lowered, because an unprivileged process could not raise a lowered
      // hard limit again.
      small.rlim_cur = 5000;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      WritePngHeader();
      WritePngImageWith(plan);
      CloseJobHandles();
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
      signal(SIGXFSZ, previous);
      EXPECT_TRUE(job.failed) << what;
      EXPECT_EQ(recorder.messages(), std::vector<std::string>({"Insufficient Disk Space for Conversion"})) << what;
      EXPECT_EQ(ThreadCount(), before) << what;
    }
  }
  // The job is shared by the tests, and the last case leaves its failure flag set.
  job.failed = 0;
}

}  // namespace
