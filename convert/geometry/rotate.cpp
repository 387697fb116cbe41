#include "geometry/rotate.h"

#include <cstdlib>
#include <cstring>

#include "geometry/raster_rows.h"
#include "geometry/widen.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Output rows built together from one pass over the strip: their bytes are written
// side by side as the strip rows go by, and they leave in one write.
const int32_t kGroupRows = 16;

// Builds output rows for the strip columns first .. first + count - 1 into rows (outBytes
// apart; slot k for column first + k, or first + count - 1 - k when `backwards`): pixel r
// of a column, from input row r at strip + r * stride, goes to output pixel r, or
// height - 1 - r when reversed (the 90-degree turn).
void GatherColumns(const uint8_t* strip, int32_t stride, int32_t height, int32_t bytesPerPixel, bool reversed,
                   int32_t first, int32_t count, bool backwards, uint8_t* rows, int32_t outBytes) {
  uint8_t* slot[kGroupRows];
  for (int32_t k = 0; k < count; ++k) slot[k] = rows + static_cast<size_t>(backwards ? count - 1 - k : k) * outBytes;
  const uint8_t* from = strip + first * bytesPerPixel;
  for (int32_t r = 0; r < height; ++r, from += stride) {
    const int32_t at = (reversed ? height - 1 - r : r) * bytesPerPixel;
    if (bytesPerPixel == 1) {
      for (int32_t k = 0; k < count; ++k) slot[k][at] = from[k];
    } else if (bytesPerPixel == 3) {
      for (int32_t k = 0; k < count; ++k) {
        slot[k][at] = from[3 * k];
        slot[k][at + 1] = from[3 * k + 1];
        slot[k][at + 2] = from[3 * k + 2];
      }
    } else {
      for (int32_t k = 0; k < count; ++k) memcpy(slot[k] + at, from + k * bytesPerPixel, bytesPerPixel);
    }
  }
}

// Strip bytes for a memory limit: a multiple of three so no 24-bit pixel is split (16-
// and 32-bit pixels take their own size); 0 when not even that fits for every row.
int32_t StripBytesWithin(int32_t limit, int32_t height, int32_t unit) {
  int32_t memory = FreeFarMemory();
  if (memory > limit) memory = limit;
  if (memory < 0) memory = 0;
  return memory / height / unit * unit;
}

// The 90- and 270-degree turns. The image is taken in strips of stripLimit bytes' worth
// of columns, and progress is reported after each of them; a pass over the source reads
// as many of those strips at once as bufferLimit holds, which changes nothing but the
// number of passes.
void TurnQuarter(bool clockwise, int32_t stripLimit, int32_t bufferLimit) {
  ImageInfo& image = job.image;
  WorkFile& files = job.files;
  const int32_t bytesPerPixel = BytesPerPixel();
  const int32_t height = image.height, width = image.width;
  const int32_t lineBytes = PackedRowBytes(width, image.bitsPerPixel);  // the pixels of an input row
  const int32_t outBytes = PackedRowBytes(height, image.bitsPerPixel);
  const int32_t unit = bytesPerPixel == 1 || bytesPerPixel == 3 ? 3 : bytesPerPixel;
  const int32_t reportBytes = StripBytesWithin(stripLimit, height, unit);
  // Too tall for a strip of one pixel per row: the strip rule's message, which also
  // covers an output row too long for the row arithmetic.
  if (reportBytes > 0 && !RowBytesFit(outBytes)) return;
  if (reportBytes > 0) image.outRowBytes = static_cast<int16_t>(outBytes);

  ShowStatus(clockwise ? kStatusRotating90 : kStatusRotating270);
  ShowProgress(0);
  const int32_t start = RasterStart();
  int32_t passBytes = StripBytesWithin(bufferLimit, height, unit);
  if (passBytes < reportBytes) passBytes = reportBytes;
  if (passBytes > lineBytes) passBytes = (lineBytes + unit - 1) / unit * unit;
  uint8_t* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(outBytes) * kGroupRows));
  uint8_t* strip = reportBytes > 0 ? static_cast<uint8_t*>(malloc(static_cast<size_t>(passBytes) * height)) : nullptr;
  if (!out || !strip) {
    free(out);
    free(strip);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  if (files.workHandle < 0) {
    free(out);
    free(strip);
    return;
  }

  int32_t emitted = 0;   // output rows so far, over all strips
  int32_t reported = 0;  // the next strip offset whose progress is due
  bool writing = true;
  // Progress as if each strip of reportBytes were a pass of its own: reported after the
  // last of its columns has been written.
  auto reportUpTo = [&](int32_t doneBytes) {
    while (reported < lineBytes && (reported + reportBytes <= doneBytes || doneBytes >= lineBytes)) {
      ShowProgress(PercentOf(reported, lineBytes));
      reported += reportBytes;
      if (job.failed) return false;
    }
    return true;
  };
  for (int32_t offset = 0; offset < lineBytes && writing && !job.failed; offset += passBytes) {
    const int32_t stripBytes = lineBytes - offset < passBytes ? lineBytes - offset : passBytes;
    const int32_t stripPixels = stripBytes / bytesPerPixel;
    // One seek and one read of stripBytes for every input row.
    if (FileReadPieces(files.sourceHandle, start + offset, image.rowBytes, height, stripBytes, strip) !=
        height * stripBytes) {
      ShowMessage(kReadError);  // the source came up short: it shrank under the run
      break;
    }
    for (int32_t c = 0; c < stripPixels;) {
      const int32_t count = stripPixels - c < kGroupRows ? stripPixels - c : kGroupRows;
      // Counter-clockwise, the leftmost input column becomes the bottom output row: the
      // group's rows lie in the file in reverse order, ending below the last one written.
      GatherColumns(strip, stripBytes, height, bytesPerPixel, clockwise, c, count, !clockwise, out, outBytes);
      if (!clockwise) FileSeek(files.workHandle, (width - emitted - count) * outBytes, kSeekSet);
      const int32_t bytes = count * outBytes;
      const int32_t written = FileWrite(files.workHandle, out, bytes);
      const int32_t rowsWritten = written == bytes ? count : (written > 0 ? written / outBytes : 0);
      c += rowsWritten;
      emitted += rowsWritten;
      const int32_t doneBytes = offset + c * bytesPerPixel;
      if (written != bytes) {
        // As row-by-row writing would have shown it: the progress of the strips that were
        // complete, the message, and the progress of the strip that was cut short.
        if (reportUpTo(doneBytes < lineBytes ? doneBytes : lineBytes - 1)) {
          ShowMessage(kInsufficientDiskSpace);
          ShowProgress(PercentOf(reported, lineBytes));
        }
        writing = false;
        break;
      }
      if (!reportUpTo(doneBytes)) break;
    }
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

  ShowStatus(kStatusRotating180);
  ShowProgress(0);
  const int32_t start = RasterStart();
  uint8_t* out = static_cast<uint8_t*>(malloc(outBytes));
  uint8_t* row = static_cast<uint8_t*>(calloc(SourceRowBuffer(), 1));
  if (!out || !row) {
    free(out);
    free(row);
    ShowMessage(kInsufficientBaseMemory);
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
    if (!ReadFully(files.sourceHandle, row, image.rowBytes)) {
      ShowMessage(kReadError);  // the source came up short: it shrank under the run
      break;
    }
    if (bytesPerPixel == 1) {
      for (int32_t i = 0; i < width; ++i) out[width - 1 - i] = row[i];
    } else if (bytesPerPixel == 3) {
      const uint8_t* from = row;
      // By offset: a pointer stepped down past the row's start would be formed before the buffer.
      for (int32_t at = outBytes - 3; at >= 0; at -= 3, from += 3) {
        out[at] = from[0];
        out[at + 1] = from[1];
        out[at + 2] = from[2];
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

void RotateImage() { RotateImageWithin(kStripLimit, kStripPassLimit); }

void RotateImageWithin(int32_t stripLimit) { RotateImageWithin(stripLimit, stripLimit); }

void RotateImageWithin(int32_t stripLimit, int32_t passLimit) {
  const int16_t angle = job.rotation;
  if (angle == 0) return;
  if (angle != 90 && angle != 180 && angle != 270) {
    ShowMessage(kRotationAllowed);
    return;
  }
  if (!RasterHasPixels() || !WidenToWholeBytes()) return;
  if (angle == 180)
    TurnHalf();
  else
    TurnQuarter(angle == 90, stripLimit, passLimit);
}
