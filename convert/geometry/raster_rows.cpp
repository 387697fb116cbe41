/*
 * Reads sizes and the raster's start from the shared job state, so results follow the current
 * image and source position.
 */
#include "geometry/raster_rows.h"

#include "job/job.h"
#include "platform/files.h"

int32_t RasterStart() {
  int32_t at = FileTell(job.files.sourceHandle);
  return at < 0 ? 0 : at;
}

int32_t BytesPerPixel() {
  int16_t bits = job.image.bitsPerPixel;
  return bits < 8 ? 1 : bits / 8;
}

int32_t SourceRowBuffer() {
  const ImageInfo& image = job.image;
  int32_t pixels = static_cast<int32_t>(image.width) * BytesPerPixel();
  // Width 100 at 3 bytes per pixel with rowBytes 200 gives 300.
  int32_t bytes = image.rowBytes > pixels ? image.rowBytes : pixels;
  return bytes > 0 ? bytes : 1;
}

bool RasterHasPixels() {
  const ImageInfo& image = job.image;
  return image.width > 0 && image.height > 0 && image.rowBytes >= 0;
}
