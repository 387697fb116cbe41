// GIF reader: the first image of a GIF87a or GIF89a file, with a global or local colour
// table, interlaced or not; extension blocks are skipped. Refuses an image placed away
// from the top left corner, a code size that is neither the depth nor 2, and any data
// stream that does not yield exactly width x height pixels before it ends.
#include <cstdlib>
#include <cstring>

#include "formats/gif.h"
#include "io/buffered_io.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// Kept from the header for ReadGifImage.
bool interlaced = false;
int16_t minimumCodeSize = 2;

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

// ---- LZW decoding ----

enum StreamEnd { kStreamRunning, kStreamEndCode, kStreamTerminator, kStreamEndOfFile };

struct LzwDecoder {
  uint16_t* prefix;  // code of the string without its last byte
  uint8_t* suffix;   // last byte of the string
  uint16_t* length;  // bytes in the string
  uint8_t* string;   // one decoded string
  uint8_t* block;    // the current sub-block
  int32_t roots;     // codes below this are single bytes
  int32_t clear;
  int32_t end;
  int32_t last;  // highest code defined
  int32_t width;
  uint32_t accumulator;
  int32_t bitsHeld;
  int32_t bytesLeft;
  int32_t blockPosition;
  StreamEnd streamEnd;
};

void ResetTable(LzwDecoder& d) {
  d.width = minimumCodeSize + 1;
  d.last = d.end;
}

// The next code, least significant bit first; -1 once the data has run out (streamEnd
// says how).
int32_t ReadCode(LzwDecoder& d, int16_t source) {
  while (d.bitsHeld < d.width) {
    if (d.bytesLeft == 0) {
      uint8_t count;
      if (BufferedRead(source, &count, 1) != 1) {
        d.streamEnd = kStreamEndOfFile;
        return -1;
      }
      if (count == 0) {
        d.streamEnd = kStreamTerminator;
        return -1;
      }
      if (BufferedRead(source, d.block, count) != count) {
        d.streamEnd = kStreamEndOfFile;
        return -1;
      }
      d.bytesLeft = count;
      d.blockPosition = 0;
    }
    d.accumulator |= static_cast<uint32_t>(d.block[d.blockPosition++]) << d.bitsHeld;
    d.bitsHeld += 8;
    --d.bytesLeft;
  }
  const int32_t code = static_cast<int32_t>(d.accumulator & ((1u << d.width) - 1));
  d.accumulator >>= d.width;
  d.bitsHeld -= d.width;
  return code;
}

// Writes the string of a defined code into the string buffer, back to front; returns
// its length.
int32_t Expand(LzwDecoder& d, int32_t code) {
  // The tables in locals: a byte store could otherwise alias them and force reloads.
  const uint16_t* prefix = d.prefix;
  const uint8_t* suffix = d.suffix;
  uint8_t* string = d.string;
  const int32_t end = d.end;
  const int32_t n = d.length[code];
  int32_t position = n;
  int32_t c = code;
  while (c > end && position > 1) {
    string[--position] = suffix[c];
    c = prefix[c];
  }
  string[0] = static_cast<uint8_t>(c);
  return n;
}

void Define(LzwDecoder& d, int32_t previous, uint8_t first) {
  ++d.last;
  d.prefix[d.last] = static_cast<uint16_t>(previous);
  d.suffix[d.last] = first;
  d.length[d.last] = static_cast<uint16_t>(d.length[previous] + 1);
}

// Decodes the data stream into workHandle: exactly width x height pixels, extra pixels
// dropped. A stream that ends (file end, missing end code or early end code) before
// every pixel is there, or holds an undefined code, is "Error in Input File".
void DecodePixels(LzwDecoder& d) {
  const int16_t source = job.files.sourceHandle;
  const int16_t work = job.files.workHandle;
  const int32_t total = static_cast<int32_t>(job.image.width) * job.image.height;
  int32_t written = 0;
  int16_t shown = 0;
  int32_t nextStep = 0;

  // The GIF standard derives the clear code from the code size; for every depth the
  // header check lets through this also gives 2^bits, and 4 for 1-bit images (size 2).
  d.roots = 1 << minimumCodeSize;
  d.clear = d.roots;
  d.end = d.clear + 1;
  for (int32_t i = 0; i < d.roots; ++i) {
    d.prefix[i] = static_cast<uint16_t>(i);
    d.suffix[i] = static_cast<uint8_t>(i);
    d.length[i] = 1;
  }
  d.accumulator = 0;
  d.bitsHeld = 0;
  d.bytesLeft = 0;
  d.blockPosition = 0;
  d.streamEnd = kStreamRunning;
  // A stream that does not begin with a clear code is read as if it did.
  ResetTable(d);
  bool havePrevious = false;
  int32_t previous = 0;

  while (!job.failed) {
    const int32_t code = ReadCode(d, source);
    if (code < 0) break;
    if (code == d.end) {
      d.streamEnd = kStreamEndCode;
      break;
    }
    if (code == d.clear) {  // a repeated clear code is one more reset
      ResetTable(d);
      havePrevious = false;
      continue;
    }
    int32_t n;
    if (!havePrevious) {
      if (code > d.last) {  // only the roots are defined after a clear code
        BadFile();
        break;
      }
      n = Expand(d, code);
    } else if (code <= d.last) {
      n = Expand(d, code);
      // A full table takes no more entries; decoding goes on with the ones it has.
      if (d.last < kGifTableSize - 1) Define(d, previous, d.string[0]);
    } else if (code == d.last + 1 && d.last < kGifTableSize - 1) {
      // The string being defined by this very code: the previous one plus its first byte.
      n = Expand(d, previous);
      d.string[n] = d.string[0];
      ++n;
      Define(d, previous, d.string[0]);
    } else {
      BadFile();
      break;
    }
    previous = code;
    havePrevious = true;
    // One step behind the encoder: widen once the next code no longer fits.
    if (d.last + 1 == (1 << d.width) && d.width < kGifMaxCodeWidth) ++d.width;

    const int32_t room = total - written;
    if (n > room) n = room;
    if (n > 0) {
      BufferedWrite(work, d.string, static_cast<int16_t>(n));
      written += n;
      if (written >= nextStep) {
        const int16_t percent = PercentOf(written, total);
        if (percent != shown) {  // the keyboard is looked at once per step shown
          ShowProgress(percent);
          shown = percent;
        }
        // The first count that shows the next figure: no division per string.
        nextStep = static_cast<int32_t>((static_cast<int64_t>(percent + 1) * total + 99) / 100);
      }
    }
  }
  if (!job.failed && (d.streamEnd == kStreamEndOfFile || written < total)) BadFile();
}

// ---- the passes after decoding ----

// 4 bits: two pixel bytes become one byte, the left pixel in the high nibble.
// 1 bit: eight pixel bytes become one byte, the left pixel in the top bit.
void RepackRows(int16_t bits) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t width = image.width;
  const int32_t rowBytes = PackedRowBytes(width, bits);
  const int32_t perByte = 8 / bits;
  NextWorkFile();
  if (job.failed) return;
  // Room for whole bytes of pixels; the pixels beyond the width stay 0.
  uint8_t* row = static_cast<uint8_t*>(calloc(rowBytes * perByte, 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadExact(row, width)) break;
    if (bits == 4) {
      for (int32_t i = 0; i < rowBytes; ++i)
        row[i] = static_cast<uint8_t>((row[2 * i] & 0x0F) << 4 | (row[2 * i + 1] & 0x0F));
    } else {
      for (int32_t i = 0; i < rowBytes; ++i) {
        const uint8_t* p = row + 8 * i;
        row[i] = static_cast<uint8_t>((p[0] & 1) << 7 | (p[1] & 1) << 6 | (p[2] & 1) << 5 | (p[3] & 1) << 4 |
                                      (p[4] & 1) << 3 | (p[5] & 1) << 2 | (p[6] & 1) << 1 | (p[7] & 1));
      }
    }
    // Packing in place leaves the zero tail beyond the width as it was.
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

}  // namespace

// File layout read here (little-endian):
//   0  6  signature "GIF" and version (87a or 89a, not examined)
//   6  2  logical screen width: the image width
//   8  2  logical screen height: the image height
//  10  1  packed: bit 7 global colour table, bits 0-2 depth - 1
//  11  2  background colour, pixel aspect ratio (ignored)
//  13     global colour table, 3 x 2^depth bytes of red, green, blue
//  then extension blocks ('!' label sub-blocks...) up to the image descriptor:
//   0  1  ','
//   1  2  left, must be 0
//   3  2  top, must be 0
//   5  4  image width and height (the screen's are used)
//   9  1  packed: bit 7 local colour table, bit 6 interlaced, bits 0-2 depth - 1
//  10     local colour table, replacing the global one
//  then the LZW minimum code size byte, and the data sub-blocks.
void ReadGifHeader() {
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
  image.width = static_cast<int16_t>(GetLe16(screen));
  image.height = static_cast<int16_t>(GetLe16(screen + 2));
  if (image.width <= 0 || image.height <= 0) {
    BadFile();
    return;
  }
  if (!SetDepth(static_cast<int16_t>((screen[4] & 7) + 1))) return;
  bool haveTable = false;
  if (screen[4] & kGifGlobalTableFlag) {
    if (!ReadExact(image.inputPalette, 3 << image.bitsPerPixel)) return;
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
  if (GetLe16(descriptor + 1) != 0 || GetLe16(descriptor + 3) != 0) {
    BadFile();
    return;
  }
  const uint8_t packed = descriptor[9];
  if (packed & kGifGlobalTableFlag) {
    if (!SetDepth(static_cast<int16_t>((packed & 7) + 1))) return;
    if (!ReadExact(image.inputPalette, 3 << image.bitsPerPixel)) return;
    haveTable = true;
  }
  // Without any colour table the indexes are taken as grey levels.
  image.paletteSource = haveTable ? kPaletteFromFile : kPaletteGrayRamp;

  uint8_t codeSize;
  if (!ReadExact(&codeSize, 1)) return;
  if (codeSize != image.bitsPerPixel && codeSize != 2) {
    BadFile();
    return;
  }
  minimumCodeSize = codeSize;
  interlaced = (packed & kGifInterlacedFlag) != 0;
}

void ReadGifImage() {
  ImageInfo& image = job.image;
  const int16_t bits = image.bitsPerPixel;
  if (bits != 1 && bits != 4 && bits != 8) {
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  LzwDecoder d;
  d.prefix = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  d.suffix = static_cast<uint8_t*>(malloc(kGifTableSize));
  d.length = static_cast<uint16_t*>(malloc(kGifTableSize * sizeof(uint16_t)));
  d.string = static_cast<uint8_t*>(malloc(kGifTableSize));
  d.block = static_cast<uint8_t*>(malloc(kGifMaxSubBlock));
  if (d.prefix && d.suffix && d.length && d.string && d.block) {
    NextWorkFile();
    if (!job.failed) {
      ResetBufferedReader();
      ResetBufferedWriter();
      DecodePixels(d);
      // After a failed write the bytes still waiting would only meet the full disk again.
      if (job.failed)
        ResetBufferedWriter();
      else
        FlushWrites(job.files.workHandle);
      HandOverWorkFile();
    }
  } else {
    ShowMessage(kInsufficientBaseMemory);
  }
  free(d.prefix);
  free(d.suffix);
  free(d.length);
  free(d.string);
  free(d.block);
  if (job.failed) return;

  // The decoded raster has one byte per pixel.
  image.rowBytes = image.width;
  if (bits != 8) RepackRows(bits);
  if (!job.failed && interlaced) ReorderRows();
}
