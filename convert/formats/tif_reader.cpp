// TIFF files read through libtiff: the first image of classic and BigTIFF files in either
// byte order, every compression this libtiff decodes, predictors, strips and tiles, chunky
// and separate planes, FillOrder 2. Grey and palette pictures of 1 to 8 bits keep their
// indexes; wider grey samples, and red-green-blue, CMYK, YCbCr and CIELab pictures, become
// 8 bits a sample (extra samples dropped). Uncompressed chunky strips that follow each
// other are already the raster and stay the source; everything else is decoded row by row
// (one row of tiles at a time) into the first work file, large chunky strips of the common
// codings by our own stream (tif_strips.cpp) so that none is held whole. Refused: 64-bit
// samples, 16-bit palettes, what libtiff cannot decode.
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/index_rows.h"
#include "formats/tif.h"
#include "formats/tif_strips.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// libtiff's allocation limit: a file that needs a larger buffer is refused.
const tmsize_t kMaxAllocation = 64 << 20;
// The RGBA route decodes bands of about this many bytes of its 32-bit pixels.
const int64_t kRgbaBandBytes = 4 << 20;
// Chunky strips of more stored bytes than this are decoded by our own stream, a row at a
// time: this libtiff would hold each one whole.
const uint64_t kLargeStripBytes = 1 << 20;

// How the samples of a row become the raster.
enum TifKind {
  kKindIndexes,  // grey or palette, 1..8 bits: the values are the raster's indexes
  kKindGrey,     // grey of more bits, or signed or floating point: reduced to 8 bits
  kKindRgb,
  kKindCmyk,
  kKindRgba,  // through libtiff's RGBA interface (YCbCr, old-style JPEG, CIELab, LogLuv)
};

// libtiff is loaded when the first TIFF is read, not linked: its libraries and theirs would
// add about a millisecond to the start of every run, whatever it converts.
const char kLibtiff[] = "libtiff.so.6";

struct TiffCalls {
  decltype(&TIFFClientOpenExt) ClientOpenExt;
  decltype(&TIFFClose) Close;
  decltype(&TIFFGetField) GetField;
  decltype(&TIFFGetFieldDefaulted) GetFieldDefaulted;
  decltype(&TIFFGetStrileByteCount) GetStrileByteCount;
  decltype(&TIFFGetStrileOffset) GetStrileOffset;
  decltype(&TIFFIsByteSwapped) IsByteSwapped;
  decltype(&TIFFIsCODECConfigured) IsCODECConfigured;
  decltype(&TIFFIsTiled) IsTiled;
  decltype(&TIFFNumberOfStrips) NumberOfStrips;
  decltype(&TIFFOpenOptionsAlloc) OpenOptionsAlloc;
  decltype(&TIFFOpenOptionsFree) OpenOptionsFree;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
  decltype(&TIFFRGBAImageBegin) RGBAImageBegin;
  decltype(&TIFFRGBAImageEnd) RGBAImageEnd;
  decltype(&TIFFRGBAImageGet) RGBAImageGet;
  decltype(&TIFFRGBAImageOK) RGBAImageOK;
  decltype(&TIFFReadScanline) ReadScanline;
  decltype(&TIFFReadTile) ReadTile;
  decltype(&TIFFScanlineSize) ScanlineSize;
  decltype(&TIFFSetField) SetField;
  decltype(&TIFFTileRowSize) TileRowSize;
  decltype(&TIFFTileSize) TileSize;
};

template <typename Call>
bool Load(Call& call, const char* name) {
  call = reinterpret_cast<Call>(LibrarySymbol(kLibtiff, name));
  return call != nullptr;
}

// The calls, or null when this host's libtiff cannot be loaded or lacks one of them.
const TiffCalls* Tiff() {
  static TiffCalls calls;
  static int state = 0;  // 0 not yet tried, 1 loaded, -1 missing
  if (state == 0) {
    const bool all = Load(calls.ClientOpenExt, "TIFFClientOpenExt") && Load(calls.Close, "TIFFClose") &&
                     Load(calls.GetField, "TIFFGetField") && Load(calls.GetFieldDefaulted, "TIFFGetFieldDefaulted") &&
                     Load(calls.GetStrileByteCount, "TIFFGetStrileByteCount") &&
                     Load(calls.GetStrileOffset, "TIFFGetStrileOffset") &&
                     Load(calls.IsByteSwapped, "TIFFIsByteSwapped") &&
                     Load(calls.IsCODECConfigured, "TIFFIsCODECConfigured") && Load(calls.IsTiled, "TIFFIsTiled") &&
                     Load(calls.NumberOfStrips, "TIFFNumberOfStrips") &&
                     Load(calls.OpenOptionsAlloc, "TIFFOpenOptionsAlloc") &&
                     Load(calls.OpenOptionsFree, "TIFFOpenOptionsFree") &&
                     Load(calls.OpenOptionsSetErrorHandlerExtR, "TIFFOpenOptionsSetErrorHandlerExtR") &&
                     Load(calls.OpenOptionsSetMaxSingleMemAlloc, "TIFFOpenOptionsSetMaxSingleMemAlloc") &&
                     Load(calls.OpenOptionsSetWarningHandlerExtR, "TIFFOpenOptionsSetWarningHandlerExtR") &&
                     Load(calls.RGBAImageBegin, "TIFFRGBAImageBegin") && Load(calls.RGBAImageEnd, "TIFFRGBAImageEnd") &&
                     Load(calls.RGBAImageGet, "TIFFRGBAImageGet") && Load(calls.RGBAImageOK, "TIFFRGBAImageOK") &&
                     Load(calls.ReadScanline, "TIFFReadScanline") && Load(calls.ReadTile, "TIFFReadTile") &&
                     Load(calls.ScanlineSize, "TIFFScanlineSize") && Load(calls.SetField, "TIFFSetField") &&
                     Load(calls.TileRowSize, "TIFFTileRowSize") && Load(calls.TileSize, "TIFFTileSize");
    state = all ? 1 : -1;
  }
  return state > 0 ? &calls : nullptr;
}

struct Session {
  TIFF* tif;
  int16_t handle;
  bool overLimit;     // libtiff refused an allocation beyond kMaxAllocation
  bool damaged;       // libtiff reported an error
  bool directoryCut;  // a value of the directory lies past the end of the file or is malformed
};

// What the directory says, and how it is read.
struct Layout {
  uint32_t width, height;
  uint16_t bits, samples, format, photometric, planar, compression;
  bool tiled;
  uint32_t tileWidth, tileLength, rowsPerStrip;
  TifKind kind;
  int16_t depth;      // the picture's depth: 1..8 for indexes, 8 or 24
  uint16_t channels;  // samples a pixel that count: 1, 3 (RGB) or 4 (CMYK)
};

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  Session& s = *static_cast<Session*>(user);
  char text[256];
  vsnprintf(text, sizeof text, format, args);
  if (strstr(text, "limit")) s.overLimit = true;
  s.damaged = true;
  return 1;  // handled: nothing is printed
}

int OnWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
  char text[256];
  vsnprintf(text, sizeof text, format, args);
  Session& s = *static_cast<Session*>(user);
  // libjpeg fills what a cut strip lacks with grey and only warns: the picture is not whole.
  if (strstr(text, "Premature end")) s.damaged = true;
  // libtiff passes over a tag value it cannot read; without its colour map a palette
  // picture would be taken for grey.
  if (strstr(text, "IO error") || strstr(text, "ColorMap")) s.directoryCut = true;
  return 1;  // nothing is printed
}

tmsize_t ReadProc(thandle_t h, void* data, tmsize_t size) {
  const int16_t handle = static_cast<Session*>(h)->handle;
  tmsize_t done = 0;
  while (done < size) {
    const tmsize_t want = size - done < (1 << 30) ? size - done : (1 << 30);
    const int32_t n = FileRead(handle, static_cast<uint8_t*>(data) + done, static_cast<int32_t>(want));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  const int16_t handle = static_cast<Session*>(h)->handle;
  int64_t at = static_cast<int64_t>(offset);
  if (whence == SEEK_CUR) at += FileTell(handle);
  if (whence == SEEK_END) at += FileLength(handle);
  if (at < 0 || at > INT32_MAX) return static_cast<toff_t>(-1);
  const int32_t got = FileSeek(handle, static_cast<int32_t>(at), kSeekSet);
  return got < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(got);
}

int CloseProc(thandle_t) { return 0; }  // the pipeline closes the file
toff_t SizeProc(thandle_t h) { return static_cast<toff_t>(FileLength(static_cast<Session*>(h)->handle)); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }  // never mapped: reads go through the file layer
void UnmapProc(thandle_t, void*, toff_t) {}

// Opens the source at its start; false after the message.
bool Open(Session& s) {
  memset(&s, 0, sizeof s);
  s.handle = job.files.sourceHandle;
  if (FileSeek(s.handle, 0, kSeekSet) < 0) {
    ShowMessage(kErrorInInputFile);
    return false;
  }
  if (!Tiff()) {
    ShowMessage(kTifCompressionNotSupported);
    return false;
  }
  TIFFOpenOptions* options = Tiff()->OpenOptionsAlloc();
  if (!options) {
    ShowMessage(kInsufficientBaseMemory);
    return false;
  }
  Tiff()->OpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
  Tiff()->OpenOptionsSetErrorHandlerExtR(options, OnError, &s);
  Tiff()->OpenOptionsSetWarningHandlerExtR(options, OnWarning, &s);
  // "m": no mapping; the file is read through the program's file layer only.
  s.tif = Tiff()->ClientOpenExt("input", "rm", &s, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, options);
  Tiff()->OpenOptionsFree(options);
  if (!s.tif || s.directoryCut) {
    if (s.tif) Tiff()->Close(s.tif);
    s.tif = nullptr;
    ShowMessage(s.overLimit ? kInsufficientBaseMemory : kErrorInInputFile);
    return false;
  }
  return true;
}

void Close(Session& s) {
  if (s.tif) Tiff()->Close(s.tif);
  s.tif = nullptr;
}

// The message for what libtiff gave up on.
void Refuse(const Session& s) { ShowMessage(s.overLimit ? kInsufficientBaseMemory : kErrorInInputFile); }

bool Refuse(const char* message) {
  ShowMessage(message);
  return false;
}

// Reads the directory's facts and picks the way the samples become the raster; false
// after the message.
bool Describe(Session& s, Layout& l) {
  TIFF* tif = s.tif;
  memset(&l, 0, sizeof l);
  uint16_t inkSet = INKSET_CMYK;
  Tiff()->GetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  Tiff()->GetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
  if (l.format == SAMPLEFORMAT_VOID) l.format = SAMPLEFORMAT_UINT;  // "untyped": read as the tools do
  const bool havePhotometric = Tiff()->GetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric) == 1;
  l.tiled = Tiff()->IsTiled(tif) != 0;
  if (l.tiled) {
    Tiff()->GetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
    Tiff()->GetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
  } else {
    Tiff()->GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    if (l.rowsPerStrip == 0 || l.rowsPerStrip > l.height) l.rowsPerStrip = l.height;
  }
  if (!Tiff()->IsCODECConfigured(l.compression)) return Refuse(kTifCompressionNotSupported);
  if (l.width == 0 || l.width > 32767 || l.height == 0 || l.height > 32767 || l.samples == 0 || l.bits == 0 ||
      (l.tiled && (l.tileWidth == 0 || l.tileLength == 0)))
    return Refuse(kErrorInInputFile);
  if (!havePhotometric) {
    // One sample: white is zero, as a fax is; three: red, green and blue. Separate planes
    // without it have no reading.
    if (l.planar == PLANARCONFIG_SEPARATE && l.samples > 1) return Refuse(kErrorInInputFile);
    l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }

  const bool integer = l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_INT;
  const bool sampleFits = (integer && l.bits <= 32) ||
                          (l.format == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 32));
  const bool rgbaRoute = l.compression == COMPRESSION_OJPEG ||
                         (l.photometric == PHOTOMETRIC_YCBCR && l.compression != COMPRESSION_JPEG) ||
                         l.photometric == PHOTOMETRIC_CIELAB || l.photometric == PHOTOMETRIC_ICCLAB ||
                         l.photometric == PHOTOMETRIC_ITULAB || l.photometric == PHOTOMETRIC_LOGL ||
                         l.photometric == PHOTOMETRIC_LOGLUV;
  if (rgbaRoute) {
    char why[1024];
    if (!Tiff()->RGBAImageOK(tif, why)) return Refuse(l.bits > 16 ? kUnsupportedInputBitDepth : kErrorInInputFile);
    l.kind = kKindRgba;
    l.depth = 24;
    return true;
  }
  if (!sampleFits) return Refuse(kUnsupportedInputBitDepth);
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      l.channels = 1;
      l.kind = l.format == SAMPLEFORMAT_UINT && l.bits <= 8 ? kKindIndexes : kKindGrey;
      if (l.format == SAMPLEFORMAT_INT && l.bits == 8) l.kind = kKindIndexes;  // the bit pattern
      l.depth = l.kind == kKindIndexes ? static_cast<int16_t>(l.bits) : 8;
      break;
    case PHOTOMETRIC_PALETTE:
      if (!integer || l.bits > 8) return Refuse(kUnsupportedInputBitDepth);
      l.channels = 1;
      l.kind = kKindIndexes;
      l.depth = static_cast<int16_t>(l.bits);
      break;
    case PHOTOMETRIC_YCBCR:  // JPEG-compressed: libjpeg gives red, green and blue
      if (Tiff()->SetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) return Refuse(kErrorInInputFile);
      // fall through
    case PHOTOMETRIC_RGB:
      if (l.samples < 3) return Refuse(kErrorInInputFile);
      l.channels = 3;
      l.kind = kKindRgb;
      l.depth = 24;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (l.samples < 4 || inkSet != INKSET_CMYK) return Refuse(kErrorInInputFile);
      l.channels = 4;
      l.kind = kKindCmyk;
      l.depth = 24;
      break;
    default:
      return Refuse(kErrorInInputFile);
  }
  return true;
}

// The palette and its source, as the pipeline expects them.
bool TakePalette(Session& s, const Layout& l) {
  ImageInfo& image = job.image;
  const bool grey = l.photometric == PHOTOMETRIC_MINISWHITE || l.photometric == PHOTOMETRIC_MINISBLACK;
  if (l.kind == kKindRgb || l.kind == kKindCmyk || l.kind == kKindRgba) {
    image.paletteSource = kPaletteFromFile;
    return true;
  }
  if (grey) {
    image.paletteSource = l.photometric == PHOTOMETRIC_MINISWHITE ? kPaletteInvertedGrayRamp : kPaletteGrayRamp;
    if (l.kind == kKindIndexes && l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8) {
      // 3, 5, 6 and 7 bits: the value repeated to fill 8 bits, as the one tool that reads
      // such files does, rather than the ramp's truncated quotient.
      const int32_t n = 1 << l.bits;
      for (int32_t v = 0; v < n; ++v) {
        int32_t level = 0;
        for (int shift = 8 - l.bits; shift > -l.bits; shift -= l.bits) level |= shift >= 0 ? v << shift : v >> -shift;
        level &= 255;
        if (l.photometric == PHOTOMETRIC_MINISWHITE) level = 255 - level;
        image.inputPalette[v][0] = image.inputPalette[v][1] = image.inputPalette[v][2] = static_cast<uint8_t>(level);
      }
      image.paletteSource = kPaletteFromFile;
    }
    return true;
  }
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (Tiff()->GetField(s.tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue)
    return Refuse(kErrorInInputFile);
  const int32_t n = 1 << l.bits;
  for (int32_t i = 0; i < n; ++i) {  // the high byte of each 16-bit value
    image.inputPalette[i][0] = static_cast<uint8_t>(red[i] >> 8);
    image.inputPalette[i][1] = static_cast<uint8_t>(green[i] >> 8);
    image.inputPalette[i][2] = static_cast<uint8_t>(blue[i] >> 8);
  }
  image.paletteSource = kPaletteFromFile;
  return true;
}

// Uncompressed chunky strips of 1, 4 or 8 grey or palette bits, or of 8-8-8 red-green-blue,
// that follow each other without a gap already are the raster: their start, else -1.
int32_t RasterInPlace(Session& s, const Layout& l, int32_t rowBytes) {
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  Tiff()->GetFieldDefaulted(s.tif, TIFFTAG_FILLORDER, &fillOrder);
  const bool indexes = l.kind == kKindIndexes && l.samples == 1 && (l.bits == 1 || l.bits == 4 || l.bits == 8);
  const bool rgb = l.kind == kKindRgb && l.photometric == PHOTOMETRIC_RGB && l.samples == 3 && l.bits == 8;
  if (l.compression != COMPRESSION_NONE || l.tiled || fillOrder != FILLORDER_MSB2LSB || (!indexes && !rgb) ||
      (l.samples > 1 && l.planar != PLANARCONFIG_CONTIG))
    return -1;
  const uint32_t strips = Tiff()->NumberOfStrips(s.tif);
  const int64_t fileLength = FileLength(s.handle);
  int64_t next = -1, start = -1;
  for (uint32_t i = 0; i < strips; ++i) {
    const uint32_t first = i * l.rowsPerStrip;
    if (first >= l.height) break;
    const uint32_t rows = l.height - first < l.rowsPerStrip ? l.height - first : l.rowsPerStrip;
    const int64_t at = static_cast<int64_t>(Tiff()->GetStrileOffset(s.tif, i));
    const int64_t bytes = static_cast<int64_t>(rows) * rowBytes;
    if (at <= 0 || (next >= 0 && at != next) || static_cast<int64_t>(Tiff()->GetStrileByteCount(s.tif, i)) < bytes ||
        at + bytes > fileLength)
      return -1;
    if (start < 0) start = at;
    next = at + bytes;
  }
  return start > INT32_MAX ? -1 : static_cast<int32_t>(start);
}

// --- samples to the raster -----------------------------------------------------------

// Sample i of a row: packed from the most significant bit for widths that are not whole
// bytes (and 8), otherwise in the machine's order (libtiff has swapped them).
uint32_t SampleAt(const uint8_t* row, uint32_t i, uint16_t bits) {
  switch (bits) {
    case 8:
      return row[i];
    case 16: {
      uint16_t v;
      memcpy(&v, row + 2 * i, 2);
      return v;
    }
    case 24: {
      const uint8_t* p = row + 3 * i;  // libtiff leaves 24-bit samples in the machine's order
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    }
    case 32: {
      uint32_t v;
      memcpy(&v, row + 4 * i, 4);
      return v;
    }
    default: {
      const uint64_t bit = static_cast<uint64_t>(i) * bits;
      uint32_t v = 0;
      for (uint16_t k = 0; k < bits; ++k) {
        const uint64_t b = bit + k;
        v = v << 1 | ((row[b >> 3] >> (7 - (b & 7))) & 1);
      }
      return v;
    }
  }
}

// A half-precision float as a float.
float HalfToFloat(uint32_t h) {
  const int exponent = (h >> 10) & 31;
  const float mantissa = static_cast<float>(h & 1023);
  float v = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
  if (exponent == 31) v = mantissa == 0 ? INFINITY : NAN;
  return h & 0x8000 ? -v : v;
}

// A sample as 8 bits: narrower ones repeated to fill the byte, wider ones by their top
// byte; signed ones offset to unsigned above 8 bits; floating point clamped to 0..1.
uint8_t Reduce(uint32_t v, const Layout& l) {
  if (l.format == SAMPLEFORMAT_IEEEFP) {
    float x;
    if (l.bits == 16) {
      x = HalfToFloat(v);
    } else {
      memcpy(&x, &v, 4);
    }
    if (!(x > 0)) return 0;  // NaN too
    if (x >= 1) return 255;
    return static_cast<uint8_t>(static_cast<uint32_t>(std::lround(x * 65535.0f)) >> 8);
  }
  const int bits = l.bits;
  if (bits > 8) {
    if (l.format == SAMPLEFORMAT_INT) v ^= 1u << (bits - 1);
    return static_cast<uint8_t>(v >> (bits - 8));
  }
  uint32_t out = 0;
  for (int shift = 8 - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? v << shift : v >> -shift;
  return static_cast<uint8_t>(out);
}

struct Decoder {
  Session* s;
  Layout l;
  int16_t rasterBits;
  int32_t rowBytes;
  tmsize_t lineBytes;  // one row of one plane (chunky: of every sample) as libtiff gives it
  uint8_t* line;       // that row
  uint8_t* band;       // tiles: one row of tiles of one plane
  tmsize_t tileBytes, tileRowBytes;
  uint32_t bandTop;  // first image row the band holds, or past the end when none
  uint32_t bandPlane;
  uint8_t* values;  // one index a pixel
  uint8_t* row;     // the raster row
  bool streams;     // large strips of this coding go through our own stream
  StripCoding coding;
  StripStream* stream;   // the strip being read that way, or null
  uint32_t streamStrip;  // which strip it is
};

// Whether the strips' coding is one our stream decodes, as libtiff would.
bool CanStream(Decoder& d) {
  const Layout& l = d.l;
  TIFF* tif = d.s->tif;
  if (l.tiled || (l.samples > 1 && l.planar != PLANARCONFIG_CONTIG)) return false;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  Tiff()->GetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  if (fillOrder != FILLORDER_MSB2LSB) return false;
  StripCoding& c = d.coding;
  c.compression = l.compression;
  c.predictor = PREDICTOR_NONE;
  // Only these codecs know the tag; asking another would be an error.
  if (l.compression == COMPRESSION_LZW || l.compression == COMPRESSION_ADOBE_DEFLATE ||
      l.compression == COMPRESSION_DEFLATE)
    Tiff()->GetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &c.predictor);
  c.bits = l.bits;
  c.samples = l.samples;
  c.swapped = Tiff()->IsByteSwapped(tif) != 0;
  return StripCodingStreams(c);
}

// Row y into d.line through our stream when its strip is a large one; false with
// `handled` clear when libtiff is to read it.
bool StreamRow(Decoder& d, uint32_t y, bool& handled) {
  const Layout& l = d.l;
  handled = false;
  const uint32_t strip = y / l.rowsPerStrip;
  if (d.stream && d.streamStrip != strip) {
    CloseStripStream(d.stream);
    d.stream = nullptr;
  }
  if (!d.stream) {
    if (y % l.rowsPerStrip != 0) return false;
    const uint64_t bytes = Tiff()->GetStrileByteCount(d.s->tif, strip);
    const uint64_t at = Tiff()->GetStrileOffset(d.s->tif, strip);
    if (bytes <= kLargeStripBytes) return false;
    handled = true;
    if (at + bytes > static_cast<uint64_t>(FileLength(d.s->handle)) || at + bytes < at) return false;
    bool oldLzw = false;
    d.stream = OpenStripStream(d.s->handle, d.coding, static_cast<int64_t>(at), static_cast<int64_t>(bytes), &oldLzw);
    if (oldLzw) {
      handled = false;
      return false;
    }
    if (!d.stream) {
      d.s->overLimit = true;  // no memory for the decoder
      return false;
    }
    d.streamStrip = strip;
  }
  handled = true;
  return ReadStripRow(d.stream, d.line, static_cast<int32_t>(d.lineBytes));
}

// Row y of plane `plane` (every sample when chunky) into d.line; false on a decoding error.
bool FetchRow(Decoder& d, uint32_t y, uint16_t plane) {
  const Layout& l = d.l;
  if (d.streams) {
    bool handled;
    const bool ok = StreamRow(d, y, handled);
    if (handled) return ok;
  }
  if (!l.tiled) return Tiff()->ReadScanline(d.s->tif, d.line, y, plane) == 1;
  const uint32_t top = y / l.tileLength * l.tileLength;
  if (top != d.bandTop || plane != d.bandPlane) {
    const uint32_t across = (l.width + l.tileWidth - 1) / l.tileWidth;
    for (uint32_t t = 0; t < across; ++t)
      if (Tiff()->ReadTile(d.s->tif, d.band + t * d.tileBytes, t * l.tileWidth, top, 0, plane) < 0) return false;
    d.bandTop = top;
    d.bandPlane = plane;
  }
  // The row's piece of every tile, left to right; the last tile's piece is cut to the row.
  const uint32_t within = y - top;
  tmsize_t at = 0;
  for (uint32_t t = 0; at < d.lineBytes; ++t) {
    const tmsize_t n = d.lineBytes - at < d.tileRowBytes ? d.lineBytes - at : d.tileRowBytes;
    memcpy(d.line + at, d.band + t * d.tileBytes + within * d.tileRowBytes, n);
    at += n;
  }
  return true;
}

// The raster row from d.line of a chunky row, or of plane `plane` of a separate one; a
// later plane adds its channel to the row already built (d.row holds it).
void BuildRow(Decoder& d, uint16_t plane) {
  const Layout& l = d.l;
  const uint32_t width = l.width;
  const bool chunky = l.planar == PLANARCONFIG_CONTIG || l.samples == 1;
  const uint32_t stride = chunky ? l.samples : 1;
  if (l.kind == kKindIndexes) {
    for (uint32_t x = 0; x < width; ++x) d.values[x] = static_cast<uint8_t>(SampleAt(d.line, x * stride, l.bits));
    PackIndexes(d.values, width, d.rasterBits, d.row);
    return;
  }
  if (l.kind == kKindGrey) {
    for (uint32_t x = 0; x < width; ++x) d.row[x] = Reduce(SampleAt(d.line, x * stride, l.bits), l);
    return;
  }
  // Red, green and blue; CMYK as 255 - C (and so on) until K scales them.
  const uint16_t first = chunky ? 0 : plane, last = chunky ? l.channels - 1 : plane;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* px = d.row + 3 * x;
    for (uint16_t c = first; c <= last; ++c) {
      const uint8_t v = Reduce(SampleAt(d.line, x * stride + (chunky ? c : 0), l.bits), l);
      if (l.kind == kKindRgb) {
        px[c] = v;
      } else if (c < 3) {
        px[c] = static_cast<uint8_t>(255 - v);
      } else {
        for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(px[k] * (255 - v) / 255);
      }
    }
  }
}

// Every row into the work file: one pass for chunky samples, one a plane for separate
// ones, each later pass reading back the rows it adds its channel to.
void DecodeSamples(Decoder& d) {
  const Layout& l = d.l;
  const int16_t work = job.files.workHandle;
  const uint16_t passes = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1 ? l.channels : 1;
  for (uint16_t p = 0; p < passes && !job.failed; ++p) {
    d.bandTop = UINT32_MAX;
    if (p > 0 && FileSeek(work, 0, kSeekSet) < 0) {
      ShowMessage(kErrorCreatingTempFile);
      return;
    }
    for (uint32_t y = 0; y < l.height && !job.failed; ++y) {
      if (!FetchRow(d, y, p) || d.s->damaged) {
        Refuse(*d.s);
        return;
      }
      if (p > 0) {
        if (FileSeek(work, static_cast<int32_t>(y) * d.rowBytes, kSeekSet) < 0 || !ReadFully(work, d.row, d.rowBytes)) {
          ShowMessage(kReadError);
          return;
        }
        FileSeek(work, static_cast<int32_t>(y) * d.rowBytes, kSeekSet);
      }
      BuildRow(d, p);
      if (!CheckedWrite(work, d.row, d.rowBytes)) return;
      ShowProgress(PercentOf(static_cast<int64_t>(p) * l.height + y + 1, static_cast<int64_t>(passes) * l.height));
    }
  }
}

// Through libtiff's RGBA interface, in bands of whole strips or rows of tiles.
void DecodeRgba(Decoder& d) {
  const Layout& l = d.l;
  char why[1024];
  TIFFRGBAImage img;
  if (!Tiff()->RGBAImageBegin(&img, d.s->tif, 0, why)) {
    Refuse(*d.s);
    return;
  }
  img.req_orientation = ORIENTATION_TOPLEFT;
  const uint32_t unit = l.tiled ? l.tileLength : l.rowsPerStrip;
  uint32_t rows = static_cast<uint32_t>(kRgbaBandBytes / (4 * static_cast<int64_t>(l.width))) / unit * unit;
  if (rows < unit) rows = unit;
  if (rows > l.height) rows = l.height;
  uint32_t* raster = nullptr;
  if (static_cast<int64_t>(rows) * l.width * 4 <= kMaxAllocation)
    raster = static_cast<uint32_t*>(malloc(static_cast<size_t>(rows) * l.width * 4));
  if (!raster) {
    Tiff()->RGBAImageEnd(&img);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  for (uint32_t top = 0; top < l.height && !job.failed; top += rows) {
    const uint32_t n = l.height - top < rows ? l.height - top : rows;
    img.row_offset = static_cast<int>(top);
    img.col_offset = 0;
    if (Tiff()->RGBAImageGet(&img, raster, l.width, n) != 1 || d.s->damaged) {
      Refuse(*d.s);
      break;
    }
    for (uint32_t y = 0; y < n && !job.failed; ++y) {
      const uint32_t* px = raster + static_cast<size_t>(y) * l.width;
      for (uint32_t x = 0; x < l.width; ++x) {
        d.row[3 * x] = static_cast<uint8_t>(TIFFGetR(px[x]));
        d.row[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(px[x]));
        d.row[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(px[x]));
      }
      if (!CheckedWrite(job.files.workHandle, d.row, d.rowBytes)) break;
      ShowProgress(PercentOf(top + y + 1, l.height));
    }
  }
  free(raster);
  Tiff()->RGBAImageEnd(&img);
}

bool AllocateLine(Decoder& d) {
  d.line = static_cast<uint8_t*>(calloc(static_cast<size_t>(d.lineBytes) + 8, 1));
  return d.line != nullptr;
}

// Buffers of the row decoders; false after "Insufficient Base Memory".
bool Allocate(Decoder& d) {
  const Layout& l = d.l;
  TIFF* tif = d.s->tif;
  d.row = static_cast<uint8_t*>(calloc(d.rowBytes, 1));
  d.values = static_cast<uint8_t*>(calloc(l.width, 1));
  if (!d.row || !d.values) return false;
  if (l.kind == kKindRgba) return true;
  if (l.tiled) {
    d.tileBytes = Tiff()->TileSize(tif);
    d.tileRowBytes = Tiff()->TileRowSize(tif);
    const uint32_t across = (l.width + l.tileWidth - 1) / l.tileWidth;
    // A whole row of tiles of one plane; its rows hold the image's rows.
    d.lineBytes = d.tileRowBytes * static_cast<tmsize_t>(across);
    if (d.tileBytes <= 0 || d.tileRowBytes <= 0 || d.tileBytes > kMaxAllocation / across) return false;
    d.band = static_cast<uint8_t*>(malloc(static_cast<size_t>(d.tileBytes) * across));
    if (!d.band) return false;
  } else {
    d.lineBytes = Tiff()->ScanlineSize(tif);
    if (d.lineBytes <= 0 || d.lineBytes > kMaxAllocation) return false;
    // This libtiff holds a strip's stored bytes whole while it decodes its rows (a strip
    // said to run past the end of the file is damage, found as it is read); our stream
    // takes the large strips it can decode.
    d.streams = CanStream(d);
    if (d.streams) return AllocateLine(d);
    const uint32_t strips = Tiff()->NumberOfStrips(tif);
    const uint64_t fileLength = static_cast<uint64_t>(FileLength(d.s->handle));
    for (uint32_t i = 0; i < strips; ++i) {
      const uint64_t bytes = Tiff()->GetStrileByteCount(tif, i);
      if (bytes > static_cast<uint64_t>(kMaxAllocation) && Tiff()->GetStrileOffset(tif, i) + bytes <= fileLength)
        return false;
    }
  }
  return AllocateLine(d);
}

void Release(Decoder& d) {
  free(d.row);
  free(d.values);
  free(d.band);
  free(d.line);
  CloseStripStream(d.stream);
}

}  // namespace

void ReadTifHeader(TifFacts& tif) {
  ImageInfo& image = job.image;
  image.width = image.height = image.bitsPerPixel = 0;
  image.rowBytes = 0;
  tif.inPlace = false;
  tif.stripOffset = 0;
  Session s;
  if (!Open(s)) return;
  Layout l;
  if (!Describe(s, l) || !TakePalette(s, l)) {
    Close(s);
    return;
  }
  image.width = static_cast<int16_t>(l.width);
  image.height = static_cast<int16_t>(l.height);
  image.bitsPerPixel = l.depth;
  const int32_t rowBytes = PackedRowBytes(image.width, image.bitsPerPixel);
  if (!RowBytesFit(rowBytes)) {
    Close(s);
    return;
  }
  image.rowBytes = static_cast<int16_t>(rowBytes);
  const int32_t start = RasterInPlace(s, l, rowBytes);
  tif.inPlace = start > 0;
  tif.stripOffset = start > 0 ? start : 0;
  Close(s);
}

void ReadTifImage(const TifFacts& tif) {
  if (tif.inPlace) {
    // The strips are the raster: the file stays the source, at its first strip.
    if (FileSeek(job.files.sourceHandle, tif.stripOffset, kSeekSet) < 0) ShowMessage(kErrorInInputFile);
    return;
  }
  ImageInfo& image = job.image;
  Session s;
  if (!Open(s)) return;
  Decoder d;
  memset(&d, 0, sizeof d);
  d.s = &s;
  // The file said the same to the header step: anything else changed under us.
  if (!Describe(s, d.l) || d.l.width != static_cast<uint32_t>(image.width) ||
      d.l.height != static_cast<uint32_t>(image.height) || HeldBits(d.l.depth) != image.bitsPerPixel) {
    if (!job.failed) ShowMessage(kErrorInInputFile);
    Close(s);
    return;
  }
  d.rasterBits = image.bitsPerPixel;
  d.rowBytes = image.rowBytes;
  if (!Allocate(d)) {
    Release(d);
    Close(s);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  s.damaged = false;  // what opening the file complained of and survived
  if (!job.failed) {
    if (d.l.kind == kKindRgba)
      DecodeRgba(d);
    else
      DecodeSamples(d);
  }
  Release(d);
  Close(s);
  if (!job.failed) HandOverWorkFile();
}
