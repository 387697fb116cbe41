// GIF reader: the first image of a GIF87a or GIF89a file, at its own size wherever it lies
// on the logical screen, with a global or local colour table of 1 to 8 bits, interlaced or
// not; extension blocks are skipped. Refuses an image without pixels, a code size outside
// 2..11, an index beyond the colour table, and any data stream that does not yield exactly
// width x height pixels before it ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/gif.h"
#include "formats/gif_lzw.h"
#include "formats/index_rows.h"
#include "io/buffered_io.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

bool ReadExact(void* data, int32_t n) {
  if (ReadFully(job.files.sourceHandle, data, n)) return true;
  BadFile();
  return false;
}

// Sets the depth and the row length; false (with a message) for a depth the row
// arithmetic cannot hold.
bool SetDepth(int16_t bits) {
  ImageInfo& image = job.image;
  image.bitsPerPixel = bits;
  int32_t rowBytes = PackedRowBytes(image.width, bits);
  if (!RowBytesFit(rowBytes)) return false;
  image.rowBytes = static_cast<int16_t>(rowBytes);
  return true;
}

// Skips the sub-blocks of an extension, the file standing just after its label byte.
bool SkipSubBlocks() {
  const int16_t source = job.files.sourceHandle;
  for (;;) {
    uint8_t size;
    if (!ReadExact(&size, 1)) return false;
    if (size == 0) return true;
    if (FileSeek(source, size, kSeekCurrent) < 0) {
      BadFile();
      return false;
    }
  }
}

// ---- the passes after decoding ----

// 4 bits: two pixel bytes become one byte, the left pixel in the high nibble.
// 1 bit: eight pixel bytes become one byte, the left pixel in the top bit.
void RepackRows(int16_t bits) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t width = image.width;
  const int32_t rowBytes = PackedRowBytes(width, bits);
  NextWorkFile();
  if (job.failed) return;
  uint8_t* row = static_cast<uint8_t*>(calloc(width > 0 ? width : 1, 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadExact(row, width)) break;
    PackIndexes(row, width, bits, row);  // in place: each byte is written after its pixels are read
    if (!CheckedWrite(f.workHandle, row, rowBytes)) break;
  }
  free(row);
  image.rowBytes = static_cast<int16_t>(rowBytes);
  HandOverWorkFile();
}

// Interlaced rows come in four passes; each goes to its place in a new work file.
void ReorderRows() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  ShowStatus(kStatusSequentializing);
  ShowProgress(0);
  NextWorkFile();
  if (job.failed) return;
  const int32_t rowBytes = image.rowBytes;
  uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  int32_t done = 0;
  for (const GifInterlacePass& pass : kGifInterlacePasses) {
    for (int32_t r = pass.first; r < image.height && !job.failed; r += pass.step) {
      if (!ReadExact(row, rowBytes)) break;
      if (FileSeek(f.workHandle, r * rowBytes, kSeekSet) < 0) {
        ShowMessage(kInsufficientDiskSpace);
        break;
      }
      if (!CheckedWrite(f.workHandle, row, rowBytes)) break;
      ShowProgress(PercentOf(++done, image.height));
    }
  }
  free(row);
  HandOverWorkFile();
}

// ---- LZW decoding, the plain version ----
//
// Each code stands for a string of pixels: a root for its own index, every later code
// for the string of the code before it followed by the first pixel of its own string.
// A string is written by following its prefixes back to its root, the pixels pushed on
// a stack last first.

// The codes of the data sub-blocks, least significant bit first.
struct CodeReader {
  int16_t source;
  uint8_t block[kGifMaxSubBlock];
  int32_t blockBytes;
  int32_t at;     // the next byte of block
  uint32_t bits;  // bits not yet used, the oldest lowest
  int32_t bitsHeld;
  bool terminated;  // the zero-length sub-block came
  bool cutShort;    // the file ended where a sub-block should be
};

// The next data byte, from the next sub-block when this one is used up; -1 once the
// sub-blocks have ended. A sub-block that the file cuts short is not used.
int32_t NextDataByte(CodeReader& r) {
  while (r.at == r.blockBytes) {
    if (r.terminated || r.cutShort) return -1;
    uint8_t count;
    if (BufferedRead(r.source, &count, 1) != 1) {
      r.cutShort = true;
    } else if (count == 0) {
      r.terminated = true;
    } else if (BufferedRead(r.source, r.block, count) != count) {
      r.cutShort = true;
    } else {
      r.blockBytes = count;
      r.at = 0;
    }
  }
  return r.block[r.at++];
}

// The next code of width bits; -1 when the data ends before it.
int32_t NextCode(CodeReader& r, int32_t width) {
  while (r.bitsHeld < width) {
    const int32_t byte = NextDataByte(r);
    if (byte < 0) return -1;
    r.bits |= static_cast<uint32_t>(byte) << r.bitsHeld;
    r.bitsHeld += 8;
  }
  const int32_t code = static_cast<int32_t>(r.bits & ((1u << width) - 1));
  r.bits >>= width;
  r.bitsHeld -= width;
  return code;
}

// Held in memory of its own: the stack of a decoding pass stays small.
struct PlainLzwState {
  CodeReader codes;
  uint16_t prefix[kGifTableSize];    // the code of the string less its last pixel
  uint8_t lastPixel[kGifTableSize];  // and that pixel
  uint8_t stack[kGifTableSize];      // the string being written, filled from the top
};

}  // namespace

void DecodeGifLzwPlain(int32_t minimumCodeSize, int32_t colours) {
  PlainLzwState* lzw = static_cast<PlainLzwState*>(calloc(1, sizeof(PlainLzwState)));
  if (!lzw) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  const int16_t work = job.files.workHandle;
  const int32_t total = static_cast<int32_t>(job.image.width) * job.image.height;
  const int32_t clear = 1 << minimumCodeSize;
  const int32_t end = clear + 1;
  CodeReader& r = lzw->codes;
  r.source = job.files.sourceHandle;
  // A stream that does not begin with a clear code is read as if it did.
  int32_t width = minimumCodeSize + 1;
  int32_t next = end + 1;  // the code the next string defined is given
  int32_t previous = -1;   // none after a clear code: its first code defines nothing
  int32_t written = 0;
  int16_t shown = 0;
  int32_t nextStep = 0;  // the first count of pixels that can show the next figure
  bool ranOut = false;
  for (;;) {
    const int32_t code = NextCode(r, width);
    if (code < 0) {
      ranOut = true;
      break;
    }
    if (code == clear) {
      width = minimumCodeSize + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) break;
    // A root needs a colour; a later code must be defined, or be the one this very code
    // defines: the previous string followed by its own first pixel.
    const bool definedHere = code == next;
    if (code < clear ? code >= colours : code > next || (definedHere && previous < 0)) {
      BadFile();
      break;
    }
    uint8_t* const top = lzw->stack + kGifTableSize;
    uint8_t* string = top;
    int32_t c = code;
    if (definedHere) {
      --string;  // its last pixel, known once the first is
      c = previous;
    }
    for (; c > end; c = lzw->prefix[c]) *--string = lzw->lastPixel[c];
    *--string = static_cast<uint8_t>(c);
    const uint8_t first = static_cast<uint8_t>(c);
    if (definedHere) top[-1] = first;

    // Pixels past the last one are dropped; their strings still define codes.
    const int32_t n = static_cast<int32_t>(top - string);
    const int32_t kept = n < total - written ? n : total - written;
    if (kept > 0) {
      BufferedWrite(work, string, static_cast<int16_t>(kept));
      written += kept;
    }
    // A full table takes no more entries; decoding goes on with the ones it has.
    if (previous >= 0 && next < kGifTableSize) {
      lzw->prefix[next] = static_cast<uint16_t>(previous);
      lzw->lastPixel[next] = first;
      ++next;
      // One step behind the encoder: widen once the next code no longer fits.
      if (next == 1 << width && width < kGifMaxCodeWidth) ++width;
    }
    previous = code;

    if (kept > 0 && written >= nextStep) {
      const int16_t percent = PercentOf(written, total);
      if (percent != shown) {  // the keyboard is looked at once per step shown
        ShowProgress(percent);
        shown = percent;
      }
      nextStep = static_cast<int32_t>((static_cast<int64_t>(percent + 1) * total + 99) / 100);
    }
    if (job.failed) break;  // a full disk, or the user's abort
  }
  if (!job.failed && ((ranOut && r.cutShort) || written < total)) BadFile();
  free(lzw);
}

const GifLzwDecoderVersion kGifLzwDecoderVersions[] = {
    {"plain", DecodeGifLzwPlain},
#if IMAGETOOLS_FAST_PATHS
    {"words", DecodeGifLzwWords},
#endif
};
const int kGifLzwDecoderVersionCount = sizeof kGifLzwDecoderVersions / sizeof kGifLzwDecoderVersions[0];

// File layout read here (little-endian):
//   0  6  signature "GIF" and version (87a or 89a, not examined)
//   6  2  logical screen width (not used: the image keeps its own size)
//   8  2  logical screen height (not used)
//  10  1  packed: bit 7 global colour table, bits 0-2 table bits - 1
//  11  2  background colour, pixel aspect ratio (ignored)
//  13     global colour table, 3 x 2^bits bytes of red, green, blue
//  then extension blocks ('!' label sub-blocks...) up to the image descriptor:
//   0  1  ','
//   1  2  left (ignored: the image is read on its own, never cut to the screen)
//   3  2  top (ignored)
//   5  2  image width: the width read
//   7  2  image height: the height read
//   9  1  packed: bit 7 local colour table, bit 6 interlaced, bits 0-2 table bits - 1
//  10     local colour table, replacing the global one
//  then the LZW minimum code size byte, and the data sub-blocks.
void ReadGifHeader(GifFacts& facts) {
  ImageInfo& image = job.image;
  const int16_t source = job.files.sourceHandle;
  if (FileSeek(source, 0, kSeekSet) < 0) {
    BadFile();
    return;
  }
  uint8_t signature[6];
  if (!ReadExact(signature, 6)) return;
  if (memcmp(signature, "GIF", 3) != 0) {
    BadFile();
    return;
  }
  uint8_t screen[7];
  if (!ReadExact(screen, 7)) return;
  int16_t bits = static_cast<int16_t>((screen[4] & 7) + 1);
  bool haveTable = false;
  if (screen[4] & kGifGlobalTableFlag) {
    if (!ReadExact(image.inputPalette, 3 << bits)) return;
    haveTable = true;
  }

  uint8_t descriptor[10];
  for (;;) {
    if (!ReadExact(descriptor, 10)) return;
    if (descriptor[0] == kGifImageSeparator) break;
    if (descriptor[0] != kGifExtensionIntroducer) {
      BadFile();
      return;
    }
    if (FileSeek(source, -8, kSeekCurrent) < 0) {  // back to just after the label
      BadFile();
      return;
    }
    if (!SkipSubBlocks()) return;
  }
  const uint16_t width = GetLe16(descriptor + 5);
  const uint16_t height = GetLe16(descriptor + 7);
  if (width == 0 || height == 0 || width > INT16_MAX || height > INT16_MAX) {  // no picture, or none held
    BadFile();
    return;
  }
  image.width = static_cast<int16_t>(width);
  image.height = static_cast<int16_t>(height);
  const uint8_t packed = descriptor[9];
  if (packed & kGifGlobalTableFlag) {
    bits = static_cast<int16_t>((packed & 7) + 1);
    if (!ReadExact(image.inputPalette, 3 << bits)) return;
    haveTable = true;
  }
  if (!SetDepth(bits)) return;
  // Without any colour table the indexes are taken as grey levels.
  image.paletteSource = haveTable ? kPaletteFromFile : kPaletteGrayRamp;

  // Codes of the stated size, whatever the table's bits; size 12 leaves no room for a
  // code beside the clear code in 12-bit codes.
  uint8_t codeSize;
  if (!ReadExact(&codeSize, 1)) return;
  if (codeSize < 2 || codeSize >= kGifMaxCodeWidth) {
    BadFile();
    return;
  }
  facts.minimumCodeSize = codeSize;
  facts.colours = static_cast<int16_t>(1 << bits);
  facts.interlaced = (packed & kGifInterlacedFlag) != 0;
}

void ReadGifImage(const GifFacts& facts) {
  ImageInfo& image = job.image;
  const int16_t bits = image.bitsPerPixel;  // the raster's: 2 to 7 table bits are held at 4 or 8
  if (bits != 1 && bits != 4 && bits != 8) {
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  NextWorkFile();
  if (job.failed) return;
  ResetBufferedReader();
  ResetBufferedWriter();
  kGifLzwDecoderVersions[kGifLzwDecoderVersionCount - 1].decode(facts.minimumCodeSize, facts.colours);
  // After a failed write the bytes still waiting would only meet the full disk again.
  if (job.failed)
    ResetBufferedWriter();
  else
    FlushWrites(job.files.workHandle);
  HandOverWorkFile();
  if (job.failed) return;

  // The decoded raster has one byte per pixel.
  image.rowBytes = image.width;
  if (bits != 8) RepackRows(bits);
  if (!job.failed && facts.interlaced) ReorderRows();
}
