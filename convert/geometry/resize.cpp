/*
 * Scales the raster by picking one source pixel for each output pixel. The column choices are
 * worked out once into a table, while the source row is computed for each output row, read by
 * seeking, and expanded through that table. Output goes to the next work file, and the image's
 * size fields take the new values only after the row loop, since the loop still needs the source
 * sizes.
 */
#include "geometry/resize.h"

#include <cstdlib>
#include <cstring>

#include "geometry/raster_rows.h"
#include "geometry/widen.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

// Maps the first and last pixels onto each other: from 100 to 50 the scale is 99 / 49, about 2.02,
// so output 49 lands on source 99. A newSize of 1 would divide by zero, which ResizeImage rules
// out beforehand.
float ResizeScale(int16_t size, int16_t newSize) { return static_cast<float>((size - 1.0) / (newSize - 1.0)); }

int32_t ResizeSourceRow(float scaleY, int32_t j, int16_t height) {
  long double at = static_cast<long double>(scaleY) * j + 0.5L;
  int32_t row = at > 0 ? static_cast<int32_t>(at) : 0;
  return row < height ? row : height - 1;
}

void ResizeSourceColumns(float scaleX, int16_t width, int16_t newWidth, int32_t* columns) {
  float at = 0.5f;
  for (int32_t i = 0; i < newWidth; ++i) {
    int32_t column = static_cast<int32_t>(at);
    columns[i] = column < width ? column : width - 1;
    at = at + scaleX;  // repeated addition in single precision, as the scale is stored
  }
}

void ResizeImage() {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  job.resizeWidth = TextToNumber(job.resizeWidthText);
  job.resizeHeight = TextToNumber(job.resizeHeightText);
  const int16_t newWidth = job.resizeWidth, newHeight = job.resizeHeight;
  if (newWidth <= 1 || newHeight <= 1 || !RasterHasPixels()) return;
  // Refuse rows too long before any work file is written.
  if (!RowBytesFit(BytesPerPixel() * static_cast<int32_t>(newWidth))) return;
  if (!WidenToWholeBytes()) return;

  const int32_t bytesPerPixel = BytesPerPixel();
  const int32_t outBytes = bytesPerPixel * newWidth;
  image.outRowBytes = static_cast<int16_t>(outBytes);
  ShowStatus(kStatusResizing);
  ShowProgress(0);
  // Taken before the loop moves the source position, because every row offset is added to it.
  const int32_t start = RasterStart();
  // Zeroed because a read fills only rowBytes; pixels beyond that come out as 0.
  uint8_t* row = static_cast<uint8_t*>(calloc(SourceRowBuffer(), 1));
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes));
  int32_t* columns = static_cast<int32_t*>(malloc(sizeof(int32_t) * newWidth));
  if (!row || !out || !columns) {
    free(row);
    free(out);
    free(columns);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  if (files.workHandle < 0) {
    free(row);
    free(out);
    free(columns);
    return;
  }
  const float scaleX = ResizeScale(image.width, newWidth);
  const float scaleY = ResizeScale(image.height, newHeight);
  ResizeSourceColumns(scaleX, image.width, newWidth, columns);
  // From here the table holds byte offsets into the row, not pixel numbers: column 5 at 3 bytes
  // per pixel becomes 15.
  for (int32_t i = 0; i < newWidth; ++i) columns[i] *= bytesPerPixel;

  // Starts at -1, which no source row can equal, so the first output row is always built.
  int32_t builtFrom = -1;  // an output row taken from the same source row is the same row
  // An abort asked in ShowProgress takes effect after the stage: this loop leaves failed to the pipeline.
  for (int32_t j = 0; j < newHeight; ++j) {
    const int32_t source = ResizeSourceRow(scaleY, j, image.height);
    if (source != builtFrom) {
      // Shrinking skips source rows, so each newly needed row is sought by its number.
      FileSeek(files.sourceHandle, start + source * image.rowBytes, kSeekSet);
      if (!ReadFully(files.sourceHandle, row, image.rowBytes)) {
        ShowMessage(kReadError);  // the source came up short: it shrank under the run
        break;
      }
      if (bytesPerPixel == 1) {
        for (int32_t i = 0; i < newWidth; ++i) out[i] = row[columns[i]];
      } else if (bytesPerPixel == 3) {
        uint8_t* to = out;
        for (int32_t i = 0; i < newWidth; ++i, to += 3) {
          const uint8_t* from = row + columns[i];
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
        }
      } else {
        for (int32_t i = 0; i < newWidth; ++i) memcpy(out + i * bytesPerPixel, row + columns[i], bytesPerPixel);
      }
      builtFrom = source;
    }
    // Also runs when the row was not rebuilt: enlarging repeats the contents of out.
    if (!CheckedWrite(files.workHandle, out, outBytes)) break;
    ShowProgress(PercentOf(j, newHeight));
  }
  free(row);
  free(out);
  free(columns);
  HandOverWorkFile();
  image.width = newWidth;
  image.height = newHeight;
  image.rowBytes = static_cast<int16_t>(outBytes);
}
