// The fast version of DecodeGifLzwPlain (gif_reader.cpp): the same pixels, messages and
// progress for every stream, from strings written a word at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/gif.h"
#include "formats/gif_lzw.h"
#include "io/buffered_io.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"

namespace {

// ---- LZW decoding ----
//
// Every code keeps the last 1 to 8 bytes of its string (its tail) and the code whose
// string is all the bytes before them (a multiple of 8 bytes long, so its tail is full):
// a string is written back to front a whole word at a time rather than a byte per step,
// straight into the buffered writer's buffer. The sub-blocks' data bytes are gathered
// into one run, so a code is read with one word load, a shift and a mask. The common
// codes are decoded by a loop of their own, DecodeUsualCodes, whose state lives in
// locals, few enough to stay in registers.

enum StreamEnd { kStreamRunning, kStreamTerminator, kStreamEndOfFile };

const int32_t kTail = 8;         // bytes a code keeps of its string
const int32_t kInputRun = 4096;  // sub-block data gathered at a time
const int32_t kLongestString = kGifTableSize;

// Two arrays, indexed by the code: the tails, and the length (less 1) in the low 16 bits
// of a word whose high 16 hold the head, so that one load and one store serve both.
struct LzwTable {
  // The string's last (lengthLess1 % 8) + 1 bytes, the first lowest, 0 above them.
  uint64_t tail[kGifTableSize];
  uint32_t shape[kGifTableSize];  // lengthLess1 | head << 16
};

inline size_t LengthLess1(const LzwTable& t, size_t code) { return t.shape[code] & 0xFFFF; }

// The length (less 1) of the clear and the end code: as no string ends before guard,
// DecodeUsualCodes leaves them to the general loop without a test of its own.
const uint16_t kNoString = 0xFFFF;

struct LzwDecoder {
  LzwTable* table;
  uint8_t* input;    // data bytes of the sub-blocks gathered, kInputRun
  uint8_t* scratch;  // a string past the last pixel
  int32_t inputPosition;
  int32_t inputEnd;
  StreamEnd dataEnd;  // how the sub-blocks ended, once the gathering has met the end
};

// Moves the bytes not yet used to the front, with the 8 before them (whose bits the
// accumulator may hold, and DecodeUsualCodes reads again), and appends whole sub-blocks
// while another one fits. A sub-block that the file cuts short is not used.
void GatherSubBlocks(LzwDecoder& d, int16_t source) {
  const int32_t kept = d.inputPosition < 8 ? d.inputPosition : 8;
  const int32_t from = d.inputPosition - kept;
  memmove(d.input, d.input + from, d.inputEnd - from);
  d.inputPosition = kept;
  d.inputEnd -= from;
  while (d.dataEnd == kStreamRunning && d.inputEnd + kGifMaxSubBlock <= kInputRun) {
    uint8_t count;
    if (BufferedRead(source, &count, 1) != 1) {
      d.dataEnd = kStreamEndOfFile;
    } else if (count == 0) {
      d.dataEnd = kStreamTerminator;
    } else if (BufferedRead(source, d.input + d.inputEnd, count) != count) {
      d.dataEnd = kStreamEndOfFile;
    } else {
      d.inputEnd += count;
    }
  }
}

// Eight bytes as a number, the first byte lowest, whatever the host's byte order.
inline uint64_t Load64Le(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Store64Le(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  memcpy(p, &v, sizeof v);
}

// Writes the string of code, lengthLess1 + 1 bytes, at out and up to 7 bytes past it;
// returns its first byte, from the table rather than from out, where a byte load just
// behind a word store would wait.
inline uint8_t WriteString(const LzwTable& t, size_t code, size_t lengthLess1, uint8_t* out) {
  uint64_t bytes = t.tail[code];
  for (size_t at = lengthLess1 & ~(kTail - 1); at > 0; at -= kTail) {
    Store64Le(out + at, bytes);
    code = t.shape[code] >> 16;
    bytes = t.tail[code];
  }
  Store64Le(out, bytes);
  return static_cast<uint8_t>(bytes);
}

// Defines code as the string of previous followed by first. The tail is made in a
// register and stored as one word, which the next expansion can load; tails are 0 above
// their bytes, so first is simply or-ed in.
inline void DefineCode(LzwTable& t, size_t code, size_t previous, uint8_t first) {
  const uint32_t shape = t.shape[previous] + 1u;  // one byte longer, the same head
  const uint32_t shift = (8 * shape) & 63;        // the place of first in previous's tail
  if (shift != 0) {
    t.tail[code] = t.tail[previous] | uint64_t{first} << shift;
    t.shape[code] = shape;
  } else {  // previous's tail is full
    t.tail[code] = first;
    t.shape[code] = (shape & 0xFFFF) | static_cast<uint32_t>(previous) << 16;
  }
}

// The decoding state that DecodeUsualCodes takes over and hands back.
struct LzwRun {
  const uint8_t* input;  // the gathered data
  const uint8_t* in;
  const uint8_t* inStop;
  uint64_t accumulator;
  int32_t bitsHeld;
  int32_t width;
  uint32_t mask;
  int32_t last;
  int32_t previous;
  uint8_t* cursor;
  const uint8_t* guard;
};

// The common case of DecodePixels' loop, kept apart so that its state stays in registers
// (around the calls of the general loop it would live on the stack). Decodes codes while
// each is usual, defined and not a clear or end code, with a string that ends before
// guard, while the table takes entries and 8 gathered bytes are left; it stops before the
// first code that is not, which the general loop then reads again. last is past the end
// code, so a code one above it is never the end code.
__attribute__((noinline)) void DecodeUsualCodes(LzwTable& t, LzwRun& run) {
  // The bits are counted from run.input: the 8 bytes from the one holding the next bit
  // give a group of codes of their own, and the bits held need no register.
  const uint8_t* const input = run.input;
  size_t position = static_cast<size_t>(run.in - input) * 8 - run.bitsHeld;
  const size_t stop = static_cast<size_t>(run.inStop - input) * 8;
  // Full words, which index the table without a widening of their own.
  size_t width = static_cast<size_t>(run.width);
  size_t mask = run.mask;
  size_t last = static_cast<size_t>(run.last);
  size_t previous = static_cast<size_t>(run.previous);
  // As numbers, so that the sum with kNoString is no pointer past the buffer.
  uintptr_t cursor = reinterpret_cast<uintptr_t>(run.cursor);
  const uintptr_t guard = reinterpret_cast<uintptr_t>(run.guard);
  while (position < stop) {
    // At least 57 bits: every code of at most 12 bits that begins in the first 46.
    uint64_t accumulator = Load64Le(input + (position >> 3)) >> (position & 7);
    const size_t wordEnd = position + 46;
    do {
      const size_t code = accumulator & mask;
      uint8_t* const out = reinterpret_cast<uint8_t*>(cursor);
      uintptr_t after;
      uint8_t first;
      if (code <= last) {
        const size_t lengthLess1 = LengthLess1(t, code);
        after = cursor + lengthLess1 + 1;
        if (after >= guard) goto stop;
        first = WriteString(t, code, lengthLess1, out);
      } else if (code == last + 1) {  // the code being defined: previous and its first byte
        const size_t lengthLess1 = LengthLess1(t, previous);
        after = cursor + lengthLess1 + 2;
        if (after >= guard) goto stop;
        first = WriteString(t, previous, lengthLess1, out);
        out[lengthLess1 + 1] = first;
      } else {
        goto stop;
      }
      accumulator >>= width;
      position += width;
      DefineCode(t, ++last, previous, first);
      previous = code;
      cursor = after;
      if (last == mask) {
        if (width == kGifMaxCodeWidth) goto stop;  // the table is full
        ++width;
        mask = (size_t{1} << width) - 1;
      }
    } while (position < wordEnd);
  }
stop:
  // Back to whole bytes and the bits of the last one not yet used.
  const int32_t part = static_cast<int32_t>(position & 7);
  run.in = input + (position >> 3) + (part != 0);
  run.bitsHeld = part != 0 ? 8 - part : 0;
  run.accumulator = part != 0 ? input[position >> 3] >> part : 0;
  run.width = static_cast<int32_t>(width);
  run.mask = static_cast<uint32_t>(mask);
  run.last = static_cast<int32_t>(last);
  run.previous = static_cast<int32_t>(previous);
  run.cursor = reinterpret_cast<uint8_t*>(cursor);
}

// Decodes the data stream into workHandle: exactly width x height pixels, extra pixels
// dropped. A stream that ends (file end, missing end code or early end code) before
// every pixel is there, or holds an undefined code or an index of colours or more, is
// "Error in Input File".
void DecodePixels(LzwDecoder& d, int32_t minimumCodeSize, int32_t colours) {
  const int16_t source = job.files.sourceHandle;
  const int16_t work = job.files.workHandle;
  const int32_t total = static_cast<int32_t>(job.image.width) * job.image.height;
  LzwTable& t = *d.table;

  // The clear code follows from the code size, which may exceed the table's bits: a root
  // beyond the table is an index without a colour, given no string so that both loops
  // stop at it. Every pixel byte is first written as a root, so that finds them all.
  const int32_t roots = 1 << minimumCodeSize;
  const int32_t clear = roots;
  const int32_t end = clear + 1;
  const int32_t firstWidth = minimumCodeSize + 1;
  for (int32_t i = 0; i < roots; ++i) {
    t.tail[i] = static_cast<uint64_t>(i);
    t.shape[i] = i < colours ? static_cast<uint32_t>(i) << 16 : kNoString;
  }
  t.shape[clear] = kNoString;
  t.shape[end] = kNoString;
  d.inputPosition = 0;
  d.inputEnd = 0;
  d.dataEnd = kStreamRunning;
  const uint8_t* in = d.input;      // the next byte of the gathered data
  const uint8_t* inStop = d.input;  // 8 bytes before its end
  uint64_t accumulator = 0;         // bits not yet used, the oldest lowest
  int32_t bitsHeld = 0;
  // After a clear code only the roots are defined, and the code after it defines
  // nothing. A reset leaves last one below the end code with root 0 as the previous
  // code: the entry the first code would make lands on the end code's place, which is
  // left as it is, and last is the end code again, as if nothing had been defined.
  const int32_t resetLast = end - 1;
  // A stream that does not begin with a clear code is read as if it did.
  int32_t width = firstWidth;
  uint32_t mask = (1u << width) - 1;  // also the last code of this width
  int32_t last = resetLast;           // the highest code defined
  int32_t previous = 0;
  bool dataRanOut = false;

  // Strings go straight into the writer's buffer from base on; the writer counts them at
  // a flush and at the end. Until a string reaches guard, none needs a flush, is cut at
  // the last pixel, or shows the next figure of the progress.
  int16_t room;
  uint8_t* base = BufferedWriteCursor(&room);
  uint8_t* cursor = base;
  int32_t writtenBefore = 0;  // pixels written before base
  int16_t shown = 0;
  int32_t nextStep = 0;
  const uint8_t* guard = base;
  auto setGuard = [&]() {
    int32_t g = room + 1;
    if (total - writtenBefore + 1 < g) g = total - writtenBefore + 1;
    if (nextStep - writtenBefore < g) g = nextStep - writtenBefore;
    guard = base + (g > 0 ? g : 0);
  };
  setGuard();

  for (;;) {
    if (last > resetLast && last < kGifTableSize - 1) {
      LzwRun run = {d.input, in, inStop, accumulator, bitsHeld, width, mask, last, previous, cursor, guard};
      DecodeUsualCodes(t, run);
      in = run.in;
      accumulator = run.accumulator;
      bitsHeld = run.bitsHeld;
      width = run.width;
      mask = run.mask;
      last = run.last;
      previous = run.previous;
      cursor = run.cursor;
    }

    // The next code, least significant bit first. The accumulator is topped up before
    // every code, which costs less than a branch on whether it must be.
    if (in >= inStop) {
      d.inputPosition = static_cast<int32_t>(in - d.input);
      if (d.dataEnd == kStreamRunning) GatherSubBlocks(d, source);
      in = d.input + d.inputPosition;
      const uint8_t* const inputEnd = d.input + d.inputEnd;
      inStop = d.inputEnd > 8 ? inputEnd - 8 : d.input;
      if (in >= inStop) {  // the last few bytes, one at a time
        for (; in < inputEnd && bitsHeld <= 56; ++in, bitsHeld += 8)
          accumulator |= static_cast<uint64_t>(*in) << bitsHeld;
        d.inputPosition = static_cast<int32_t>(in - d.input);
        if (bitsHeld < width) {
          dataRanOut = true;
          break;
        }
      }
    }
    if (in < inStop) {
      // The bits loaded above the whole bytes taken are those of the next byte, so
      // loading it again later changes nothing.
      accumulator |= Load64Le(in) << bitsHeld;
      in += (63 - bitsHeld) >> 3;
      bitsHeld |= 56;
    }
    const int32_t code = static_cast<int32_t>(accumulator & mask);
    accumulator >>= width;
    bitsHeld -= width;

    if (static_cast<uint32_t>(code - clear) <= 1) {
      if (code == end) break;
      // A repeated clear code is one more reset.
      width = firstWidth;
      mask = (1u << width) - 1;
      last = resetLast;
      previous = 0;
      continue;
    }
    // The string of this code; or, for the code being defined by this very step, the
    // previous string followed by its own first byte.
    int32_t expanded;  // the code whose string is written
    int32_t n;
    if (code <= last) {
      expanded = code;
      if (LengthLess1(t, code) == kNoString) {  // an index beyond the colour table
        BadFile();
        break;
      }
      n = LengthLess1(t, code) + 1;
    } else if (code == last + 1 && last < kGifTableSize - 1) {
      expanded = previous;
      n = LengthLess1(t, previous) + 2;
    } else {  // only the roots are defined after a clear code
      BadFile();
      break;
    }
    uint8_t* out = cursor;
    if (n >= guard - cursor) {
      const bool fits = n <= total - (writtenBefore + static_cast<int32_t>(cursor - base));
      const int32_t free = room - static_cast<int32_t>(cursor - base);
      if (fits && n > free && free < kIoBufferSize) {  // as BufferedWrite would flush
        BufferedWriteAdvance(static_cast<int16_t>(cursor - base));
        FlushWrites(work);
        writtenBefore += static_cast<int32_t>(cursor - base);
        base = BufferedWriteCursor(&room);
        cursor = out = base;
        setGuard();
        if (job.failed) guard = base;  // the disk is full: this code's progress, then stop
      }
      // Strings past the last pixel are still decoded: the table needs their first byte.
      if (!fits) out = d.scratch;
    }
    const uint8_t first = WriteString(t, expanded, LengthLess1(t, expanded), out);
    if (code > last) out[n - 1] = first;

    // A full table takes no more entries; decoding goes on with the ones it has.
    if (last < kGifTableSize - 1) {
      // The new code: the string of previous followed by first.
      if (++last != end) DefineCode(t, static_cast<uint32_t>(last), static_cast<uint32_t>(previous), first);
      // One step behind the encoder: widen once the next code no longer fits.
      if (static_cast<uint32_t>(last) == mask && width < kGifMaxCodeWidth) {
        ++width;
        mask = (1u << width) - 1;
      }
    }
    previous = code;

    if (n < guard - cursor) {
      cursor += n;
      continue;
    }
    if (out != d.scratch) {
      cursor += n;
    } else {
      n = total - (writtenBefore + static_cast<int32_t>(cursor - base));
      if (n > 0) {
        BufferedWriteAdvance(static_cast<int16_t>(cursor - base));
        BufferedWrite(work, d.scratch, static_cast<int16_t>(n));
        writtenBefore += static_cast<int32_t>(cursor - base) + n;
        base = BufferedWriteCursor(&room);
        cursor = base;
      }
    }
    const int32_t written = writtenBefore + static_cast<int32_t>(cursor - base);
    if (n > 0 && written >= nextStep) {
      const int16_t percent = PercentOf(written, total);
      if (percent != shown) {  // the keyboard is looked at once per step shown
        ShowProgress(percent);
        shown = percent;
      }
      // The first count that shows the next figure: no division per string.
      nextStep = static_cast<int32_t>((static_cast<int64_t>(percent + 1) * total + 99) / 100);
    }
    setGuard();
    if (job.failed) break;  // a full disk, or the user's abort
  }
  BufferedWriteAdvance(static_cast<int16_t>(cursor - base));
  const int32_t written = writtenBefore + static_cast<int32_t>(cursor - base);
  if (!job.failed && ((dataRanOut && d.dataEnd == kStreamEndOfFile) || written < total)) BadFile();
}

}  // namespace

void DecodeGifLzwWords(int32_t minimumCodeSize, int32_t colours) {
  LzwDecoder d;
  d.table = static_cast<LzwTable*>(malloc(sizeof(LzwTable)));
  d.input = static_cast<uint8_t*>(malloc(kInputRun));
  d.scratch = static_cast<uint8_t*>(malloc(kLongestString + kTail));
  if (d.table && d.input && d.scratch)
    DecodePixels(d, minimumCodeSize, colours);
  else
    ShowMessage(kInsufficientBaseMemory);
  free(d.table);
  free(d.input);
  free(d.scratch);
}
