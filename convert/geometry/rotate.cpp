#include "geometry/rotate.h"

#include <cstdlib>
#include <cstring>

#include "core/job.h"
#include "core/messages.h"
#include "geometry/raster_rows.h"
#include "geometry/widen.h"
#include "io/work_files.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Puts the pixels of one strip column into an output row: pixel r of the column (from
// input row r, at strip + r * stride) goes to output pixel r, or height - 1 - r when
// reversed (the 90-degree turn).
void GatherColumn(const uint8_t* strip, int32_t stride, int32_t rows, int32_t bytesPerPixel, bool reversed,
                  uint8_t* out) {
  if (bytesPerPixel == 1) {
    if (reversed) {
      for (int32_t r = 0; r < rows; ++r) out[rows - 1 - r] = strip[r * stride];
    } else {
      for (int32_t r = 0; r < rows; ++r) out[r] = strip[r * stride];
    }
    return;
  }
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* to = out + (reversed ? rows - 1 - r : r) * bytesPerPixel;
    const uint8_t* from = strip + r * stride;
    for (int32_t b = 0; b < bytesPerPixel; ++b) to[b] = from[b];
  }
}

// The 90- and 270-degree turns.
void TurnQuarter(bool clockwise, int32_t stripLimit) {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  const int32_t bytesPerPixel = BytesPerPixel();
  const int32_t height = image.height, width = image.width;
  const int32_t lineBytes = PackedRowBytes(width, image.bitsPerPixel);  // the pixels of an input row
  const int32_t outBytes = PackedRowBytes(height, image.bitsPerPixel);
  if (!RowBytesFit(outBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outBytes);

  ShowStatus(clockwise ? "Rotating 90 Degrees" : "Rotating 270 Degrees");
  ShowProgress(0);
  const int32_t start = RasterStart();
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes));
  int32_t memory = FreeFarMemory();
  if (memory > stripLimit) memory = stripLimit;
  if (memory < 0) memory = 0;
  // Strips are a multiple of three bytes wide so no 24-bit pixel is split (16- and 32-bit
  // pixels take their own size).
  const int32_t unit = bytesPerPixel == 1 || bytesPerPixel == 3 ? 3 : bytesPerPixel;
  int32_t stripBytes = memory / height / unit * unit;
  uint8_t* strip = stripBytes > 0 ? static_cast<uint8_t*>(malloc(stripBytes * height)) : nullptr;
  if (!out || !strip) {
    free(out);
    free(strip);
    ShowMessage("Insufficient Base Memory");
    return;
  }
  NextWorkFile();
  if (files.workHandle < 0) {
    free(out);
    free(strip);
    return;
  }

  int32_t emitted = 0;  // output rows so far, over all strips
  bool writing = true;
  for (int32_t offset = 0; offset < lineBytes && writing; offset += stripBytes) {
    if (lineBytes - offset < stripBytes) stripBytes = lineBytes - offset;
    const int32_t stripPixels = stripBytes / bytesPerPixel;
    // One seek and one read of stripBytes for every input row.
    FileReadPieces(files.sourceHandle, start + offset, image.rowBytes, height, stripBytes, strip);
    for (int32_t c = 0; c < stripPixels; ++c, ++emitted) {
      GatherColumn(strip + c * bytesPerPixel, stripBytes, height, bytesPerPixel, clockwise, out);
      // Counter-clockwise, the leftmost input column becomes the bottom output row.
      if (!clockwise) FileSeek(files.workHandle, (width - 1 - emitted) * outBytes, kSeekSet);
      if (!CheckedWrite(files.workHandle, out, outBytes)) {
        writing = false;
        break;
      }
    }
    ShowProgress(PercentOf(offset, lineBytes));
    if (job.failed) break;
  }
  free(out);
  free(strip);
  image.rowBytes = static_cast<int16_t>(outBytes);
  image.width = static_cast<int16_t>(height);
  image.height = static_cast<int16_t>(width);
  HandOverWorkFile();
}

void TurnHalf() {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  const int32_t bytesPerPixel = BytesPerPixel();
  const int32_t width = image.width, height = image.height;
  const int32_t outBytes = PackedRowBytes(width, image.bitsPerPixel);
  image.outRowBytes = static_cast<int16_t>(outBytes);

  ShowStatus("Rotating 180 Degrees");
  ShowProgress(0);
  const int32_t start = RasterStart();
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes));
  uint8_t* row = static_cast<uint8_t*>(calloc(SourceRowBuffer(), 1));
  if (!out || !row) {
    free(out);
    free(row);
    ShowMessage("Insufficient Base Memory");
    return;
  }
  NextWorkFile();
  if (files.workHandle < 0) {
    free(out);
    free(row);
    return;
  }
  FileSeek(files.sourceHandle, start, kSeekSet);
  for (int32_t r = 0; r < height; ++r) {
    ReadFully(files.sourceHandle, row, image.rowBytes);
    if (bytesPerPixel == 1) {
      for (int32_t i = 0; i < width; ++i) out[width - 1 - i] = row[i];
    } else if (bytesPerPixel == 3) {
      const uint8_t* from = row;
      for (uint8_t* to = out + outBytes - 3; to >= out; to -= 3, from += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    } else {
      for (int32_t i = 0; i < width; ++i)
        memcpy(out + (width - 1 - i) * bytesPerPixel, row + i * bytesPerPixel, bytesPerPixel);
    }
    FileSeek(files.workHandle, (height - 1 - r) * outBytes, kSeekSet);
    if (!CheckedWrite(files.workHandle, out, outBytes)) break;
    ShowProgress(PercentOf(r, height));
    if (job.failed) break;
  }
  free(out);
  free(row);
  image.rowBytes = static_cast<int16_t>(outBytes);
  HandOverWorkFile();
}

}  // namespace

void RotateImage() { RotateImageWithin(kStripLimit); }

void RotateImageWithin(int32_t stripLimit) {
  const int16_t angle = job.rotation;
  if (angle == 0) return;
  if (angle != 90 && angle != 180 && angle != 270) {
    ShowMessage("Rotation must be 90, 180, or 270.");
    return;
  }
  if (!RasterHasPixels() || !WidenToWholeBytes()) return;
  if (angle == 180)
    TurnHalf();
  else
    TurnQuarter(angle == 90, stripLimit);
}
