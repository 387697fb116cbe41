// Reads Windows bitmaps (info headers of 40, 52, 56, 108 and 124 bytes) and OS/2 bitmaps
// (12, 16 and 64 bytes) of 1, 2, 4, 8, 16, 24 and 32 bits, bottom-up or top-down, stored
// or RLE8/RLE4 coded (with delta escapes); 16- and 32-bit pixels (5-5-5 and 8-8-8, or the
// bit fields of the file) become 24-bit red, green, blue, and 2-bit pixels are held as 4.
// Writes uncompressed Windows bitmaps.
// Refused: other header sizes, embedded JPEG or PNG, the OS/2 Huffman and RLE24 codings,
// sizes beyond 16 bits, rows beyond 32 767 bytes, and files that end before their pixels do.
#include "formats/bmp.h"

#include <cstdlib>
#include <cstring>

#include "formats/index_rows.h"
#include "io/buffered_io.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// File header, as read (little-endian throughout):
//   offset width field
//    0     2     "BM"                        not checked
//    2     4     file size                   ignored
//    6     2+2   reserved                    ignored
//   10     4     offset of the pixel data    rows (or the RLE stream) start here
//   14     4     size of the second header   12, 16, 64 OS/2; 40, 52, 56, 108, 124 Windows
// Windows info header and OS/2 2.x header (offsets from the start of the file):
//   18     4     width (signed)              1..32767
//   22     4     height (signed)             1..32767 bottom row first, -1..-32767 top row first
//   26     2     planes                      ignored
//   28     2     bits per pixel              1, 2, 4, 8, 16, 24, 32
//   30     4     compression                 0 stored, 1 RLE8, 2 RLE4, 3 and 6 bit fields (Windows)
//   34     4     image size                  bytes of the RLE stream
//   38     4+4   resolution                  ignored
//   46     4     colours used                how many palette entries must be present
//   50     4     colours important           ignored
//   54     4x3   bit fields: red, green, blue masks, after a 40-byte header or inside a
//                longer one (then alpha, colour space and profile fields, all ignored)
// OS/2 2.x short header (16 bytes): width and height of 4 bytes at 18 and 22, planes at
// 26, bits at 28, nothing else. OS/2 1.x core header (12 bytes):
//   18     2     width                       1..32767
//   20     2     height                      1..32767
//   22     2     planes                      ignored
//   24     2     bits per pixel
// The palette follows the second header: 2^bits entries of blue, green, red and a
// reserved byte, or without the reserved byte after a 12-byte header.
const int32_t kFileHeaderSize = 14;
const int32_t kWindowsHeaderSize = 40;
const int32_t kOs2CoreHeaderSize = 12;
const int32_t kOs2ShortHeaderSize = 16;
const int32_t kOs2HeaderSize = 64;
const int32_t kHeadersSize = kFileHeaderSize + kWindowsHeaderSize;  // 54, where bit fields sit
const uint32_t kCompressionStored = 0;
const uint32_t kCompressionRle8 = 1;
const uint32_t kCompressionRle4 = 2;
const uint32_t kCompressionBitFields = 3;  // OS/2 2.x: Huffman 1-D, refused
const uint32_t kCompressionAlphaBitFields = 6;
const int32_t kLargestDimension = 32767;

// RLE records: a count byte, then a value byte or, after a count of 0, an escape.
const uint8_t kEscapeEndOfLine = 0;
const uint8_t kEscapeEndOfBitmap = 1;
const uint8_t kEscapeDelta = 2;  // first escape that is an absolute run: 3

struct BmpLayout {
  uint32_t headerSize;
  uint32_t dataOffset;
  int32_t width;
  int32_t height;  // rows, whatever their order
  bool topDown;
  uint16_t bits;
  uint32_t compression;
  uint32_t imageSize;
  uint32_t coloursUsed;
  uint32_t masks[3];  // 16 and 32 bits: where red, green and blue sit in a pixel
};

// Masks of the 16- and 32-bit layouts without bit fields: 5-5-5 and 8-8-8.
const uint32_t kDefaultMasks16[3] = {0x7C00, 0x03E0, 0x001F};
const uint32_t kDefaultMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};

bool IsDirectColour(uint32_t bits) { return bits == 16 || bits == 32; }

bool IsKnownDepth(uint32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// One colour channel of a 16- or 32-bit pixel.
struct Channel {
  uint32_t mask;
  int shift;  // of the mask's lowest bit
  int bits;   // 1..32
  uint8_t Of(uint32_t pixel) const {
    const uint32_t v = (pixel & mask) >> shift;
    // A channel of up to 8 bits moves up to the top of the byte, as 5-bit values do
    // elsewhere; a wider one keeps its top 8 bits.
    return static_cast<uint8_t>(bits <= 8 ? v << (8 - bits) : v >> (bits - 8));
  }
};

// A mask must be one run of set bits inside the pixel; the three must not overlap.
bool MakeChannels(const uint32_t masks[3], uint32_t pixelBits, Channel channels[3]) {
  const uint32_t inPixel = pixelBits == 32 ? 0xFFFFFFFFu : (1u << pixelBits) - 1;
  for (int c = 0; c < 3; ++c) {
    uint32_t m = masks[c];
    if (m == 0 || (m & ~inPixel) != 0) return false;
    for (int k = 0; k < c; ++k)
      if (m & masks[k]) return false;
    int shift = 0;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    if (m & (m + 1)) return false;  // a gap in the run
    int bits = 0;
    for (; m; m >>= 1) ++bits;
    channels[c] = Channel{masks[c], shift, bits};
  }
  return true;
}

// Rows are padded to a multiple of 4 bytes; 32-bit product, as every row size.
int32_t StoredRowBytes(int32_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// Palette entries stored for a depth: 2^bits up to 8 bits, none above.
int32_t PaletteEntries(int32_t bits) { return bits >= 1 && bits <= 8 ? 1 << bits : 0; }

// The palette entries the file holds: its colours-used count, or the depth's full table
// when the count is 0 or more than the depth holds.
int32_t PaletteColours(const BmpLayout& layout) {
  const int32_t entries = PaletteEntries(layout.bits);
  return layout.coloursUsed >= 1 && layout.coloursUsed < static_cast<uint32_t>(entries)
             ? static_cast<int32_t>(layout.coloursUsed)
             : entries;
}

bool IsOs2(const BmpLayout& layout) {
  return layout.headerSize == static_cast<uint32_t>(kOs2CoreHeaderSize) ||
         layout.headerSize == static_cast<uint32_t>(kOs2ShortHeaderSize) ||
         layout.headerSize == static_cast<uint32_t>(kOs2HeaderSize);
}

bool IsKnownHeaderSize(uint32_t size) {
  return size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

bool IsRunLength(const BmpLayout& layout) {
  return (layout.compression == kCompressionRle8 && layout.bits == 8) ||
         (layout.compression == kCompressionRle4 && layout.bits == 4);
}

bool HasBitFields(const BmpLayout& layout) {
  return !IsOs2(layout) &&
         (layout.compression == kCompressionBitFields || layout.compression == kCompressionAlphaBitFields);
}

// Whether the pixels are coded in a way this reader decodes: stored rows, RLE8 at 8 bits,
// RLE4 at 4, bit fields at 16 and 32 bits of a Windows file.
bool IsKnownCoding(const BmpLayout& layout) {
  if (layout.compression == kCompressionStored) return true;
  if (HasBitFields(layout)) return IsDirectColour(layout.bits);
  return IsRunLength(layout);
}

// Reads the file header and the second header from the current position of the source
// (the start of the file). False after "Error in Input File".
bool ReadLayout(BmpLayout& layout) {
  uint8_t h[kHeadersSize] = {};
  // An OS/2 file may be shorter than a Windows header, so take what there is.
  const int32_t got = FileRead(job.files.sourceHandle, h, kHeadersSize);
  if (got < kFileHeaderSize + 4) {
    BadFile();
    return false;
  }
  layout.dataOffset = GetLe32(h + 10);
  layout.headerSize = GetLe32(h + 14);
  const int32_t needed = layout.headerSize < static_cast<uint32_t>(kWindowsHeaderSize)
                             ? kFileHeaderSize + static_cast<int32_t>(layout.headerSize)
                             : kHeadersSize;
  if (!IsKnownHeaderSize(layout.headerSize) || got < needed) {
    BadFile();
    return false;
  }
  layout.compression = 0;
  layout.imageSize = 0;
  layout.coloursUsed = 0;
  int32_t height;
  if (layout.headerSize == static_cast<uint32_t>(kOs2CoreHeaderSize)) {
    layout.width = GetLe16(h + 18);
    height = GetLe16(h + 20);
    layout.bits = GetLe16(h + 24);
  } else {
    layout.width = static_cast<int32_t>(GetLe32(h + 18));
    height = static_cast<int32_t>(GetLe32(h + 22));
    layout.bits = GetLe16(h + 28);
    if (layout.headerSize != static_cast<uint32_t>(kOs2ShortHeaderSize)) {
      layout.compression = GetLe32(h + 30);
      layout.imageSize = GetLe32(h + 34);
      layout.coloursUsed = GetLe32(h + 46);
    }
  }
  layout.topDown = height < 0;
  layout.height = height < 0 && height >= -kLargestDimension ? -height : height;
  // Pixels that would start inside the headers belong to no picture.
  if (layout.width < 1 || layout.width > kLargestDimension || layout.height < 1 || layout.height > kLargestDimension ||
      !IsKnownCoding(layout) || layout.dataOffset < kFileHeaderSize + layout.headerSize) {
    BadFile();
    return false;
  }
  if (IsDirectColour(layout.bits)) {
    const uint32_t* defaults = layout.bits == 16 ? kDefaultMasks16 : kDefaultMasks32;
    memcpy(layout.masks, defaults, sizeof layout.masks);
    if (HasBitFields(layout)) {
      // Masks after a 40-byte header must come before the pixels (some writers leave
      // them out, and the pixels are no masks).
      uint8_t m[12];
      if (layout.dataOffset < kHeadersSize + sizeof m ||
          FileSeek(job.files.sourceHandle, kHeadersSize, kSeekSet) != kHeadersSize ||
          FileRead(job.files.sourceHandle, m, sizeof m) != static_cast<int32_t>(sizeof m)) {
        BadFile();
        return false;
      }
      for (int c = 0; c < 3; ++c) layout.masks[c] = GetLe32(m + 4 * c);
    }
    Channel channels[3];
    if (!MakeChannels(layout.masks, layout.bits, channels)) {
      BadFile();
      return false;
    }
  }
  return true;
}

// The RLE stream's bytes, never more than `remaining` of them and never past the file.
struct RunSource {
  int16_t handle;
  int32_t remaining;

  bool Take(uint8_t* destination, int16_t n) {
    if (remaining < n) return false;
    remaining -= n;
    return BufferedRead(handle, destination, n) == n;
  }
};

// Rows of one index a byte, held a few at a time and placed in the work file at the
// raster row of their stored row, so that neither the picture nor the rows an RLE stream
// has moved past stay in memory. A row is kept in slot (stored row) mod slots; one that
// comes back after it was put away is read again from the work file. Rows never touched
// are written as index 0 at the end.
struct PlacedRows {
  int32_t width;
  int32_t height;
  bool bottomUp;
  int32_t slots;
  uint8_t* rows;       // slots x width
  int32_t* storedAt;   // the stored row in each slot, -1 for none
  uint8_t* written;    // one flag a stored row: in the work file
  uint8_t* slotDirty;  // one flag a slot: changed since it was loaded

  int32_t OffsetOf(int32_t stored) const { return (bottomUp ? height - 1 - stored : stored) * width; }

  bool PutAway(int32_t slot) {
    const int32_t stored = storedAt[slot];
    if (stored < 0 || !slotDirty[slot]) return true;
    const int32_t at = OffsetOf(stored);
    if (FileSeek(job.files.workHandle, at, kSeekSet) != at) {
      ShowMessage(kInsufficientDiskSpace);
      return false;
    }
    if (!CheckedWrite(job.files.workHandle, rows + static_cast<size_t>(slot) * width, width)) return false;
    written[stored] = 1;
    slotDirty[slot] = 0;
    return true;
  }

  // The row of stored row `stored`, to be written to; null after a message.
  uint8_t* Row(int32_t stored) {
    const int32_t slot = stored % slots;
    uint8_t* row = rows + static_cast<size_t>(slot) * width;
    if (storedAt[slot] == stored) {
      slotDirty[slot] = 1;
      return row;
    }
    if (!PutAway(slot)) return nullptr;
    storedAt[slot] = stored;
    if (written[stored]) {
      const int32_t at = OffsetOf(stored);
      if (FileSeek(job.files.workHandle, at, kSeekSet) != at || !ReadFully(job.files.workHandle, row, width)) {
        BadFile();
        return nullptr;
      }
    } else {
      memset(row, 0, width);
    }
    slotDirty[slot] = 1;
    return row;
  }

  // Every row to the work file; false after a message.
  bool Finish() {
    for (int32_t slot = 0; slot < slots; ++slot)
      if (!PutAway(slot)) return false;
    uint8_t* zero = rows;  // every slot is put away: its bytes are free
    memset(zero, 0, width);
    for (int32_t stored = 0; stored < height; ++stored) {
      if (written[stored]) continue;
      const int32_t at = OffsetOf(stored);
      if (FileSeek(job.files.workHandle, at, kSeekSet) != at) {
        ShowMessage(kInsufficientDiskSpace);
        return false;
      }
      if (!CheckedWrite(job.files.workHandle, zero, width)) return false;
    }
    return true;
  }
};

// The rows an RLE stream may keep in memory at once: enough that a run or delta spilling
// over row ends and an end of line going back to the row after the current one seldom
// miss, whatever the width.
const int32_t kPlacedRowSlots = 64;

// Decodes an RLE8 or RLE4 stream of `size` bytes at the source's position into the work
// file as rows of width indexes, top row first. The picture is one sequence of w x h
// indexes in stored order, all 0 at first: a run, coded or absolute, that passes a row's
// end goes on at the start of the next stored row; an end of line moves to the start of
// the row after the current one (later data overwrite what spilled into it); a delta
// moves dx pixels on and dy rows on; coded runs stop at the last pixel. The stream is
// complete when its rows are used up (by ends of line or a delta past the last row), or
// when its end of bitmap, or its end, comes with the last pixel reached. Any other end,
// an absolute run past the last pixel, a delta beyond it and an index beyond the
// palette's colours are a damaged file.
void DecodeRunLengths(bool rle4, int32_t size, int16_t width, int16_t height, bool bottomUp, int32_t colours) {
  const int32_t slots = height < kPlacedRowSlots ? height : kPlacedRowSlots;
  PlacedRows placed = {width,
                       height,
                       bottomUp,
                       slots,
                       static_cast<uint8_t*>(malloc(static_cast<size_t>(slots) * width)),
                       static_cast<int32_t*>(malloc(sizeof(int32_t) * slots)),
                       static_cast<uint8_t*>(calloc(height, 1)),
                       static_cast<uint8_t*>(calloc(slots, 1))};
  auto release = [&]() {
    free(placed.rows);
    free(placed.storedAt);
    free(placed.written);
    free(placed.slotDirty);
  };
  if (!placed.rows || !placed.storedAt || !placed.written || !placed.slotDirty) {
    release();
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  for (int32_t i = 0; i < slots; ++i) placed.storedAt[i] = -1;
  uint8_t run[256];  // the longest absolute run, 255 pixels padded to a 16-bit boundary
  RunSource stream = {job.files.sourceHandle, size};
  ResetBufferedReader();
  const int64_t last = static_cast<int64_t>(width) * height;  // one past the last pixel
  int64_t y = 0;                                              // the current row, as ends of line and deltas move it
  int64_t x = 0;  // pixels from the start of row y, past its end after a spill
  int16_t shown = 0;
  bool complete = false;
  bool beyondPalette = false;
  // Pixel k of a run of count pixels is pixelAt(k); the run stops at the last pixel.
  auto place = [&](int32_t count, auto pixelAt) -> bool {
    int64_t p = y * width + x;
    if (count > last - p) count = static_cast<int32_t>(last - p);
    x += count;
    for (int32_t k = 0; k < count;) {
      const int32_t stored = static_cast<int32_t>(p / width);
      const int32_t from = static_cast<int32_t>(p % width);
      uint8_t* row = placed.Row(stored);
      if (!row) return false;
      const int32_t n = count - k < width - from ? count - k : width - from;
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t index = pixelAt(k + i);
        beyondPalette |= index >= colours;
        row[from + i] = index;
      }
      k += n;
      p += n;
    }
    const int16_t percent = PercentOf(p, last);
    if (percent != shown) ShowProgress(shown = percent);
    return !job.failed;
  };

  while (!job.failed && !beyondPalette) {
    if (y >= height) {
      complete = true;
      break;
    }
    uint8_t record[2];
    if (!stream.Take(record, 2)) {
      complete = y * width + x == last;  // out of data: whole only at the last pixel
      break;
    }
    const uint8_t count = record[0], value = record[1];
    if (count != 0) {
      if (rle4)  // the two nibbles of the value alternate, high one first
        place(count, [&](int32_t k) -> uint8_t { return (k & 1) ? value & 0x0F : value >> 4; });
      else
        place(count, [&](int32_t) { return value; });
      continue;
    }
    if (value == kEscapeEndOfLine) {
      x = 0;
      ++y;
    } else if (value == kEscapeEndOfBitmap) {
      complete = y * width + x == last;
      break;
    } else if (value == kEscapeDelta) {
      uint8_t move[2];
      if (!stream.Take(move, 2)) break;
      x += move[0];
      y += move[1];
      if (y < height && y * width + x > last) break;  // beyond the picture
    } else {
      const int16_t bytes = static_cast<int16_t>(rle4 ? ((value + 1) / 2 + 1) & ~1 : (value + 1) & ~1);
      if (y * width + x + value > last || !stream.Take(run, bytes)) break;
      if (rle4)  // pixel k is the high nibble of byte k / 2 for even k, the low one for odd k
        place(value, [&](int32_t k) -> uint8_t { return (k & 1) ? run[k / 2] & 0x0F : run[k / 2] >> 4; });
      else
        place(value, [&](int32_t k) { return run[k]; });
    }
  }
  if (!job.failed && (!complete || beyondPalette)) BadFile();
  if (!job.failed) placed.Finish();
  release();
}

// A stored row as the raster holds it, in place: 16- or 32-bit little-endian pixels to
// red, green, blue (two bytes grow to three from the last pixel back, four shrink to
// three from the first on, so no pixel is overwritten before it is read), 24-bit blue,
// green, red to red, green, blue, 2-bit indexes to 4-bit ones. False for a row with an
// index beyond the palette's colours.
struct RowForm {
  int32_t width;
  int32_t bits;
  const Channel* channels;  // 16 and 32 bits
  int32_t colours;          // up to 8 bits: the palette entries the file holds
  uint8_t* indexes;         // up to 8 bits: width bytes

  bool Apply(uint8_t* row) const {
    if (bits <= 8 && colours < 1 << bits) {
      UnpackIndexes(row, width, bits, indexes);
      for (int32_t x = 0; x < width; ++x)
        if (indexes[x] >= colours) return false;
    }
    if (bits == 24) {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = row + 3 * x;
        const uint8_t blue = p[0];
        p[0] = p[2];
        p[2] = blue;
      }
    } else if (IsDirectColour(static_cast<uint32_t>(bits))) {
      auto widen = [&](int32_t x) {
        const uint32_t pixel = bits == 16 ? GetLe16(row + 2 * x) : GetLe32(row + 4 * x);
        uint8_t* to = row + 3 * x;
        to[0] = channels[0].Of(pixel);
        to[1] = channels[1].Of(pixel);
        to[2] = channels[2].Of(pixel);
      };
      if (bits == 16)
        for (int32_t x = width - 1; x >= 0; --x) widen(x);
      else
        for (int32_t x = 0; x < width; ++x) widen(x);
    } else if (bits == 2) {
      UnpackIndexes(row, width, 2, indexes);
      PackIndexes(indexes, width, 4, row);
    }
    return true;
  }
};

// Copies the stored rows of the source from p0 (storedBytes apart, bottom row first
// unless topDown) into a new work file top row first, which becomes the source. Each row
// must deliver at least `needed` bytes; only the padding of the last stored row may be
// missing. The rows become rowBytes (of the raster) long through form.
void ReadRows(int64_t p0, int32_t storedBytes, int32_t needed, bool topDown, const RowForm& form) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t rowBytes = image.rowBytes;
  if (storedBytes <= 0 || p0 + static_cast<int64_t>(image.height) * storedBytes > INT32_MAX) {
    BadFile();
    return;
  }
  NextWorkFile();
  if (job.failed) return;
  uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes > storedBytes ? rowBytes : storedBytes));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  for (int32_t r = 0; r < image.height; ++r) {
    const int32_t stored = topDown ? r : image.height - 1 - r;
    const int32_t at = static_cast<int32_t>(p0 + static_cast<int64_t>(stored) * storedBytes);
    const int32_t got = FileSeek(f.sourceHandle, at, kSeekSet) == at ? FileRead(f.sourceHandle, row, storedBytes) : -1;
    if (got < needed) {
      BadFile();
      break;
    }
    if (got < storedBytes) memset(row + got, 0, storedBytes - got);
    if (!form.Apply(row)) {
      BadFile();
      break;
    }
    if (!CheckedWrite(f.workHandle, row, rowBytes)) break;
    ShowProgress(PercentOf(r + 1, image.height));
    if (job.failed) break;
  }
  free(row);
  if (job.failed) return;
  HandOverWorkFile();
}

void ReadStoredRows(const BmpLayout& layout) {
  ImageInfo& image = job.image;
  const int32_t storedBytes = StoredRowBytes(layout.width, layout.bits);
  const int32_t pixelBytes = PackedRowBytes(layout.width, layout.bits);
  Channel channels[3];
  RowForm form = {layout.width, layout.bits, channels, PaletteColours(layout), nullptr};
  if (IsDirectColour(layout.bits)) {
    MakeChannels(layout.masks, layout.bits, channels);  // checked with the header
    image.rowBytes = static_cast<int16_t>(3 * layout.width);
  }
  if (layout.bits <= 8) {
    form.indexes = static_cast<uint8_t*>(malloc(layout.width));
    if (!form.indexes) {
      ShowMessage(kInsufficientBaseMemory);
      return;
    }
  }
  ReadRows(layout.dataOffset, storedBytes, pixelBytes, layout.topDown, form);
  free(form.indexes);
  if (IsDirectColour(layout.bits)) image.bitsPerPixel = 24;
}

}  // namespace

void ReadBmpHeader() {
  ImageInfo& image = job.image;
  BmpLayout layout;
  if (!ReadLayout(layout)) return;
  image.width = static_cast<int16_t>(layout.width);
  image.height = static_cast<int16_t>(layout.height);
  image.bitsPerPixel = static_cast<int16_t>(layout.bits);
  image.rowBytes = 0;
  if (!IsKnownDepth(layout.bits)) {
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  int32_t rowBytes = StoredRowBytes(layout.width, layout.bits);
  if (!RowBytesFit(rowBytes)) return;
  // 16- and 32-bit pixels are read as 24-bit ones.
  if (IsDirectColour(layout.bits) && !RowBytesFit(3 * layout.width)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);
  image.paletteSource = kPaletteFromFile;

  // The palette follows the second header, whatever the pixel-data offset says. A small
  // image may end before 2^bits entries do: only the entries the file says it uses must
  // be there. A count above what the depth holds is the depth's full table.
  const int32_t entries = PaletteEntries(layout.bits);
  if (entries == 0) return;
  const int32_t entrySize = layout.headerSize == static_cast<uint32_t>(kOs2CoreHeaderSize) ? 3 : 4;
  const int32_t at = kFileHeaderSize + static_cast<int32_t>(layout.headerSize);
  const int32_t needed = PaletteColours(layout);
  uint8_t stored[256 * 4] = {};
  int32_t got = FileSeek(job.files.sourceHandle, at, kSeekSet) == at
                    ? FileRead(job.files.sourceHandle, stored, entries * entrySize)
                    : -1;
  if (got < needed * entrySize) {
    BadFile();
    return;
  }
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* e = stored + i * entrySize;
    image.inputPalette[i][0] = e[2];
    image.inputPalette[i][1] = e[1];
    image.inputPalette[i][2] = e[0];
  }
}

void ReadBmpImage() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  BmpLayout layout;
  if (FileSeek(f.sourceHandle, 0, kSeekSet) != 0) {
    BadFile();
    return;
  }
  if (!ReadLayout(layout)) return;
  if (layout.width != image.width || layout.height != image.height) {
    BadFile();  // not the file whose header was read
    return;
  }
  if (!IsRunLength(layout)) {
    ReadStoredRows(layout);
    return;
  }

  ShowStatus(kStatusUnCompressingBmp);
  ShowProgress(0);
  const int32_t length = FileLength(f.sourceHandle);
  if (length < 0 || layout.dataOffset > static_cast<uint32_t>(length) ||
      FileSeek(f.sourceHandle, static_cast<int32_t>(layout.dataOffset), kSeekSet) < 0) {
    BadFile();
    return;
  }
  // The stream is the image-size field's count of bytes, or the rest of the file when
  // the field is 0 or larger than that.
  const uint32_t available = static_cast<uint32_t>(length) - layout.dataOffset;
  const uint32_t size = layout.imageSize == 0 || layout.imageSize > available ? available : layout.imageSize;
  NextWorkFile();
  if (job.failed) return;
  DecodeRunLengths(layout.compression == kCompressionRle4, static_cast<int32_t>(size), image.width, image.height,
                   !layout.topDown, PaletteColours(layout));
  if (job.failed) return;
  HandOverWorkFile();
  image.rowBytes = image.width;
  image.bitsPerPixel = 8;
  // A 16-colour image now one index per byte: a later remap to 4 bits keeps its palette.
  if (layout.compression == kCompressionRle4) job.expandedFrom16 = 1;
}

void WriteBmpHeader() {
  ImageInfo& image = job.image;
  const int32_t bits = image.bitsPerPixel;
  const int32_t colours = PaletteEntries(bits);
  const int32_t rowBytes = StoredRowBytes(image.width, bits);
  if (!RowBytesFit(rowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(rowBytes);
  const uint32_t dataSize = static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(image.height);
  const uint32_t dataOffset = static_cast<uint32_t>(kHeadersSize + 4 * colours);

  // The 54 header bytes as written:
  //   offset width value
  //    0     2     "BM"
  //    2     4     54 + 4 x colours + row bytes x height
  //    6     2+2   0
  //   10     4     54 + 4 x colours
  //   14     4     40
  //   18     4     width (sign-extended)
  //   22     4     height (positive: bottom row first)
  //   26     2     1 plane
  //   28     2     bits per pixel
  //   30     4     0, no compression
  //   34     4     row bytes x height
  //   38     4+4   0 resolution
  //   46     4     colours used
  //   50     4     colours important
  uint8_t h[kHeadersSize] = {};
  h[0] = 'B';
  h[1] = 'M';
  PutLe32(h + 2, dataOffset + dataSize);
  PutLe32(h + 10, dataOffset);
  PutLe32(h + 14, kWindowsHeaderSize);
  PutLe32(h + 18, static_cast<uint32_t>(static_cast<int32_t>(image.width)));
  PutLe32(h + 22, static_cast<uint32_t>(static_cast<int32_t>(image.height)));
  PutLe16(h + 26, 1);
  PutLe16(h + 28, static_cast<uint32_t>(bits));
  PutLe32(h + 34, dataSize);
  PutLe32(h + 46, static_cast<uint32_t>(colours));
  PutLe32(h + 50, static_cast<uint32_t>(colours));

  const int16_t out = job.files.outputHandle;
  if (!CheckedWrite(out, h, kFileHeaderSize) || !CheckedWrite(out, h + kFileHeaderSize, kWindowsHeaderSize)) return;
  if (colours == 0) return;
  uint8_t palette[256 * 4];
  for (int32_t i = 0; i < colours; ++i) {
    palette[4 * i + 0] = image.outputPalette[i][2];
    palette[4 * i + 1] = image.outputPalette[i][1];
    palette[4 * i + 2] = image.outputPalette[i][0];
    palette[4 * i + 3] = 0;
  }
  CheckedWrite(out, palette, 4 * colours);
}

// The writer gathers up to this many bytes of stored rows before it writes them: the top
// rows come first but are stored last, so a band of rows read in order is one block of the
// file in reverse row order, written with one call.
const int32_t kWriteBandBytes = 256 * 1024;

void WriteBmpImage() {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t bits = image.bitsPerPixel;
  const int32_t storedBytes = StoredRowBytes(image.width, bits);
  const int32_t rasterBytes = image.rowBytes;
  const int32_t dataOffset = kHeadersSize + 4 * PaletteEntries(bits);
  const int32_t size = rasterBytes > storedBytes ? rasterBytes : storedBytes;
  const int32_t height = image.height;
  int32_t bandRows = storedBytes > 0 ? kWriteBandBytes / storedBytes : 1;
  if (bandRows < 1) bandRows = 1;
  if (bandRows > height) bandRows = height > 0 ? height : 1;
  // Zeroed once: where the raster row is shorter than the stored one, the rest is padding.
  uint8_t* row = size > 0 ? static_cast<uint8_t*>(calloc(size, 1)) : nullptr;
  uint8_t* band = storedBytes > 0 ? static_cast<uint8_t*>(malloc(static_cast<size_t>(bandRows) * storedBytes))
                                  : nullptr;
  if (!row || !band) {
    free(row);
    free(band);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  const int32_t swapPixels = bits == 24 ? (image.width < rasterBytes / 3 ? image.width : rasterBytes / 3) : 0;
  const int32_t swapBytes = swapPixels * 3;
  for (int32_t first = 0; first < height;) {
    const int32_t rows = height - first < bandRows ? height - first : bandRows;
    // Slot k of the band holds row first + rows - 1 - k, in the order of the file.
    int32_t done = 0;
    bool badRow = false;
    for (; done < rows; ++done) {
      if (!ReadFully(f.sourceHandle, row, rasterBytes)) {
        badRow = true;
        break;
      }
      uint8_t* to = band + static_cast<size_t>(rows - 1 - done) * storedBytes;
      const uint8_t* from = row;
      for (int32_t x = 0; x < swapPixels; ++x, to += 3, from += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
      memcpy(to, from, storedBytes - swapBytes);
    }
    // The rows read so far go out before any message about the next one.
    if (done > 0) {
      const int32_t last = first + done - 1;
      const int32_t at = dataOffset + (height - 1 - last) * storedBytes;
      if (FileSeek(f.outputHandle, at, kSeekSet) != at) {
        ShowMessage(kInsufficientDiskSpace);
        break;
      }
      if (!CheckedWrite(f.outputHandle, band + static_cast<size_t>(rows - done) * storedBytes, done * storedBytes))
        break;
      for (int32_t r = first; r <= last && !job.failed; ++r) ShowProgress(PercentOf(r + 1, height));
      if (job.failed) break;
    }
    if (badRow) {
      BadFile();
      break;
    }
    first += rows;
  }
  free(row);
  free(band);
}
