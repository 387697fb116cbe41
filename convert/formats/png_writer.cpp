// PNG writer (see png_writer.h). The chunks are written here; zlib deflates the rows.
//
// The worker threads share only the block ring below, under its one lock: the writer's
// thread reads raster rows into a free block and marks it filled, a worker filters and
// deflates it and marks it packed, and the writer's thread writes the packed blocks out in
// order. A block carries, before its own rows, the raw rows whose filtered bytes are the 32 KB
// before it, so that its worker primes deflate without waiting for another. Every way out of
// the writer stops and joins the workers first, so none outlives it.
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
// at 4 or 8 bits is to stay as small; RGB rows, filtered, are deflated as libpng deflates
// them. A byte of dithered 1- and 4-bit rows takes deflate longest, so threads pay off for
// smaller pictures there.
struct DeflateSetting {
  int bits;
  int level;
  int strategy;
  int32_t smallestBlockBytes;  // where the threads start: two of these
};
const DeflateSetting kSettings[] = {
    {1, 6, Z_DEFAULT_STRATEGY, 8192},
    {4, 8, Z_DEFAULT_STRATEGY, 32768},
    {8, 8, Z_DEFAULT_STRATEGY, 65536},
    {24, 6, Z_FILTERED, 65536},
};
const int kWindowBits = 15;
const int kMemLevel = 8;
const int32_t kWindow = 32768;  // the deflate window: what a block is primed with

// Blocks of 256 KB, or down to the depth's smallest where that gives every worker one: the
// priming and the sync flush cost under 0.1 % of the size there, and a block takes a worker
// a few milliseconds. Below two of the smallest blocks one thread is as fast as a pool.
const int32_t kBlockBytes = 262144;
// At most this many workers, so that the blocks (two more than the workers, each with its raw
// rows and its deflated bytes) and the workers' deflate states stay under 8 MB whatever
// the machine; more would add little, the writer's own thread reading and writing the rest.
const int kMaxWorkers = 8;
const int kMaxBlocks = kMaxWorkers + 2;

// The largest piece handed to the buffered writer at a time.
const int32_t kPiece = 16384;
// The IDAT chunks, but the last of a stream.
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

// A chunk: its length and type, its body, its CRC over type and body.
void WriteChunk(const char* type, const uint8_t* body, int32_t n) {
  uint8_t head[8];
  PutBe32(head, static_cast<uint32_t>(n));
  memcpy(head + 4, type, 4);
  Emit(head, 8);
  uint32_t crc = static_cast<uint32_t>(crc32(0, head + 4, 4));
  if (n > 0) {  // crc32 of no buffer gives its start value, not crc
    Emit(body, n);
    crc = static_cast<uint32_t>(crc32(crc, body, static_cast<uInt>(n)));
  }
  uint8_t tail[4];
  PutBe32(tail, crc);
  Emit(tail, 4);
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

DeflateSetting SettingFor(int bits) {
  for (const DeflateSetting& s : kSettings)
    if (s.bits == bits) return s;
  return kSettings[0];
}

// The Paeth predictor of a byte from its left (a), upper (b) and upper left (c) neighbours,
// written without branches: the choice depends on the picture and would be mispredicted.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bOrC;
}

// The size of a filtered byte read as signed.
inline uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// Room for a filtered row (its filter type first) of each filter type.
struct Candidates {
  uint8_t* rows[5];
};

bool AllocateCandidates(Candidates& c, int32_t rowBytes, bool rgb) {
  bool ok = true;
  for (int type = 0; type < (rgb ? 5 : 1); ++type) {
    c.rows[type] = static_cast<uint8_t*>(malloc(static_cast<size_t>(rowBytes) + 1));
    ok = ok && c.rows[type];
  }
  return ok;
}

void FreeCandidates(Candidates& c) {
  for (uint8_t*& row : c.rows) {
    free(row);
    row = nullptr;
  }
}

// The filtered row (rowBytes + 1 bytes) of row below above: for RGB the candidate whose bytes
// sum smallest as signed values (libpng's choice), otherwise the row unfiltered. One pass
// makes every candidate and its sum.
const uint8_t* FilterRow(const uint8_t* row, const uint8_t* above, int32_t n, bool rgb, Candidates& c) {
  uint8_t* none = c.rows[kFilterNone];
  none[0] = kFilterNone;
  memcpy(none + 1, row, n);
  if (!rgb) return none;
  uint8_t* sub = c.rows[kFilterSub] + 1;
  uint8_t* up = c.rows[kFilterUp] + 1;
  uint8_t* average = c.rows[kFilterAverage] + 1;
  uint8_t* paeth = c.rows[kFilterPaeth] + 1;
  const int bpp = 3;
  uint32_t sums[5] = {};
  for (int32_t i = 0; i < n; ++i) {
    const int x = row[i], b = above[i];
    const int a = i >= bpp ? row[i - bpp] : 0, d = i >= bpp ? above[i - bpp] : 0;
    sub[i] = static_cast<uint8_t>(x - a);
    up[i] = static_cast<uint8_t>(x - b);
    average[i] = static_cast<uint8_t>(x - ((a + b) >> 1));
    paeth[i] = static_cast<uint8_t>(x - PaethPredictor(a, b, d));
    sums[kFilterNone] += Magnitude(static_cast<uint8_t>(x));
    sums[kFilterSub] += Magnitude(sub[i]);
    sums[kFilterUp] += Magnitude(up[i]);
    sums[kFilterAverage] += Magnitude(average[i]);
    sums[kFilterPaeth] += Magnitude(paeth[i]);
  }
  int best = kFilterNone;
  for (int type = kFilterSub; type <= kFilterPaeth; ++type) {
    c.rows[type][0] = static_cast<uint8_t>(type);
    if (sums[type] < sums[best]) best = type;
  }
  return c.rows[best];
}

// The raster's rows as they are read: a row of the raster may be longer than the file's
// (its tail is not written) or shorter (the rest is zeros), so rows are held `stride` bytes
// apart, the longer of the two.
struct RowShape {
  int32_t rowBytes;        // of the file's rows
  int32_t sourceRowBytes;  // of the raster's rows
  int32_t stride;
  bool rgb;
};

RowShape ShapeOfRows() {
  const ImageInfo& image = job.image;
  RowShape shape = {image.outRowBytes, image.rowBytes, 0, image.bitsPerPixel == 24};
  shape.stride = shape.sourceRowBytes > shape.rowBytes ? shape.sourceRowBytes : shape.rowBytes;
  return shape;
}

// Reads the next raster row into row (stride bytes); false after the message.
bool ReadRow(const RowShape& shape, uint8_t* row) {
  if (ReadFully(job.files.sourceHandle, row, shape.sourceRowBytes)) return true;
  return Fail(kReadError);
}

// --- one thread -----------------------------------------------------------------------

// Writes out what deflate has made since the last call.
void WriteDeflated(z_stream& z, uint8_t* out) {
  const int32_t made = kIdatBytes - static_cast<int32_t>(z.avail_out);
  if (made > 0) WriteChunk("IDAT", out, made);
  z.next_out = out;
  z.avail_out = kIdatBytes;
}

void DeflateInOneStream(const RowShape& shape, const DeflateSetting& setting) {
  const int32_t height = job.image.height;
  uint8_t* out = static_cast<uint8_t*>(malloc(kIdatBytes));
  uint8_t* row = static_cast<uint8_t*>(calloc(shape.stride, 1));
  uint8_t* above = static_cast<uint8_t*>(calloc(shape.stride, 1));  // zeros above the first row
  Candidates candidates = {};
  z_stream z;
  memset(&z, 0, sizeof z);
  const bool ready = out && row && above && AllocateCandidates(candidates, shape.rowBytes, shape.rgb) &&
                     deflateInit2(&z, setting.level, Z_DEFLATED, kWindowBits, kMemLevel, setting.strategy) == Z_OK;
  if (!ready) Fail(kInsufficientBaseMemory);
  if (ready) {
    z.next_out = out;
    z.avail_out = kIdatBytes;
    for (int32_t y = 0; y < height && !job.failed; ++y) {
      if (!ReadRow(shape, row)) break;
      z.next_in = const_cast<uint8_t*>(FilterRow(row, above, shape.rowBytes, shape.rgb, candidates));
      z.avail_in = static_cast<uInt>(shape.rowBytes + 1);
      while (z.avail_in > 0 && !job.failed) {
        deflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) WriteDeflated(z, out);
      }
      uint8_t* held = above;
      above = row;
      row = held;
      if (!job.failed) ShowProgress(PercentOf(y + 1, height));
    }
    int rc = Z_OK;
    while (!job.failed && rc == Z_OK) {
      rc = deflate(&z, Z_FINISH);
      WriteDeflated(z, out);
    }
    if (!job.failed && rc != Z_STREAM_END) Fail(kInsufficientBaseMemory);
    deflateEnd(&z);
  }
  FreeCandidates(candidates);
  free(out);
  free(row);
  free(above);
}

// --- a pool of workers ----------------------------------------------------------------

enum BlockState { kFree, kFilled, kPacked };

struct Block {
  // Raw rows, stride bytes apart: `before` rows ahead of the block's own (the rows whose
  // filtered bytes prime it, and the one above those), then its own rows.
  uint8_t* raw;
  int32_t before;
  int32_t rows;
  bool last;  // ends the stream
  uint8_t* packed;
  int32_t packedRoom;
  int32_t packedBytes;
  uint32_t adler;  // of the block's own filtered bytes
  int32_t filteredBytes;
  bool packedWell;
  BlockState state;
};

// What a worker owns: its deflate state, its filter's rows, room for the priming bytes and a
// row of zeros to filter the picture's first row against.
struct Worker {
  z_stream z;
  bool zReady;
  Candidates candidates;
  uint8_t* priming;
  uint8_t* zeros;
};

struct Pool {
  RowShape shape;
  int32_t blockRows;  // own rows of a full block
  int32_t primeRows;  // rows whose filtered bytes fill the deflate window
  std::mutex lock;
  std::condition_variable filled;  // a block was filled, or the pool stops
  std::condition_variable packed;  // a block was packed
  Block blocks[kMaxBlocks];
  int blockCount;
  int64_t filledCount;  // blocks handed to the workers, in stream order
  int64_t takenCount;   // of those, taken by a worker
  bool stopping;
  int level;
  Worker resources[kMaxWorkers];
  int resourceCount;
  std::thread workers[kMaxWorkers];
  int workerCount;
  uint8_t* idat;  // the IDAT chunk being gathered
  int32_t idatBytes;
};

Block& BlockOf(Pool& pool, int64_t sequence) { return pool.blocks[sequence % pool.blockCount]; }

// Filters the block's rows and deflates its own: the priming rows' filtered bytes, as far
// as the window reaches, become the dictionary.
void PackBlock(const Pool& pool, Worker& w, Block& b) {
  const RowShape& shape = pool.shape;
  const int32_t filteredRow = shape.rowBytes + 1;
  // Every row before the block's own primes it, but the first when there is one above it.
  const int32_t priming = b.before > pool.primeRows ? pool.primeRows : b.before;
  const int32_t start = b.before - priming;
  const uint8_t* above = start > 0 ? b.raw + static_cast<size_t>(start - 1) * shape.stride : w.zeros;
  int32_t primed = 0;
  for (int32_t r = start; r < b.before; ++r) {
    const uint8_t* row = b.raw + static_cast<size_t>(r) * shape.stride;
    memcpy(w.priming + primed, FilterRow(row, above, shape.rowBytes, shape.rgb, w.candidates), filteredRow);
    primed += filteredRow;
    above = row;
  }
  z_stream& z = w.z;
  deflateReset(&z);
  const int32_t dictionary = primed < kWindow ? primed : kWindow;
  if (dictionary > 0) deflateSetDictionary(&z, w.priming + primed - dictionary, dictionary);
  z.next_out = b.packed;
  z.avail_out = static_cast<uInt>(b.packedRoom);
  uint32_t adler = static_cast<uint32_t>(adler32(0, Z_NULL, 0));
  bool well = true;
  for (int32_t r = b.before; r < b.before + b.rows && well; ++r) {
    const uint8_t* row = b.raw + static_cast<size_t>(r) * shape.stride;
    const uint8_t* filtered = FilterRow(row, above, shape.rowBytes, shape.rgb, w.candidates);
    adler = static_cast<uint32_t>(adler32(adler, filtered, static_cast<uInt>(filteredRow)));
    z.next_in = const_cast<uint8_t*>(filtered);
    z.avail_in = static_cast<uInt>(filteredRow);
    well = deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    above = row;
  }
  const int rc = well ? deflate(&z, b.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
  // Room left over means the flush is complete.
  b.packedWell = z.avail_out > 0 && (b.last ? rc == Z_STREAM_END : rc == Z_OK);
  b.packedBytes = b.packedRoom - static_cast<int32_t>(z.avail_out);
  b.adler = adler;
  b.filteredBytes = b.rows * filteredRow;
}

void RunWorker(Pool* pool, int index) {
  std::unique_lock<std::mutex> held(pool->lock);
  for (;;) {
    pool->filled.wait(held, [pool] { return pool->stopping || pool->takenCount < pool->filledCount; });
    if (pool->stopping) return;
    Block& b = BlockOf(*pool, pool->takenCount++);
    held.unlock();
    PackBlock(*pool, pool->resources[index], b);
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
  for (Worker& w : pool.resources) {
    if (w.zReady) deflateEnd(&w.z);
    FreeCandidates(w.candidates);
    free(w.priming);
    free(w.zeros);
  }
  for (Block& b : pool.blocks) {
    free(b.raw);
    free(b.packed);
  }
  free(pool.idat);
}

bool AllocateWorker(Worker& w, const Pool& pool, const DeflateSetting& setting) {
  const RowShape& shape = pool.shape;
  w.priming = static_cast<uint8_t*>(malloc(static_cast<size_t>(pool.primeRows) * (shape.rowBytes + 1)));
  w.zeros = static_cast<uint8_t*>(calloc(shape.stride, 1));
  if (!w.priming || !w.zeros || !AllocateCandidates(w.candidates, shape.rowBytes, shape.rgb)) return false;
  w.zReady = deflateInit2(&w.z, setting.level, Z_DEFLATED, -kWindowBits, kMemLevel, setting.strategy) == Z_OK;
  return w.zReady;
}

// Blocks, worker resources and workers for up to threads workers; false when not even one
// worker could be had (nothing shown: the one-thread way is taken instead).
bool StartPool(Pool& pool, int threads, int32_t blockBytes, const DeflateSetting& setting) {
  if (threads > kMaxWorkers) threads = kMaxWorkers;
  const RowShape& shape = pool.shape;
  const int32_t filteredRow = shape.rowBytes + 1;
  pool.level = setting.level;
  pool.blockRows = blockBytes / filteredRow > 0 ? blockBytes / filteredRow : 1;
  pool.primeRows = (kWindow + filteredRow - 1) / filteredRow;
  pool.blockCount = threads + 2;
  pool.idat = static_cast<uint8_t*>(malloc(kIdatBytes));
  if (!pool.idat) return false;
  const size_t rawBytes = static_cast<size_t>(pool.primeRows + 1 + pool.blockRows) * shape.stride;
  const uLong room = deflateBound(nullptr, static_cast<uLong>(pool.blockRows) * filteredRow) + 64;  // and a flush
  for (int i = 0; i < pool.blockCount; ++i) {
    Block& b = pool.blocks[i];
    b.raw = static_cast<uint8_t*>(malloc(rawBytes));
    b.packed = static_cast<uint8_t*>(malloc(room));
    b.packedRoom = static_cast<int32_t>(room);
    if (!b.raw || !b.packed) return false;
  }
  while (pool.resourceCount < threads && AllocateWorker(pool.resources[pool.resourceCount], pool, setting))
    ++pool.resourceCount;
  // The workers take no ending signal: the writer's thread runs the clean-up.
  HoldEndingSignals();
  while (pool.workerCount < pool.resourceCount) {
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

// The stream goes out in IDAT chunks of kIdatBytes, however the blocks fall.
void AddToIdat(Pool& pool, const uint8_t* data, int32_t n) {
  while (n > 0 && !job.failed) {
    const int32_t room = kIdatBytes - pool.idatBytes;
    const int32_t piece = n < room ? n : room;
    memcpy(pool.idat + pool.idatBytes, data, piece);
    pool.idatBytes += piece;
    data += piece;
    n -= piece;
    if (pool.idatBytes == kIdatBytes) {
      WriteChunk("IDAT", pool.idat, kIdatBytes);
      pool.idatBytes = 0;
    }
  }
}

// Waits for the oldest unwritten block and adds it to the stream (the zlib header before
// the first, the Adler-32 of the whole after the last).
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
  if (s.written == 0) {
    uint8_t header[2];
    ZlibHeader(pool.level, header);
    AddToIdat(pool, header, 2);
  }
  AddToIdat(pool, b.packed, b.packedBytes);
  s.adler = static_cast<uint32_t>(adler32_combine(s.adler, b.adler, b.filteredBytes));
  if (b.last) {
    uint8_t trailer[4];
    PutBe32(trailer, s.adler);
    AddToIdat(pool, trailer, 4);
    if (pool.idatBytes > 0) WriteChunk("IDAT", pool.idat, pool.idatBytes);
  }
  std::lock_guard<std::mutex> held(pool.lock);
  b.state = kFree;
  ++s.written;
}

// Makes the next block of the ring the one being filled, its own rows starting at row
// first, with the raw rows before them copied from the block before; its slot is written
// out first if an older block still holds it.
Block& TakeBlock(Pool& pool, Stream& s, int32_t first) {
  if (s.filling - s.written >= pool.blockCount) WriteOldest(pool, s);
  Block& b = BlockOf(pool, s.filling);
  b.rows = 0;
  b.last = false;
  b.before = first < pool.primeRows + 1 ? first : pool.primeRows + 1;
  if (s.filling > 0) {
    const Block& previous = BlockOf(pool, s.filling - 1);
    const int32_t stride = pool.shape.stride;
    const int32_t end = previous.before + previous.rows;
    memcpy(b.raw, previous.raw + static_cast<size_t>(end - b.before) * stride, static_cast<size_t>(b.before) * stride);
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

void DeflateInBlocks(Pool& pool) {
  const int32_t height = job.image.height;
  Stream s = {0, 0, static_cast<uint32_t>(adler32(0, Z_NULL, 0))};
  Block* b = &TakeBlock(pool, s, 0);
  for (int32_t y = 0; y < height && !job.failed; ++y) {
    if (b->rows == pool.blockRows) {
      HandToWorkers(pool, *b, false);
      ++s.filling;
      b = &TakeBlock(pool, s, y);
      if (job.failed) break;
    }
    uint8_t* row = b->raw + static_cast<size_t>(b->before + b->rows) * pool.shape.stride;
    if (!ReadRow(pool.shape, row)) break;
    ++b->rows;
    ShowProgress(PercentOf(y + 1, height));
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

PngDeflatePlan PngDeflatePlanFor(int bits, int64_t filteredBytes) {
  PngDeflatePlan plan = {1, kBlockBytes};
  const int32_t smallest = SettingFor(bits).smallestBlockBytes;
  // Built without its fast versions, the program deflates on its own thread alone.
  const int cpus = IMAGETOOLS_FAST_PATHS ? UsableCpuCount() : 1;
  if (filteredBytes < 2 * static_cast<int64_t>(smallest) || cpus < 2) return plan;
  const int threads = cpus < kMaxWorkers ? cpus : kMaxWorkers;
  const int64_t even = (filteredBytes + threads - 1) / threads;
  if (even < kBlockBytes) plan.blockBytes = static_cast<int32_t>(even < smallest ? smallest : even);
  const int64_t blocks = (filteredBytes + plan.blockBytes - 1) / plan.blockBytes;
  plan.threads = blocks < threads ? static_cast<int>(blocks) : threads;
  return plan;
}

void WritePngImage() {
  const ImageInfo& image = job.image;
  const int64_t filteredBytes = static_cast<int64_t>(image.height) *
                                (PackedRowBytes(image.width, image.bitsPerPixel) + 1);
  WritePngImageWith(PngDeflatePlanFor(image.bitsPerPixel, filteredBytes));
}

void WritePngImageWith(const PngDeflatePlan& plan) {
  const ImageInfo& image = job.image;
  const int bits = image.bitsPerPixel;
  const DeflateSetting setting = SettingFor(bits);
  const RowShape shape = ShapeOfRows();
  ResetBufferedWriter();
  WriteHead(bits);
  bool pooled = false;
  if (plan.threads > 1 && plan.blockBytes > 0 && !job.failed) {
    Pool pool{};
    pool.shape = shape;
    pooled = StartPool(pool, plan.threads, plan.blockBytes, setting);
    if (pooled) DeflateInBlocks(pool);
    EndPool(pool);
  }
  if (!pooled && !job.failed) DeflateInOneStream(shape, setting);
  if (!job.failed) WriteChunk("IEND", nullptr, 0);
  if (!job.failed) FlushWrites(job.files.outputHandle);
}
