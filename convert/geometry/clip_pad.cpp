#include "geometry/clip_pad.h"

#include <cstdlib>
#include <cstring>

#include "geometry/raster_rows.h"
#include "geometry/widen.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

void ClipImage(int16_t x, int16_t y, int16_t w, int16_t h) {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  const int32_t bytesPerPixel = BytesPerPixel();
  const int32_t outBytes = PackedRowBytes(w, image.bitsPerPixel);
  image.outRowBytes = static_cast<int16_t>(outBytes);

  ShowStatus(kStatusClipping);
  ShowProgress(0);
  uint8_t* row = static_cast<uint8_t*>(calloc(SourceRowBuffer(), 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  const int32_t start = RasterStart();
  NextWorkFile();
  if (files.workHandle < 0) {
    free(row);
    return;
  }
  FileSeek(files.sourceHandle, start + static_cast<int32_t>(y) * image.rowBytes, kSeekSet);
  const uint8_t* first = row + static_cast<int32_t>(x) * bytesPerPixel;
  // An abort asked in ShowProgress takes effect after the stage: this loop leaves failed to the pipeline.
  for (int32_t i = 0; i < h; ++i) {
    ShowProgress(PercentOf(i, h));
    if (FileRead(files.sourceHandle, row, image.rowBytes) != image.rowBytes) {
      ShowMessage(kReadError);
      break;
    }
    if (!CheckedWrite(files.workHandle, first, outBytes)) break;
  }
  free(row);
  HandOverWorkFile();
  image.width = w;
  image.height = h;
  image.rowBytes = static_cast<int16_t>(outBytes);
}

}  // namespace

void ClipPad() {
  const ImageInfo& image = job.image;
  if (!RasterHasPixels()) return;
  int16_t x = TextToNumber(job.clipLeftText);
  int16_t y = TextToNumber(job.clipTopText);
  int16_t w = TextToNumber(job.clipWidthText);
  int16_t h = TextToNumber(job.clipHeightText);
  if (x > 0 && y > 0 && w == 0 && h == 0) {  // only an offset: the rest of the image
    w = static_cast<int16_t>(image.width - x);
    h = static_cast<int16_t>(image.height - y);
  }
  if (w > image.width || h > image.height) {
    if (w <= 0 || h <= 0) return;
    // Refuse a canvas too wide before any work file is written.
    if (!RowBytesFit(BytesPerPixel() * static_cast<int32_t>(w))) return;
    if (!WidenToWholeBytes()) return;
    PadImage(x, y, w, h);
    return;
  }
  const int32_t right = static_cast<int32_t>(x) + w, bottom = static_cast<int32_t>(y) + h;
  if (w <= 0 || h <= 0 || x < 0 || x > image.width || right > image.width || y < 0 || y > image.height ||
      bottom > image.height)
    return;  // not inside the image: passed on unchanged, without a word
  if (!WidenToWholeBytes()) return;
  ClipImage(x, y, w, h);
}

void PadImage(int16_t x, int16_t y, int16_t w, int16_t h) {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  if (!RasterHasPixels() || w <= 0 || h <= 0) return;
  const int32_t bytesPerPixel = BytesPerPixel();
  const int32_t outBytes = bytesPerPixel * w;
  if (!RowBytesFit(outBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outBytes);

  ShowStatus(kStatusPadding);
  ShowProgress(0);
  uint8_t* out = static_cast<uint8_t*>(calloc(outBytes, 1));
  uint8_t* row = static_cast<uint8_t*>(calloc(SourceRowBuffer(), 1));
  if (!out || !row) {
    free(out);
    free(row);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  const int32_t start = RasterStart();
  NextWorkFile();
  if (files.workHandle < 0) {
    free(out);
    free(row);
    return;
  }

  // The bytes of an image row that land on the canvas: [from, to) of the row, placed at
  // canvas byte place + from. Offsets may be negative or beyond the canvas.
  const int32_t place = static_cast<int32_t>(x) * bytesPerPixel;
  const int32_t pixelBytes = static_cast<int32_t>(image.width) * bytesPerPixel;
  const int32_t from = place < 0 ? -place : 0;
  const int32_t to = pixelBytes < outBytes - place ? pixelBytes : outBytes - place;
  // The first image row on the canvas; earlier ones are above it and dropped.
  const int32_t firstRow = y < 0 ? -static_cast<int32_t>(y) : 0;
  if (firstRow > 0 && firstRow < image.height)
    FileSeek(files.sourceHandle, start + firstRow * image.rowBytes, kSeekSet);

  bool outIsBlank = true;
  // An abort asked in ShowProgress takes effect after the stage: this loop leaves failed to the pipeline.
  for (int32_t canvasRow = 0; canvasRow < h; ++canvasRow) {
    const int32_t imageRow = canvasRow - y;
    if (imageRow >= 0 && imageRow < image.height) {
      if (FileRead(files.sourceHandle, row, image.rowBytes) != image.rowBytes) {
        ShowMessage(kReadError);
        break;
      }
      if (to > from) memcpy(out + place + from, row + from, to - from);
      outIsBlank = false;
    } else if (!outIsBlank) {
      memset(out, 0, outBytes);
      outIsBlank = true;
    }
    if (!CheckedWrite(files.workHandle, out, outBytes)) break;
    ShowProgress(PercentOf(canvasRow + 1, h));
  }
  free(out);
  free(row);
  HandOverWorkFile();
  image.width = w;
  image.height = h;
  image.rowBytes = static_cast<int16_t>(outBytes);
}
