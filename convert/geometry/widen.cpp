#include "geometry/widen.h"

#include <cstring>

#include "colour/colour_stage.h"
#include "job/job.h"

bool WidenToWholeBytes() {
  ImageInfo& image = job.image;
  if (job.failed) return false;
  if (image.bitsPerPixel == 1 || image.bitsPerPixel == 4) {
    if (image.bitsPerPixel == 4) job.expandedFrom16 = 1;
    // The requested palette and dithering belong to the final colour stage; widening with
    // them would map the pixels into a palette the raster's palette no longer describes.
    const int16_t savedBits = job.outputBits;
    const PaletteKind savedKind = job.paletteKind;
    const int16_t savedDither = job.dither;
    job.outputBits = 8;
    job.paletteKind = PaletteOriginal;
    job.dither = 0;
    ColourStage();
    job.outputBits = savedBits;
    job.paletteKind = savedKind;
    job.dither = savedDither;
    if (job.failed) return false;
    memcpy(image.inputPalette, image.outputPalette, sizeof image.inputPalette);
  }
  return image.bitsPerPixel >= 8 && image.bitsPerPixel % 8 == 0;
}
