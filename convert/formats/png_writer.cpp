// PNG writer (see png_writer.h). The chunks are written here; zlib deflates the rows.
//
// The worker threads share only the block ring below, under its one lock: the writer's
// thread fills a free block and marks it filled, a worker packs it and marks it packed, and
// the writer's thread writes the packed blocks out in order. Every way out of the writer
// stops and joins the workers first, so none outlives it.
#include "formats/png_writer.h"

#include <zlib.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "io/buffered_io.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {

// The compression of each depth, chosen by measurement (README, "Speed and memory"): with
// these every picture measured came out no larger than netpbm's pnmtopng writes (libpng's
// level 6) for it. Palette rows, unfiltered, need level 8 where a dithered or a flat picture
// is to stay as small; RGB rows, filtered, are deflated as libpng deflates them.
struct DeflateSetting {
  int bits;
  int level;
  int strategy;
};
const DeflateSetting kSettings[] = {
    {1, 8, Z_DEFAULT_STRATEGY},
    {4, 8, Z_DEFAULT_STRATEGY},
    {8, 8, Z_DEFAULT_STRATEGY},
    {24, 6, Z_FILTERED},
};
const int kWindowBits = 15;
const int kMemLevel = 8;
const int32_t kWindow = 32768;  // the deflate window: what a block is primed with

// Blocks of 128 KB, or down to 64 KB where that gives every CPU one: the priming and the
// sync flush cost under 0.1 % of the size there, and a block takes a worker a few
// milliseconds. Below two of the smallest blocks one thread is as fast as a pool.
const int32_t kBlockBytes = 131072;
const int32_t kSmallestBlockBytes = 65536;
const int64_t kPoolFrom = 2 * static_cast<int64_t>(kSmallestBlockBytes);
// At most this many workers, so that the blocks and the deflate states stay within a few
// megabytes whatever the machine (each worker has its state and two blocks in the ring).
const int kMaxWorkers = 12;
const int kMaxBlocks = kMaxWorkers + 2;

// The largest piece handed to the buffered writer at a time.
const int32_t kPiece = 16384;
// The IDAT chunks of the one-thread way.
const int32_t kIdatBytes = 65536;

// PNG row filter types.
const uint8_t kFilterNone = 0;
const uint8_t kFilterSub = 1;
const uint8_t kFilterUp = 2;
const uint8_t kFilterAverage = 3;
const uint8_t kFilterPaeth = 4;

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool Fail(const char* message) {
  ShowMessage(message);
  return false;
}

void PutBe32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// --- chunks ---------------------------------------------------------------------------

void Emit(const void* data, int32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0 && !job.failed) {
    const int16_t piece = static_cast<int16_t>(n < kPiece ? n : kPiece);
    BufferedWrite(job.files.outputHandle, p, piece);
    p += piece;
    n -= piece;
  }
}

// A chunk in pieces: its length and type, the pieces of its body, its CRC over type and body.
uint32_t BeginChunk(const char* type, uint32_t length) {
  uint8_t head[8];
  PutBe32(head, length);
  memcpy(head + 4, type, 4);
  Emit(head, 8);
  return static_cast<uint32_t>(crc32(0, head + 4, 4));
}

uint32_t ChunkBody(uint32_t crc, const uint8_t* data, int32_t n) {
  if (n <= 0) return crc;  // crc32 of no buffer is its start value, not crc
  Emit(data, n);
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

void EndChunk(uint32_t crc) {
  uint8_t tail[4];
  PutBe32(tail, crc);
  Emit(tail, 4);
}

void WriteChunk(const char* type, const uint8_t* body, int32_t n) {
  EndChunk(ChunkBody(BeginChunk(type, static_cast<uint32_t>(n)), body, n));
}

// The signature, IHDR and, for a palette picture, PLTE.
void WriteHead(int bits) {
  const ImageInfo& image = job.image;
  Emit(kSignature, sizeof kSignature);
  // clang-format off
  // IHDR, 13 bytes:
  //   0  4  width
  //   4  4  height
  //   8  1  bit depth (of a sample)
  //   9  1  colour type: 2 RGB, 3 palette
  //  10  1  compression 0 (deflate), 11 1 filter method 0, 12 1 interlace 0 (none)
  // clang-format on
  uint8_t ihdr[13] = {};
  PutBe32(ihdr, static_cast<uint32_t>(image.width));
  PutBe32(ihdr + 4, static_cast<uint32_t>(image.height));
  ihdr[8] = static_cast<uint8_t>(bits == 24 ? 8 : bits);
  ihdr[9] = bits == 24 ? 2 : 3;
  WriteChunk("IHDR", ihdr, sizeof ihdr);
  if (bits == 24) return;
  uint8_t plte[3 * kPaletteEntries];
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) memcpy(plte + 3 * i, image.outputPalette[i], 3);
  WriteChunk("PLTE", plte, 3 * entries);
}

// --- rows -----------------------------------------------------------------------------

// The rows of the raster as the stream carries them: a filter type, then the filtered
// bytes. RGB rows are filtered against the row above (zeros above the first).
struct RowFilter {
  int32_t rowBytes;        // of the file's rows
  int32_t sourceRowBytes;  // of the raster's rows
  bool rgb;
  uint8_t* current;  // the raw row, and the one above it
  uint8_t* above;
  uint8_t* candidates[5];  // a filtered row (its type first) for each filter type
};

DeflateSetting SettingFor(int bits) {
  for (const DeflateSetting& s : kSettings)
    if (s.bits == bits) return s;
  return kSettings[0];
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

uint32_t SignedSum(const uint8_t* bytes, int32_t n) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(abs(static_cast<int8_t>(bytes[i])));
  return sum;
}

// The filtered row of the current raw row: the candidate whose bytes sum smallest as signed
// values (libpng's choice) for RGB, the unfiltered row otherwise. rowBytes + 1 bytes.
const uint8_t* FilterRow(RowFilter& f) {
  const int32_t n = f.rowBytes;
  const uint8_t* row = f.current;
  uint8_t* none = f.candidates[kFilterNone];
  none[0] = kFilterNone;
  memcpy(none + 1, row, n);
  if (!f.rgb) return none;
  const uint8_t* up = f.above;
  uint8_t* sub = f.candidates[kFilterSub] + 1;
  uint8_t* dUp = f.candidates[kFilterUp] + 1;
  uint8_t* average = f.candidates[kFilterAverage] + 1;
  uint8_t* paeth = f.candidates[kFilterPaeth] + 1;
  const int bpp = 3;
  for (int32_t i = 0; i < n && i < bpp; ++i) {
    sub[i] = row[i];
    dUp[i] = static_cast<uint8_t>(row[i] - up[i]);
    average[i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
    paeth[i] = static_cast<uint8_t>(row[i] - up[i]);  // left and upper left are 0
  }
  for (int32_t i = bpp; i < n; ++i) {
    sub[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
    dUp[i] = static_cast<uint8_t>(row[i] - up[i]);
    average[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
  }
  for (int32_t i = bpp; i < n; ++i) paeth[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - bpp], up[i], up[i - bpp]));
  int best = kFilterNone;
  uint32_t bestSum = SignedSum(none + 1, n);
  for (int type = kFilterSub; type <= kFilterPaeth; ++type) {
    f.candidates[type][0] = static_cast<uint8_t>(type);
    const uint32_t sum = SignedSum(f.candidates[type] + 1, n);
    if (sum < bestSum) {
      best = type;
      bestSum = sum;
    }
  }
  return f.candidates[best];
}

bool BeginRows(RowFilter& f, int32_t rowBytes, int32_t sourceRowBytes, bool rgb) {
  memset(&f, 0, sizeof f);
  f.rowBytes = rowBytes;
  f.sourceRowBytes = sourceRowBytes;
  f.rgb = rgb;
  const size_t n = static_cast<size_t>(rowBytes) + 1;
  const size_t raw = static_cast<size_t>(sourceRowBytes > rowBytes ? sourceRowBytes : rowBytes);
  f.current = static_cast<uint8_t*>(calloc(raw, 1));
  f.above = static_cast<uint8_t*>(calloc(raw, 1));
  bool ok = f.current && f.above;
  for (int type = 0; type < (rgb ? 5 : 1); ++type) {
    f.candidates[type] = static_cast<uint8_t*>(malloc(n));
    ok = ok && f.candidates[type];
  }
  return ok || Fail(kInsufficientBaseMemory);
}

void EndRows(RowFilter& f) {
  free(f.current);
  free(f.above);
  for (uint8_t* c : f.candidates) free(c);
  memset(&f, 0, sizeof f);
}

// Reads the next raster row and gives its filtered bytes (rowBytes + 1); null after the
// message when it could not be read.
// The raster's row may be longer than the file's (its tail is not written) or shorter (the
// rest is zeros).
const uint8_t* NextFilteredRow(RowFilter& f) {
  uint8_t* previous = f.above;
  f.above = f.current;
  f.current = previous;
  if (!ReadFully(job.files.sourceHandle, f.current, f.sourceRowBytes)) {
    Fail(kReadError);
    return nullptr;
  }
  return FilterRow(f);
}

// --- one thread -----------------------------------------------------------------------

// Writes out what deflate has made since the last call.
void WriteDeflated(z_stream& z, uint8_t* out) {
  const int32_t made = kIdatBytes - static_cast<int32_t>(z.avail_out);
  if (made > 0) WriteChunk("IDAT", out, made);
  z.next_out = out;
  z.avail_out = kIdatBytes;
}

void DeflateInOneStream(RowFilter& rows, const DeflateSetting& setting) {
  const int32_t height = job.image.height;
  uint8_t* out = static_cast<uint8_t*>(malloc(kIdatBytes));
  z_stream z;
  memset(&z, 0, sizeof z);
  if (!out || deflateInit2(&z, setting.level, Z_DEFLATED, kWindowBits, kMemLevel, setting.strategy) != Z_OK) {
    free(out);
    Fail(kInsufficientBaseMemory);
    return;
  }
  z.next_out = out;
  z.avail_out = kIdatBytes;
  for (int32_t y = 0; y < height && !job.failed; ++y) {
    const uint8_t* filtered = NextFilteredRow(rows);
    if (!filtered) break;
    z.next_in = const_cast<uint8_t*>(filtered);
    z.avail_in = static_cast<uInt>(rows.rowBytes + 1);
    while (z.avail_in > 0 && !job.failed) {
      deflate(&z, Z_NO_FLUSH);
      if (z.avail_out == 0) WriteDeflated(z, out);
    }
    if (!job.failed) ShowProgress(PercentOf(y + 1, height));
  }
  int rc = Z_OK;
  while (!job.failed && rc == Z_OK) {
    rc = deflate(&z, Z_FINISH);
    WriteDeflated(z, out);
  }
  if (!job.failed && rc != Z_STREAM_END) Fail(kInsufficientBaseMemory);
  deflateEnd(&z);
  free(out);
}

// --- a pool of workers ----------------------------------------------------------------

enum BlockState { kFree, kFilled, kPacked };

struct Block {
  // kWindow bytes of room for the stream before the block (its last dictionaryBytes used),
  // then the block's own bytes.
  uint8_t* data;
  int32_t dictionaryBytes;
  int32_t bytes;
  bool last;  // ends the stream
  uint8_t* packed;
  int32_t packedRoom;
  int32_t packedBytes;
  uint32_t adler;  // of the block's own bytes
  bool packedWell;
  BlockState state;
};

struct Pool {
  std::mutex lock;
  std::condition_variable filled;  // a block was filled, or the pool stops
  std::condition_variable packed;  // a block was packed
  Block blocks[kMaxBlocks];
  int blockCount;
  int64_t filledCount;  // blocks handed to the workers, in stream order
  int64_t takenCount;   // of those, taken by a worker
  bool stopping;
  z_stream streams[kMaxWorkers];
  int streamCount;
  int level;
  std::thread workers[kMaxWorkers];
  int workerCount;
};

Block& BlockOf(Pool& pool, int64_t sequence) { return pool.blocks[sequence % pool.blockCount]; }

void PackBlock(z_stream& z, Block& b) {
  deflateReset(&z);
  if (b.dictionaryBytes > 0) deflateSetDictionary(&z, b.data + kWindow - b.dictionaryBytes, b.dictionaryBytes);
  z.next_in = b.data + kWindow;
  z.avail_in = static_cast<uInt>(b.bytes);
  z.next_out = b.packed;
  z.avail_out = static_cast<uInt>(b.packedRoom);
  const int rc = deflate(&z, b.last ? Z_FINISH : Z_SYNC_FLUSH);
  // Room left over means the flush is complete.
  b.packedWell = z.avail_in == 0 && z.avail_out > 0 && (b.last ? rc == Z_STREAM_END : rc == Z_OK);
  b.packedBytes = b.packedRoom - static_cast<int32_t>(z.avail_out);
  b.adler = static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), b.data + kWindow, static_cast<uInt>(b.bytes)));
}

void RunWorker(Pool* pool, int index) {
  std::unique_lock<std::mutex> held(pool->lock);
  for (;;) {
    pool->filled.wait(held, [pool] { return pool->stopping || pool->takenCount < pool->filledCount; });
    if (pool->stopping) return;
    Block& b = BlockOf(*pool, pool->takenCount++);
    held.unlock();
    PackBlock(pool->streams[index], b);
    held.lock();
    b.state = kPacked;
    pool->packed.notify_all();
  }
}

// Stops the workers (a block being packed is finished first) and joins them.
void StopWorkers(Pool& pool) {
  {
    std::lock_guard<std::mutex> held(pool.lock);
    pool.stopping = true;
  }
  pool.filled.notify_all();
  for (int i = 0; i < pool.workerCount; ++i) pool.workers[i].join();
  pool.workerCount = 0;
}

void EndPool(Pool& pool) {
  StopWorkers(pool);
  for (int i = 0; i < pool.streamCount; ++i) deflateEnd(&pool.streams[i]);
  for (Block& b : pool.blocks) {
    free(b.data);
    free(b.packed);
  }
}

// Blocks, deflate states and workers for up to threads workers; false when not even one
// worker could be had (nothing shown: the one-thread way is taken instead).
bool StartPool(Pool& pool, int threads, int32_t blockBytes, const DeflateSetting& setting) {
  pool.level = setting.level;
  if (threads > kMaxWorkers) threads = kMaxWorkers;
  pool.blockCount = threads + 2;
  const uLong room = deflateBound(nullptr, static_cast<uLong>(blockBytes)) + 64;  // a sync flush adds a few
  for (int i = 0; i < pool.blockCount; ++i) {
    Block& b = pool.blocks[i];
    b.data = static_cast<uint8_t*>(malloc(static_cast<size_t>(kWindow) + blockBytes));
    b.packed = static_cast<uint8_t*>(malloc(room));
    b.packedRoom = static_cast<int32_t>(room);
    if (!b.data || !b.packed) return false;
  }
  while (pool.streamCount < threads && deflateInit2(&pool.streams[pool.streamCount], setting.level, Z_DEFLATED,
                                                    -kWindowBits, kMemLevel, setting.strategy) == Z_OK)
    ++pool.streamCount;
  // The workers take no ending signal: the writer's thread runs the clean-up.
  HoldEndingSignals();
  while (pool.workerCount < pool.streamCount) {
#if defined(__cpp_exceptions)
    // std::thread says by an exception that the system has no thread to give.
    try {
      pool.workers[pool.workerCount] = std::thread(RunWorker, &pool, pool.workerCount);
    } catch (const std::system_error&) {
      break;
    }
#else
    pool.workers[pool.workerCount] = std::thread(RunWorker, &pool, pool.workerCount);
#endif
    ++pool.workerCount;
  }
  ReleaseEndingSignals();
  return pool.workerCount > 0;
}

// The zlib header of a stream deflated at level, without a preset dictionary.
void ZlibHeader(int level, uint8_t header[2]) {
  const int levelBits = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  header[0] = 0x78;  // deflate, 32 KB window
  header[1] = static_cast<uint8_t>(levelBits << 6);
  header[1] = static_cast<uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
}

// The writer's side of the ring: which block it fills, and what has been written out.
struct Stream {
  int64_t filling;  // the sequence of the block being filled
  int64_t written;  // blocks written out
  uint32_t adler;   // of everything written out
};

// Waits for the oldest unwritten block and writes it as an IDAT chunk (the zlib header
// before the first, the Adler-32 of the whole after the last).
void WriteOldest(Pool& pool, Stream& s) {
  Block& b = BlockOf(pool, s.written);
  {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.packed.wait(held, [&b] { return b.state == kPacked; });
  }
  if (!b.packedWell) {
    Fail(kInsufficientBaseMemory);
    return;
  }
  uint8_t header[2];
  ZlibHeader(pool.level, header);
  uint8_t trailer[4];
  s.adler = static_cast<uint32_t>(adler32_combine(s.adler, b.adler, b.bytes));
  PutBe32(trailer, s.adler);
  const bool first = s.written == 0;
  uint32_t crc = BeginChunk("IDAT", (first ? 2 : 0) + b.packedBytes + (b.last ? 4 : 0));
  if (first) crc = ChunkBody(crc, header, 2);
  crc = ChunkBody(crc, b.packed, b.packedBytes);
  if (b.last) crc = ChunkBody(crc, trailer, 4);
  EndChunk(crc);
  std::lock_guard<std::mutex> held(pool.lock);
  b.state = kFree;
  ++s.written;
}

// Makes the next block of the ring the one being filled, primed with the end of the block
// before it; its slot is written out first if an older block still holds it.
Block& TakeBlock(Pool& pool, Stream& s) {
  if (s.filling - s.written >= pool.blockCount) WriteOldest(pool, s);
  Block& b = BlockOf(pool, s.filling);
  b.bytes = 0;
  b.last = false;
  b.dictionaryBytes = 0;
  if (s.filling > 0) {
    const Block& before = BlockOf(pool, s.filling - 1);
    const int32_t tail = before.dictionaryBytes + before.bytes;
    b.dictionaryBytes = tail < kWindow ? tail : kWindow;
    memcpy(b.data + kWindow - b.dictionaryBytes, before.data + kWindow + before.bytes - b.dictionaryBytes,
           b.dictionaryBytes);
  }
  return b;
}

void HandToWorkers(Pool& pool, Block& b, bool last) {
  {
    std::lock_guard<std::mutex> held(pool.lock);
    b.last = last;
    b.state = kFilled;
    ++pool.filledCount;
  }
  pool.filled.notify_one();
}

void DeflateInBlocks(Pool& pool, RowFilter& rows, int32_t blockBytes) {
  const int32_t height = job.image.height;
  Stream s = {0, 0, static_cast<uint32_t>(adler32(0, Z_NULL, 0))};
  Block* b = &TakeBlock(pool, s);
  for (int32_t y = 0; y < height && !job.failed; ++y) {
    const uint8_t* filtered = NextFilteredRow(rows);
    if (!filtered) break;
    int32_t left = rows.rowBytes + 1;
    while (left > 0 && !job.failed) {
      if (b->bytes == blockBytes) {
        HandToWorkers(pool, *b, false);
        ++s.filling;
        b = &TakeBlock(pool, s);
        if (job.failed) break;
      }
      const int32_t room = blockBytes - b->bytes;
      const int32_t n = left < room ? left : room;
      memcpy(b->data + kWindow + b->bytes, filtered, n);
      b->bytes += n;
      filtered += n;
      left -= n;
    }
    if (!job.failed) ShowProgress(PercentOf(y + 1, height));
  }
  if (job.failed) return;
  HandToWorkers(pool, *b, true);
  ++s.filling;
  while (s.written < s.filling && !job.failed) WriteOldest(pool, s);
}

}  // namespace

void WritePngHeader() {
  ImageInfo& image = job.image;
  const int32_t outRowBytes = PackedRowBytes(image.width, image.bitsPerPixel);
  if (!RowBytesFit(outRowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outRowBytes);
}

PngDeflatePlan PngDeflatePlanFor(int64_t filteredBytes) {
  PngDeflatePlan plan = {1, kBlockBytes};
  const int cpus = UsableCpuCount();
  if (filteredBytes < kPoolFrom || cpus < 2) return plan;
  const int threads = cpus < kMaxWorkers ? cpus : kMaxWorkers;
  const int64_t even = (filteredBytes + threads - 1) / threads;
  if (even < kBlockBytes)
    plan.blockBytes = static_cast<int32_t>(even < kSmallestBlockBytes ? kSmallestBlockBytes : even);
  const int64_t blocks = (filteredBytes + plan.blockBytes - 1) / plan.blockBytes;
  plan.threads = blocks < threads ? static_cast<int>(blocks) : threads;
  return plan;
}

void WritePngImage() {
  const ImageInfo& image = job.image;
  const int64_t filteredBytes = static_cast<int64_t>(image.height) *
                                (PackedRowBytes(image.width, image.bitsPerPixel) + 1);
  WritePngImageWith(PngDeflatePlanFor(filteredBytes));
}

void WritePngImageWith(const PngDeflatePlan& plan) {
  const ImageInfo& image = job.image;
  const int bits = image.bitsPerPixel;
  const DeflateSetting setting = SettingFor(bits);
  RowFilter rows;
  if (!BeginRows(rows, image.outRowBytes, image.rowBytes, bits == 24)) {
    EndRows(rows);
    return;
  }
  ResetBufferedWriter();
  WriteHead(bits);
  if (plan.threads > 1 && plan.blockBytes > 0 && !job.failed) {
    Pool pool{};
    const bool started = StartPool(pool, plan.threads, plan.blockBytes, setting);
    if (started) DeflateInBlocks(pool, rows, plan.blockBytes);
    EndPool(pool);
    if (started) {
      if (!job.failed) WriteChunk("IEND", nullptr, 0);
      EndRows(rows);
      if (!job.failed) FlushWrites(job.files.outputHandle);
      return;
    }
  }
  if (!job.failed) DeflateInOneStream(rows, setting);
  if (!job.failed) WriteChunk("IEND", nullptr, 0);
  EndRows(rows);
  if (!job.failed) FlushWrites(job.files.outputHandle);
}
