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

// One planar row to packed pixels; out bytes past the last pixel are left as they are.
void PackRow(const uint8_t* planar, int32_t s, int32_t planes, int32_t width, uint8_t* out) {
  if (planes == 1) {
    memcpy(out, planar, s);
    return;
  }
  const uint64_t* spread = SpreadTable();
  const int32_t whole = width / 8;
  for (int32_t k = 0; k < whole; ++k) {
    const uint64_t acc = GatherPixels(planar, s, planes, k, spread);
    if (planes == 8) {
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
    if (planes == 8)
      out[8 * whole + p] = v;
    else if (p % 2 == 0)
      out[4 * whole + p / 2] = static_cast<uint8_t>(v << 4);
    else
      out[4 * whole + p / 2] |= v;
  }
}

}  // namespace

void DeplanarizeRows(bool maskPlane) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  const int32_t planes = image.bitsPerPixel;
  if (planes != 1 && planes != 4 && planes != 8) {
    // Passing the plane rows on would hand later stages a raster they cannot read.
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  ShowStatus(kStatusDeplanarizing);
  ShowProgress(0);

  const int32_t s = (static_cast<int32_t>(image.width) + 15) / 16 * 2;
  const int32_t inBytes = s * (planes + (maskPlane ? 1 : 0));  // the mask line is read and skipped
  int32_t outBytes = s * planes;
  if (outBytes < image.rowBytes) outBytes = image.rowBytes;
  uint8_t* in = static_cast<uint8_t*>(malloc(inBytes));
  uint8_t* out = static_cast<uint8_t*>(calloc(outBytes, 1));  // bytes past the pixels stay 0
  if (!in || !out) {
    free(in);
    free(out);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();

  int16_t shown = 0;
  for (int32_t r = 0; r < image.height && !job.failed; ++r) {
    if (!ReadFully(f.sourceHandle, in, inBytes)) {
      ShowMessage(kErrorInInputFile);
      break;
    }
    PackRow(in, s, planes, image.width, out);
    if (!CheckedWrite(f.workHandle, out, image.rowBytes)) break;
    const int16_t percent = PercentOf(r + 1, image.height);
    if (percent != shown) ShowProgress(shown = percent);
  }
  free(in);
  free(out);
  HandOverWorkFile();
}
