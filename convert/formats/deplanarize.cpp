#include "formats/deplanarize.h"

#include <cstdlib>
#include <cstring>

#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// Byte p of Spread(b) (bits 8p..8p+7) holds bit 7 - p of b in its lowest bit: the eight
// pixels one plane byte covers, leftmost first. Eight planes then gather with one shift
// and one or per plane byte.
const uint64_t* SpreadTable() {
  static uint64_t table[256];
  static bool built = false;
  if (!built) {
    for (int b = 0; b < 256; ++b) {
      uint64_t v = 0;
      for (int p = 0; p < 8; ++p) v |= static_cast<uint64_t>((b >> (7 - p)) & 1) << (8 * p);
      table[b] = v;
    }
    built = true;
  }
  return table;
}

// The indexes of pixels 8k .. 8k + 7, pixel p in byte p.
inline uint64_t GatherPixels(const uint8_t* planar, int32_t s, int32_t planes, int32_t k, const uint64_t* spread) {
  uint64_t acc = 0;
  for (int32_t i = 0; i < planes; ++i) acc |= spread[planar[i * s + k]] << i;
  return acc;
}

inline uint8_t PixelOf(uint64_t acc, int32_t p) { return static_cast<uint8_t>(acc >> (8 * p)); }

// One planar row of up to 8 planes to packed indexes of outBits (1, 4 or 8) each; out bytes
// past the last pixel are left as they are.
void PackRow(const uint8_t* planar, int32_t s, int32_t planes, int32_t width, int32_t outBits, uint8_t* out) {
  if (planes == 1 && outBits == 1) {
    memcpy(out, planar, s);
    return;
  }
  const uint64_t* spread = SpreadTable();
  const int32_t whole = width / 8;
  for (int32_t k = 0; k < whole; ++k) {
    const uint64_t acc = GatherPixels(planar, s, planes, k, spread);
    if (outBits == 8) {
      for (int32_t p = 0; p < 8; ++p) out[8 * k + p] = PixelOf(acc, p);
    } else {
      for (int32_t m = 0; m < 4; ++m)
        out[4 * k + m] = static_cast<uint8_t>(PixelOf(acc, 2 * m) << 4 | PixelOf(acc, 2 * m + 1));
    }
  }
  const int32_t rest = width - 8 * whole;  // pixels of a last, partial group
  if (rest == 0) return;
  const uint64_t acc = GatherPixels(planar, s, planes, whole, spread);
  for (int32_t p = 0; p < rest; ++p) {
    const uint8_t v = PixelOf(acc, p);
    if (outBits == 8)
      out[8 * whole + p] = v;
    else if (p % 2 == 0)
      out[4 * whole + p / 2] = static_cast<uint8_t>(v << 4);
    else
      out[4 * whole + p / 2] |= v;
  }
}

// Whether every index of the packed row is below colours.
bool IndexesWithin(const uint8_t* row, int32_t width, int32_t bits, int32_t colours) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t v = bits == 8   ? row[x]
                      : bits == 4 ? (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15
                                  : (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (v >= colours) return false;
  }
  return true;
}

// Hold-and-modify: each pixel's value v holds a control c = v >> b and data d in its low b
// bits. c = 0 takes palette entry d; 1, 2 and 3 replace the top b bits of blue, red or green
// and keep the rest of the previous pixel's colour. Each row starts from black.
void HamRow(const uint8_t* values, int32_t width, int32_t planes, const uint8_t (*palette)[3], uint8_t* out) {
  const int32_t b = planes - 2;
  const uint32_t dataMask = (1u << b) - 1;
  const uint32_t keep = (1u << (8 - b)) - 1;
  const int kComponent[4] = {0, 2, 0, 1};  // the component that controls 1, 2, 3 modify
  uint8_t colour[3] = {0, 0, 0};
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = values[x];
    const uint32_t c = v >> b, d = v & dataMask;
    if (c == 0) {
      memcpy(colour, palette[d], 3);
    } else {
      uint8_t& component = colour[kComponent[c]];
      component = static_cast<uint8_t>(d << (8 - b) | (component & keep));
    }
    memcpy(out + 3 * x, colour, 3);
  }
}

// One sample of k planes (1 to 16) from plane first on, for every pixel, as a byte:
// 8 bits as they are, 16 by their top byte, other widths scaled to 0..255 and rounded.
void SampleRow(const uint8_t* planar, int32_t s, int32_t first, int32_t k, int32_t width, uint8_t* out, int32_t step) {
  const uint64_t* spread = SpreadTable();
  const uint8_t* low = planar + static_cast<int64_t>(first) * s;
  const int32_t lowPlanes = k < 8 ? k : 8;
  const uint32_t maximum = (1u << k) - 1;
  for (int32_t g = 0; 8 * g < width; ++g) {
    const uint64_t lo = GatherPixels(low, s, lowPlanes, g, spread);
    const uint64_t hi = k > 8 ? GatherPixels(low + 8 * s, s, k - 8, g, spread) : 0;
    for (int32_t p = 0; p < 8 && 8 * g + p < width; ++p) {
      const uint32_t v = PixelOf(lo, p) | static_cast<uint32_t>(PixelOf(hi, p)) << 8;
      const uint32_t byte = k == 8 ? v : k == 16 ? v >> 8 : (v * 255 + maximum / 2) / maximum;
      out[static_cast<int64_t>(step) * (8 * g + p)] = static_cast<uint8_t>(byte);
    }
  }
}

// Deep pixels: red, green and blue from a third of the planes each; grey from all of them.
void DeepRow(const uint8_t* planar, int32_t s, int32_t planes, bool grey, int32_t width, uint8_t* out) {
  if (grey) {
    SampleRow(planar, s, 0, planes, width, out, 3);
    for (int32_t x = 0; x < width; ++x) out[3 * x + 1] = out[3 * x + 2] = out[3 * x];
    return;
  }
  const int32_t k = planes / 3;
  for (int32_t c = 0; c < 3; ++c) SampleRow(planar, s, c * k, k, width, out + c, 3);
}

bool PlanesFit(const PlaneLayout& rows, int32_t outBits) {
  switch (rows.pixels) {
    case kPlanarIndexes:
      return rows.planes >= 1 && rows.planes <= 8 &&
             (outBits == 8 || (outBits == 4 && rows.planes <= 4) || (outBits == 1 && rows.planes == 1));
    case kPlanarHam:
      return rows.planes >= 5 && rows.planes <= 8 && outBits == 24;
    case kPlanarDeep:
      return rows.planes >= 9 && rows.planes <= 48 && rows.planes % 3 == 0 && outBits == 24;
    case kPlanarGrey:
      return rows.planes >= 9 && rows.planes <= 16 && outBits == 24;
  }
  return false;
}

}  // namespace

void DeplanarizeRows(const PlaneLayout& rows) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t planes = rows.planes;
  const int32_t outBits = image.bitsPerPixel;
  if (!PlanesFit(rows, outBits)) {
    // Passing the plane rows on would hand later stages a raster they cannot read.
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  ShowStatus(kStatusDeplanarizing);
  ShowProgress(0);

  const int32_t width = image.width;
  const int32_t s = (width + 15) / 16 * 2;
  const int32_t inBytes = s * (planes + (rows.maskPlane ? 1 : 0));  // the mask line is read and skipped
  int32_t outBytes = outBits == 24 ? 3 * width : s * planes;
  if (outBytes < image.rowBytes) outBytes = image.rowBytes;
  uint8_t* in = static_cast<uint8_t*>(malloc(inBytes));
  uint8_t* out = static_cast<uint8_t*>(calloc(outBytes, 1));  // bytes past the pixels stay 0
  uint8_t* values = rows.pixels == kPlanarHam ? static_cast<uint8_t*>(malloc(s * 8)) : nullptr;
  if (!in || !out || (rows.pixels == kPlanarHam && !values)) {
    free(in);
    free(out);
    free(values);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();

  const bool checkIndexes = rows.pixels == kPlanarIndexes && rows.colours < (1 << planes);
  int16_t shown = 0;
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, in, inBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    if (rows.pixels == kPlanarIndexes) {
      PackRow(in, s, planes, width, outBits, out);
      if (checkIndexes && !IndexesWithin(out, width, outBits, rows.colours)) {
        ShowMessage(kErrorInInputFile);
        break;
      }
    } else if (rows.pixels == kPlanarHam) {
      PackRow(in, s, planes, width, 8, values);
      HamRow(values, width, planes, image.inputPalette, out);
    } else {
      DeepRow(in, s, planes, rows.pixels == kPlanarGrey, width, out);
    }
    if (!CheckedWrite(f.workHandle, out, image.rowBytes)) break;
    const int16_t percent = PercentOf(r + 1, image.height);
    if (percent != shown) ShowProgress(shown = percent);
  }
  free(in);
  free(out);
  free(values);
  HandOverWorkFile();
}

void DeplanarizeRows(bool maskPlane) {
  const ImageInfo& image = job.image;
  const int16_t planes = image.storedBits >= 1 && image.storedBits <= 8 ? image.storedBits : image.bitsPerPixel;
  DeplanarizeRows(PlaneLayout{planes, maskPlane, kPlanarIndexes, 256});
}
