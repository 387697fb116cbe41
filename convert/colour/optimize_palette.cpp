#include "colour/optimize_palette.h"

#include <cstdlib>
#include <cstring>

#include "colour/colour_key.h"
#include "io/work_files.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

const int kListSize = 256;
const uint16_t kMaxCount = 65535;

// Counts every pixel's key into histogram; false once a message has stopped the pass.
bool CountColours(uint16_t* histogram, uint8_t* row, int32_t readBytes) {
  const ImageInfo& image = job.image;
  const int32_t width = image.width > 0 ? image.width : 0;
  for (int32_t r = 0; r < image.height; ++r) {
    if (!ReadFully(job.files.sourceHandle, row, readBytes)) {
      ShowMessage(kReadError);
      return false;
    }
    const uint8_t* pixel = row;
    for (int32_t x = 0; x < width; ++x, pixel += 3) {
      uint16_t& count = histogram[ColourKey(pixel[0], pixel[1], pixel[2])];
      if (count != kMaxCount) ++count;
    }
    ShowProgress(PercentOf(r, image.height));
    if (job.failed) return false;
  }
  return true;
}

// Keeps the kListSize keys with the highest counts, in descending order of count, the
// lower key first among equal counts; a sorted short list with binary-search insertion
// spares sorting all 4096 counters.
bool SelectColours(const uint16_t* histogram, uint16_t* count, uint16_t* key) {
  memset(count, 0, kListSize * sizeof *count);
  memset(key, 0, kListSize * sizeof *key);
  for (int k = 0; k < kColourKeys; ++k) {
    const uint16_t c = histogram[k];
    if (c > count[kListSize - 1]) {
      int lo = 0, hi = kListSize - 1;
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (c > count[mid])
          hi = mid - 1;
        else
          lo = mid + 1;
      }
      // Place it after every entry whose count is at least c.
      const int pos = (hi >= 0 && c > count[hi]) ? hi : hi + 1;
      memmove(count + pos + 1, count + pos, (kListSize - 1 - pos) * sizeof *count);
      memmove(key + pos + 1, key + pos, (kListSize - 1 - pos) * sizeof *key);
      count[pos] = c;
      key[pos] = static_cast<uint16_t>(k);
    }
    ShowProgress(PercentOf(k, kColourKeys - 1));
    if (job.failed) return false;
  }
  return true;
}

}  // namespace

void OptimizePalette(Palette& palette) {
  if (job.commandLineMode) ConsoleCursorToPreviousLine();  // the new status replaces "Remapping"
  ShowStatus(kStatusMakingHistogram);

  const ImageInfo& image = job.image;
  const int32_t readBytes = image.rowBytes > 0 ? image.rowBytes : 0;
  // The buffer holds every pixel of the row even when the raster's rows are shorter.
  int32_t rowSize = PackedRowBytes(image.width > 0 ? image.width : 0, 24);
  if (rowSize < readBytes) rowSize = readBytes;
  uint16_t* histogram = static_cast<uint16_t*>(malloc(kColourKeys * sizeof(uint16_t)));
  uint8_t* row = static_cast<uint8_t*>(calloc(rowSize > 0 ? rowSize : 1, 1));
  if (!histogram || !row) {
    free(histogram);
    free(row);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  // Every colour starts at 1, so that absent ones still take part.
  for (int k = 0; k < kColourKeys; ++k) histogram[k] = 1;
  const int32_t start = FileTell(job.files.sourceHandle);

  uint16_t count[kListSize], key[kListSize];
  bool done = CountColours(histogram, row, readBytes);
  if (done) {
    FileSeek(job.files.sourceHandle, start, kSeekSet);
    ShowStatus(kStatusGettingPalette);
    done = SelectColours(histogram, count, key);
  }
  free(row);
  free(histogram);
  if (!done) return;

  palette[0][0] = palette[0][1] = palette[0][2] = 0;
  for (int i = 1; i < kPaletteEntries - 1; ++i) {
    const int k = key[i - 1];
    palette[i][0] = static_cast<uint8_t>(16 * KeyRed(k));
    palette[i][1] = static_cast<uint8_t>(16 * KeyGreen(k));
    palette[i][2] = static_cast<uint8_t>(16 * KeyBlue(k));
  }
  palette[255][0] = palette[255][1] = palette[255][2] = 255;

  ShowStatus(job.dither == 1 ? "Dithering" : kStatusRemapping);
  ShowProgress(0);
}
