// Reads Windows (40-byte info header) and OS/2 (12-byte core header) bitmaps of any depth
// with stored rows, and RLE8/RLE4 Windows bitmaps; 16- and 32-bit pixels (5-5-5 and 8-8-8,
// or the bit masks after the info header) become 24-bit red, green, blue. Writes
// uncompressed Windows bitmaps.
// Refused: other info header sizes, delta escapes, top-down (negative) heights, sizes
// beyond 16 bits, rows beyond 32 767 bytes, and files that end before their pixels do.
#include "formats/bmp.h"

#include <cstdlib>
#include <cstring>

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
//   14     4     size of the second header   40 Windows, 12 OS/2, anything else refused
// Windows info header (offsets from the start of the file):
//   18     4     width (signed)              1..32767
//   22     4     height (signed)             1..32767, rows bottom row first
//   26     2     planes                      ignored
//   28     2     bits per pixel
//   30     4     compression                 1 RLE8, 2 RLE4, 3 bit masks, anything else stored rows
//   34     4     image size                  bytes of the RLE stream
//   38     4+4   resolution                  ignored
//   46     4     colours used                how many palette entries must be present
//   50     4     colours important           ignored
//   54           palette: 2^bits quadruples blue, green, red, reserved
//   54     4x3   16 and 32 bits with compression 3: red, green and blue masks
// OS/2 core header:
//   18     2     width                       1..32767
//   20     2     height                      1..32767
//   22     2     planes                      ignored
//   24     2     bits per pixel
//   26           palette: 2^bits triples blue, green, red
const int32_t kFileHeaderSize = 14;
const int32_t kWindowsHeaderSize = 40;
const int32_t kOs2HeaderSize = 12;
const int32_t kHeadersSize = kFileHeaderSize + kWindowsHeaderSize;  // 54
const uint32_t kCompressionRle8 = 1;
const uint32_t kCompressionRle4 = 2;
const uint32_t kCompressionBitMasks = 3;
const int32_t kLargestDimension = 32767;

// RLE records: a count byte, then a value byte or, after a count of 0, an escape.
const uint8_t kEscapeEndOfLine = 0;
const uint8_t kEscapeEndOfBitmap = 1;
const uint8_t kEscapeDelta = 2;  // first escape that is an absolute run: 3

struct BmpLayout {
  bool windows;
  uint32_t dataOffset;
  int32_t width;
  int32_t height;
  uint16_t bits;
  uint32_t compression;  // 0 for OS/2
  uint32_t imageSize;
  uint32_t coloursUsed;  // 0 for OS/2
  uint32_t masks[3];     // 16 and 32 bits: where red, green and blue sit in a pixel
};

// Masks of the 16- and 32-bit layouts without compression 3: 5-5-5 and 8-8-8.
const uint32_t kDefaultMasks16[3] = {0x7C00, 0x03E0, 0x001F};
const uint32_t kDefaultMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};

bool IsDirectColour(uint32_t bits) { return bits == 16 || bits == 32; }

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

// Reads the file header and the second header from the current position of the source
// (the start of the file). False after "Error in Input File".
bool ReadLayout(BmpLayout& layout) {
  uint8_t h[kHeadersSize];
  // An OS/2 file may be shorter than a Windows header, so take what there is.
  int32_t got = FileRead(job.files.sourceHandle, h, kHeadersSize);
  if (got < kFileHeaderSize + 4) {
    BadFile();
    return false;
  }
  layout.dataOffset = GetLe32(h + 10);
  uint32_t headerSize = GetLe32(h + 14);
  if (headerSize == static_cast<uint32_t>(kWindowsHeaderSize) && got == kHeadersSize) {
    layout.windows = true;
    layout.width = static_cast<int32_t>(GetLe32(h + 18));
    layout.height = static_cast<int32_t>(GetLe32(h + 22));
    layout.bits = GetLe16(h + 28);
    layout.compression = GetLe32(h + 30);
    layout.imageSize = GetLe32(h + 34);
    layout.coloursUsed = GetLe32(h + 46);
  } else if (headerSize == static_cast<uint32_t>(kOs2HeaderSize) && got >= kFileHeaderSize + kOs2HeaderSize) {
    layout.windows = false;
    layout.width = GetLe16(h + 18);
    layout.height = GetLe16(h + 20);
    layout.bits = GetLe16(h + 24);
    layout.compression = 0;
    layout.imageSize = 0;
    layout.coloursUsed = 0;
  } else {
    BadFile();
    return false;
  }
  // Top-down files (negative height) and sizes beyond 16 bits are outside the row arithmetic.
  if (layout.width < 1 || layout.width > kLargestDimension || layout.height < 1 || layout.height > kLargestDimension) {
    BadFile();
    return false;
  }
  if (IsDirectColour(layout.bits)) {
    const uint32_t* defaults = layout.bits == 16 ? kDefaultMasks16 : kDefaultMasks32;
    memcpy(layout.masks, defaults, sizeof layout.masks);
    if (layout.windows && layout.compression == kCompressionBitMasks) {
      uint8_t m[12];
      if (FileSeek(job.files.sourceHandle, kHeadersSize, kSeekSet) != kHeadersSize ||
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

bool IsRunLength(const BmpLayout& layout) {
  return layout.windows && (layout.compression == kCompressionRle8 || layout.compression == kCompressionRle4);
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

// Decodes an RLE8 or RLE4 stream of `size` bytes at the source's position into the work
// file, one row of `width` bytes at a time, in file order (bottom row first). A run or an
// absolute group that fills its row goes on in the next one, so a stream without
// end-of-line escapes gives every row its pixels; an end-of-line escape ends the row,
// which is completed with index 0 when it ended early. Pixels that went on past a full
// row and are ended by an end-of-line escape before they fill the next row are that
// row's excess (some writers code the row padding) and are dropped. An end-of-bitmap
// escape completes the image with index 0. A stream that runs out before the last row
// is a truncated file.
void DecodeRunLengths(bool rle4, int32_t size, int16_t width, int16_t height) {
  uint8_t* row = static_cast<uint8_t*>(calloc(width, 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  uint8_t run[256];  // the longest absolute run, 255 pixels padded to a 16-bit boundary
  RunSource stream = {job.files.sourceHandle, size};
  ResetBufferedReader();
  int32_t y = 0;
  int32_t x = 0;         // pixels in the row being built
  bool wrapped = false;  // the row was begun by pixels that went on past the last one
  auto finishRow = [&]() -> bool {
    if (!CheckedWrite(job.files.workHandle, row, width)) return false;
    memset(row, 0, width);
    x = 0;
    wrapped = false;
    ++y;
    ShowProgress(PercentOf(y, height));
    return !job.failed;
  };
  // Pixel k of a run of count pixels is pixelAt(k).
  auto place = [&](int32_t count, auto pixelAt) {
    for (int32_t k = 0; k < count && y < height && !job.failed;) {
      if (x == width) {
        if (!finishRow()) return;
        wrapped = true;
        if (y == height) return;
      }
      const int32_t n = count - k < width - x ? count - k : width - x;
      for (int32_t i = 0; i < n; ++i) row[x + i] = pixelAt(k + i);
      x += n;
      k += n;
    }
  };

  while (y < height && !job.failed) {
    uint8_t record[2];
    if (!stream.Take(record, 2)) break;  // out of data: reported below
    const uint8_t count = record[0], value = record[1];
    if (count != 0) {
      if (rle4)  // the two nibbles of the value alternate, high one first
        place(count, [&](int32_t k) -> uint8_t { return (k & 1) ? value & 0x0F : value >> 4; });
      else
        place(count, [&](int32_t) { return value; });
      continue;
    }
    if (value == kEscapeEndOfLine) {
      if (wrapped && x < width) {
        memset(row, 0, width);  // the excess of the row before, which is complete
        x = 0;
        wrapped = false;
      } else {
        finishRow();
      }
    } else if (value == kEscapeEndOfBitmap) {
      while (y < height && finishRow()) {
      }
    } else if (value == kEscapeDelta) {
      BadFile();  // delta records are not supported
    } else {
      const int16_t bytes = static_cast<int16_t>(rle4 ? ((value + 1) / 2 + 1) & ~1 : (value + 1) & ~1);
      if (!stream.Take(run, bytes)) break;
      if (rle4)  // pixel k is the high nibble of byte k / 2 for even k, the low one for odd k
        place(value, [&](int32_t k) -> uint8_t { return (k & 1) ? run[k / 2] & 0x0F : run[k / 2] >> 4; });
      else
        place(value, [&](int32_t k) { return run[k]; });
    }
  }
  // The last row may be full without an escape after it.
  if (!job.failed && y == height - 1 && x == width) finishRow();
  if (!job.failed && y < height) BadFile();
  free(row);
}

// 16- or 32-bit little-endian pixels of a stored row to red, green, blue, in place: two
// bytes grow to three from the last pixel back, four shrink to three from the first on,
// so no pixel is overwritten before it is read.
void WidenDirectRow(uint8_t* row, int32_t width, uint32_t bits, const Channel channels[3]) {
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
}

// Copies the rows of the source from p0 (bottom row first, rowBytes apart) into a new
// work file top row first, which becomes the source. Each row must deliver at least
// `needed` bytes; only the padding of the last stored row may be missing. With channels,
// the rows hold 16- or 32-bit pixels, written as 24-bit ones.
void ReadRows(int64_t p0, int32_t needed, const Channel* channels = nullptr) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t rowBytes = image.rowBytes;
  if (rowBytes <= 0 || p0 + static_cast<int64_t>(image.height) * rowBytes > INT32_MAX) {
    BadFile();
    return;
  }
  NextWorkFile();
  if (job.failed) return;
  const int32_t written = channels ? 3 * image.width : rowBytes;
  uint8_t* row = static_cast<uint8_t*>(malloc(written > rowBytes ? written : rowBytes));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  const bool swapRedBlue = image.bitsPerPixel == 24;
  for (int32_t r = 0; r < image.height; ++r) {
    const int32_t at = static_cast<int32_t>(p0 + static_cast<int64_t>(image.height - 1 - r) * rowBytes);
    int32_t got = FileSeek(f.sourceHandle, at, kSeekSet) == at ? FileRead(f.sourceHandle, row, rowBytes) : -1;
    if (got < needed) {
      BadFile();
      break;
    }
    if (got < rowBytes) memset(row + got, 0, rowBytes - got);
    if (swapRedBlue) {
      // Stored blue, green, red; the raster is red, green, blue.
      uint8_t* p = row;
      for (int32_t x = 0; x < image.width; ++x, p += 3) {
        uint8_t blue = p[0];
        p[0] = p[2];
        p[2] = blue;
      }
    }
    if (channels) WidenDirectRow(row, image.width, static_cast<uint32_t>(image.bitsPerPixel), channels);
    if (!CheckedWrite(f.workHandle, row, written)) break;
    ShowProgress(PercentOf(r + 1, image.height));
    if (job.failed) break;
  }
  free(row);
  if (job.failed) return;
  HandOverWorkFile();
  if (channels) {
    image.bitsPerPixel = 24;
    image.rowBytes = static_cast<int16_t>(written);
  }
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
  // Depths the depth check will refuse need no row size.
  if (layout.bits >= 1 && layout.bits <= 32) {
    int32_t rowBytes = StoredRowBytes(layout.width, layout.bits);
    if (!RowBytesFit(rowBytes)) return;
    // 16- and 32-bit pixels are read as 24-bit ones.
    if (IsDirectColour(layout.bits) && !RowBytesFit(3 * layout.width)) return;
    image.rowBytes = static_cast<int16_t>(rowBytes);
  }
  image.paletteSource = kPaletteFromFile;

  // The palette follows the second header, whatever the colours-used field and the
  // pixel-data offset say. A small image may end before 2^bits entries do: only the
  // entries the file says it uses must be there.
  const int32_t entries = PaletteEntries(layout.bits);
  if (entries == 0) return;
  const int32_t entrySize = layout.windows ? 4 : 3;
  const int32_t at = kFileHeaderSize + (layout.windows ? kWindowsHeaderSize : kOs2HeaderSize);
  const int32_t needed = layout.coloursUsed >= 1 && layout.coloursUsed < static_cast<uint32_t>(entries)
                             ? static_cast<int32_t>(layout.coloursUsed)
                             : entries;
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
    const int32_t pixelBytes = PackedRowBytes(image.width, image.bitsPerPixel);
    Channel channels[3];
    const bool direct = IsDirectColour(layout.bits) && MakeChannels(layout.masks, layout.bits, channels);
    ReadRows(layout.dataOffset, pixelBytes < image.rowBytes ? pixelBytes : image.rowBytes, direct ? channels : nullptr);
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
  DecodeRunLengths(layout.compression == kCompressionRle4, static_cast<int32_t>(size), image.width, image.height);
  if (job.failed) return;
  HandOverWorkFile();
  ShowStatus(kStatusReading);
  image.rowBytes = image.width;
  image.bitsPerPixel = 8;
  // A 16-colour image now one index per byte: a later remap to 4 bits keeps its palette.
  if (layout.compression == kCompressionRle4) job.expandedFrom16 = 1;
  ReadRows(0, image.rowBytes);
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
