// PNG files read through libpng (see png.h for what is read).
//
// libpng reports an error by a longjmp back to the setjmp of RunGuarded. Every frame it
// may unwind holds only plain data (no object with a destructor), and whatever must be
// released afterwards lives in the Session, which outlives the jump.
#include "formats/png.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

#include "io/buffered_io.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// The largest piece handed to the buffered reader or writer at a time.
const size_t kPiece = 16384;

const int kPasses = 7;  // Adam7

// No chunk the reader keeps may ask for more than this (a palette takes 768 bytes): a
// length field is the file's word, not its size.
const png_alloc_size_t kMaxChunkBytes = 64 * 1024;

struct Session {
  png_structp png;
  png_infop info;
  // What the header said, after the transforms were chosen.
  uint32_t width, height;
  int storedDepth;  // bits per sample in the file
  int colourType;
  bool interlaced;
  bool grey;
  int bits;          // depth of the raster: 1, 4, 8 or 24
  int32_t rawBytes;  // bytes of a row as libpng delivers it
  // Reading and writing rows.
  uint8_t* raw;      // libpng's row (a 2-bit row before widening)
  uint8_t* row;      // the raster row
  uint8_t* written;  // one bit per row: the row is already in the work file
  int32_t rowBytes;
};

// "IDAT: ..." and the like: libpng names the chunk a message is about; an upper-case
// first letter marks a critical chunk, whose damage is the picture's.
bool IsCriticalChunkMessage(const char* message) {
  return strlen(message) > 5 && message[4] == ':' && message[0] >= 'A' && message[0] <= 'Z';
}

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void OnWarning(png_structp png, png_const_charp message) {
  // Warnings about ancillary chunks (a bad CRC in a text chunk, say) are passed over.
  if (IsCriticalChunkMessage(message)) png_longjmp(png, 1);
}

void ReadFromSource(png_structp png, png_bytep data, size_t length) {
  while (length > 0) {
    const int16_t n = static_cast<int16_t>(length < kPiece ? length : kPiece);
    if (BufferedRead(job.files.sourceHandle, data, n) != n) png_error(png, "truncated");
    data += n;
    length -= n;
  }
}

// Runs work; false when libpng gave up on the way.
bool RunGuarded(Session& s, void (*work)(Session&)) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  work(s);
  return true;
}

bool BeginReading(Session& s) {
  memset(&s, 0, sizeof s);
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  if (!s.info) {
    png_destroy_read_struct(s.png ? &s.png : nullptr, nullptr, nullptr);
    ShowMessage(kInsufficientBaseMemory);
    return false;
  }
  png_set_read_fn(s.png, nullptr, ReadFromSource);
  // Text, profiles and every other ancillary chunk say nothing about the picture: they
  // are skipped as they stream past, never read into memory or inflated.
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  return true;
}

void EndReading(Session& s) {
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  free(s.raw);
  free(s.row);
  free(s.written);
  s.raw = s.row = s.written = nullptr;
}

// Reads up to the image data and sets up the transforms into a raster.
void ReadInfo(Session& s) {
  png_read_info(s.png, s.info);
  int interlace = 0;
  png_uint_32 width = 0, height = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &s.storedDepth, &s.colourType, &interlace, nullptr, nullptr);
  s.width = width;
  s.height = height;
  s.interlaced = interlace != PNG_INTERLACE_NONE;
  s.grey = (s.colourType & PNG_COLOR_MASK_COLOR) == 0;
  if (s.storedDepth == 16) png_set_strip_16(s.png);  // the top byte of every sample
  if (s.colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(s.png);
  if (s.interlaced) png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (s.colourType & PNG_COLOR_MASK_COLOR && !(s.colourType & PNG_COLOR_MASK_PALETTE))
    s.bits = 24;
  else
    s.bits = s.storedDepth == 2 ? 4 : s.storedDepth > 8 ? 8 : s.storedDepth;
  s.rawBytes = static_cast<int32_t>(png_get_rowbytes(s.png, s.info) > 0x7FFFFFFF ? 0x7FFFFFFF
                                                                                 : png_get_rowbytes(s.png, s.info));
}

// 2-bit pixels to 4-bit ones; grey level v becomes index 5v, so that the 4-bit grey ramp
// (17 per step) gives 0, 85, 170 and 255 again.
void Widen2To4(const uint8_t* in, uint8_t* out, int32_t width, bool grey) {
  const int scale = grey ? 5 : 1;
  for (int32_t x = 0; x < width; x += 2) {
    const int a = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
    const int b = x + 1 < width ? (in[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
    out[x / 2] = static_cast<uint8_t>((a * scale) << 4 | b * scale);
  }
}

// The way back, for a row an earlier interlace pass has put into the work file.
void Narrow4To2(const uint8_t* in, uint8_t* out, int32_t width, bool grey) {
  const int scale = grey ? 5 : 1;
  memset(out, 0, (width * 2 + 7) / 8);
  for (int32_t x = 0; x < width; ++x) {
    const int v = ((x % 2 ? in[x / 2] : in[x / 2] >> 4) & 15) / scale;
    out[x / 4] = static_cast<uint8_t>(out[x / 4] | (v & 3) << (6 - 2 * (x % 4)));
  }
}

bool Fail(const char* message) {
  ShowMessage(message);
  return false;
}

// One row from libpng into the work file at its place.
bool StoreRow(Session& s, uint32_t y, bool seek) {
  if (s.raw != s.row) Widen2To4(s.raw, s.row, s.width, s.grey);
  if (seek && FileSeek(job.files.workHandle, static_cast<int32_t>(y) * s.rowBytes, kSeekSet) < 0)
    return Fail(kErrorCreatingTempFile);
  return CheckedWrite(job.files.workHandle, s.row, s.rowBytes);
}

void ReadRows(Session& s) {
  const uint32_t height = s.height;
  for (uint32_t y = 0; y < height && !job.failed; ++y) {
    png_read_row(s.png, s.raw, nullptr);
    if (!StoreRow(s, y, false)) return;
    ShowProgress(PercentOf(static_cast<int32_t>(y + 1), static_cast<int32_t>(height)));
  }
  if (!job.failed) png_read_end(s.png, nullptr);
}

// Each pass adds its pixels to the rows already in the work file: a row is read back,
// libpng fills in the pass's pixels, and the row goes back to its place.
void ReadInterlacedRows(Session& s) {
  const uint32_t height = s.height;
  const int16_t work = job.files.workHandle;
  for (int pass = 0; pass < kPasses && !job.failed; ++pass) {
    const bool passHasColumns = PNG_PASS_COLS(s.width, pass) > 0;
    for (uint32_t y = 0; y < height && !job.failed; ++y) {
      if (!passHasColumns || !PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
        png_read_row(s.png, nullptr, nullptr);  // libpng counts the row and leaves it
        continue;
      }
      const bool before = (s.written[y / 8] >> (y % 8)) & 1;
      if (before) {
        if (FileSeek(work, static_cast<int32_t>(y) * s.rowBytes, kSeekSet) < 0 || !ReadFully(work, s.row, s.rowBytes)) {
          Fail(kReadError);
          return;
        }
        if (s.raw != s.row) Narrow4To2(s.row, s.raw, s.width, s.grey);
      }
      png_read_row(s.png, s.raw, nullptr);
      if (!StoreRow(s, y, true)) return;
      s.written[y / 8] = static_cast<uint8_t>(s.written[y / 8] | 1 << (y % 8));
      ShowProgress(PercentOf(static_cast<int32_t>(pass * height + y + 1), static_cast<int32_t>(kPasses * height)));
    }
  }
  if (!job.failed) png_read_end(s.png, nullptr);
}

// Opens the file at the recorded start and reads its header; false after the message.
bool OpenAtStart(Session& s, int32_t start) {
  if (FileSeek(job.files.sourceHandle, start, kSeekSet) < 0) return Fail(kErrorInInputFile);
  ResetBufferedReader();
  if (!BeginReading(s)) return false;
  if (!RunGuarded(s, ReadInfo)) {
    EndReading(s);
    return Fail(kErrorInInputFile);
  }
  return true;
}

}  // namespace

void ReadPngHeader(PngFacts& facts) {
  ImageInfo& image = job.image;
  image.width = image.height = 0;
  image.bitsPerPixel = 0;
  image.rowBytes = 0;
  facts.start = FileTell(job.files.sourceHandle);
  if (facts.start < 0) facts.start = 0;
  Session s;
  if (!OpenAtStart(s, facts.start)) return;
  if (s.width > 32767 || s.height > 32767 || s.width == 0 || s.height == 0) {
    EndReading(s);
    Fail(kErrorInInputFile);
    return;
  }
  image.width = static_cast<int16_t>(s.width);
  image.height = static_cast<int16_t>(s.height);
  image.bitsPerPixel = static_cast<int16_t>(s.bits);
  if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(s.png, s.info, &palette, &entries);
    for (int i = 0; i < entries && i < kPaletteEntries; ++i) {
      image.inputPalette[i][0] = palette[i].red;
      image.inputPalette[i][1] = palette[i].green;
      image.inputPalette[i][2] = palette[i].blue;
    }
  }
  image.paletteSource = s.grey ? kPaletteGrayRamp : kPaletteFromFile;
  EndReading(s);
  const int32_t rowBytes = PackedRowBytes(image.width, image.bitsPerPixel);
  if (!RowBytesFit(rowBytes)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);
}

void ReadPngImage(const PngFacts& facts) {
  ImageInfo& image = job.image;
  Session s;
  if (!OpenAtStart(s, facts.start)) return;
  s.rowBytes = image.rowBytes;
  // The header said the same before: anything else is a file that changed under us.
  if (s.width != static_cast<uint32_t>(image.width) || s.height != static_cast<uint32_t>(image.height) ||
      s.bits != image.bitsPerPixel || s.rawBytes > s.rowBytes || s.rowBytes <= 0) {
    EndReading(s);
    Fail(kErrorInInputFile);
    return;
  }
  s.row = static_cast<uint8_t*>(malloc(s.rowBytes));
  s.raw = s.storedDepth == 2 ? static_cast<uint8_t*>(malloc(s.rawBytes)) : s.row;
  s.written = s.interlaced ? static_cast<uint8_t*>(calloc((s.height + 7) / 8, 1)) : nullptr;
  if (!s.row || !s.raw || (s.interlaced && !s.written)) {
    if (s.raw == s.row) s.raw = nullptr;
    EndReading(s);
    Fail(kInsufficientBaseMemory);
    return;
  }
  memset(s.row, 0, s.rowBytes);
  if (s.raw != s.row) memset(s.raw, 0, s.rawBytes);
  NextWorkFile();
  const bool complete = job.failed || RunGuarded(s, s.interlaced ? ReadInterlacedRows : ReadRows);
  if (s.raw == s.row) s.raw = nullptr;
  EndReading(s);
  if (!complete) Fail(kErrorInInputFile);
  if (!job.failed) HandOverWorkFile();
}
