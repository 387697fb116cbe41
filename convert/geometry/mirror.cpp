#include "geometry/mirror.h"

#include <cstdlib>

#include "geometry/raster_rows.h"
#include "geometry/widen.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

void ReversePixels(uint8_t* row, int32_t width, int32_t bytesPerPixel) {
  uint8_t* left = row;
  uint8_t* right = row + (width - 1) * bytesPerPixel;
  for (int32_t i = 0; i < width / 2; ++i, left += bytesPerPixel, right -= bytesPerPixel) {
    for (int32_t b = 0; b < bytesPerPixel; ++b) {
      uint8_t keep = left[b];
      left[b] = right[b];
      right[b] = keep;
    }
  }
}

void MirrorLeftRight() {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  if (!WidenToWholeBytes()) return;
  const int32_t bytesPerPixel = BytesPerPixel();
  ShowStatus(kStatusMirroringLeftRight);
  const int32_t start = RasterStart();
  uint8_t* row = static_cast<uint8_t*>(calloc(SourceRowBuffer(), 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  if (files.workHandle < 0) {
    free(row);
    return;
  }
  FileSeek(files.sourceHandle, start, kSeekSet);
  // An abort asked in ShowProgress takes effect after the stage: this loop leaves failed to the pipeline.
  for (int32_t r = 0; r < image.height; ++r) {
    if (!ReadFully(files.sourceHandle, row, image.rowBytes)) {
      ShowMessage(kReadError);  // the source came up short: it shrank under the run
      break;
    }
    ReversePixels(row, image.width, bytesPerPixel);
    if (!CheckedWrite(files.workHandle, row, image.rowBytes)) break;
    ShowProgress(PercentOf(r, image.height));
  }
  free(row);
  HandOverWorkFile();
}

void MirrorTopBottom() {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  ShowStatus(kStatusMirroringTopBottom);
  const int32_t start = RasterStart();
  uint8_t* row = static_cast<uint8_t*>(calloc(image.rowBytes > 0 ? image.rowBytes : 1, 1));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  if (files.workHandle < 0) {
    free(row);
    return;
  }
  // An abort asked in ShowProgress takes effect after the stage: this loop leaves failed to the pipeline.
  for (int32_t r = 0; r < image.height; ++r) {
    FileSeek(files.sourceHandle, start + (image.height - 1 - r) * image.rowBytes, kSeekSet);
    if (!ReadFully(files.sourceHandle, row, image.rowBytes)) {
      ShowMessage(kReadError);  // the source came up short: it shrank under the run
      break;
    }
    if (!CheckedWrite(files.workHandle, row, image.rowBytes)) break;
    ShowProgress(PercentOf(r, image.height));
  }
  free(row);
  HandOverWorkFile();
}

}  // namespace

void MirrorImage() {
  if (!RasterHasPixels()) return;
  if (job.mirrorLeftRight == 1)
    MirrorLeftRight();
  else if (job.mirrorTopBottom == 1)
    MirrorTopBottom();
}
