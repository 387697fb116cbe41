#include "formats/codecs.h"

#include <cstring>

#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/iff.h"
#include "formats/jpg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/tga.h"
#include "formats/tif.h"
#include "job/messages.h"
#include "job/texts.h"

namespace {

// Indexed by FileFormat; an entry of nulls is a format without a codec.
const Codec kCodecs[] = {
    {nullptr, nullptr, nullptr, nullptr},                           // 0 unknown
    {ReadBmpHeader, ReadBmpImage, WriteBmpHeader, WriteBmpImage},  // 1 BMP
    {ReadGifHeader, ReadGifImage, WriteGifHeader, WriteGifImage},  // 2 GIF
    {ReadLbmHeader, ReadLbmImage, WriteLbmHeader, WriteLbmImage},  // 3 LBM
    {ReadLbmHeader, ReadLbmImage, WriteLbmHeader, WritePbmImage},  // 4 PBM
    {ReadPcxHeader, ReadPcxImage, WritePcxHeader, WritePcxImage},  // 5 PCX
    {ReadTgaHeader, ReadTgaImage, WriteTgaHeader, WriteTgaImage},  // 6 TGA
    {ReadTifHeader, ReadTifImage, WriteTifHeader, WriteTifImage},  // 7 TIF
    {ReadPngHeader, ReadPngImage, WritePngHeader, WritePngImage},  // 8 PNG
    {ReadJpgHeader, ReadJpgImage, WriteJpgHeader, WriteJpgImage},  // 9 JPG
};

// The reader's header step on whatever inputPalette holds: the entries the file sets are
// replaced, the others stay.
void ReadCodecHeader() {
  const Codec* codec = CodecFor(job.inputFormat);
  if (!codec) {
    ShowMessage(kUnknownInputFileFormat);
    return;
  }
  codec->readHeader();
  if (job.image.bitsPerPixel == 1) {
    Palette& p = job.image.inputPalette;
    p[0][0] = p[0][1] = p[0][2] = 0;
    p[1][0] = p[1][1] = p[1][2] = 255;
  }
}

}  // namespace

const Codec* CodecFor(FileFormat format) {
  if (format < FormatBmp || format > FormatJpg) return nullptr;
  const Codec* codec = &kCodecs[format];
  return codec->readHeader ? codec : nullptr;
}

void ReadHeader() {
  // Entries an input file does not set are black, not what an earlier file left.
  memset(job.image.inputPalette, 0, sizeof job.image.inputPalette);
  ReadCodecHeader();
}

void ReadImage() {
  ShowStatus(kStatusReadingInputFile);
  ShowProgress(0);
  const Codec* codec = CodecFor(job.inputFormat);
  if (!codec) {
    ShowMessage(kUnknownInputFileFormat);
    return;
  }
  codec->readImage();
}

void WriteHeader() {
  const Codec* codec = CodecFor(job.outputFormat);
  if (!codec) {
    ShowMessage(kUnknownOutputFileFormat);
    return;
  }
  codec->writeHeader();
}

void WriteImage() {
  ShowStatus(kStatusWritingOutputFile);
  ShowProgress(0);
  const Codec* codec = CodecFor(job.outputFormat);
  if (!codec) {
    ShowMessage(kUnknownOutputFileFormat);
    return;
  }
  codec->writeImage();
}

void BuildGrayPalette() {
  ImageInfo& image = job.image;
  if (image.paletteSource == kPaletteFromFile || image.bitsPerPixel > 8 || image.bitsPerPixel < 1) return;
  int32_t n = 1 << image.bitsPerPixel;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = i * 255 / (n - 1);
    uint8_t level = static_cast<uint8_t>(image.paletteSource == kPaletteInvertedGrayRamp ? 255 - v : v);
    image.inputPalette[i][0] = image.inputPalette[i][1] = image.inputPalette[i][2] = level;
  }
  image.paletteSource = kPaletteFromFile;
}

void ReadPaletteFile() {
  WorkFile& f = job.files;
  ImageInfo& image = job.image;
  const int16_t savedSource = f.sourceHandle;
  const int16_t savedWidth = image.width, savedRowBytes = image.rowBytes;
  const int16_t savedHeight = image.height, savedBits = image.bitsPerPixel;
  Palette savedPalette;
  memcpy(savedPalette, image.inputPalette, sizeof savedPalette);
  char savedPath[kPathSize];
  memcpy(savedPath, job.inputPath, sizeof savedPath);
  const FileFormat savedFormat = job.inputFormat;

  const int16_t savedPaletteSource = image.paletteSource;

  // The palette file's reader sets the entries its file holds; every other entry keeps
  // the input's own colour (a reader that clears the whole palette first, as the PCX
  // reader does, leaves black there). A file without a palette of its own gives its grey
  // ramp; one of 16 bits or more has no palette to give.
  f.sourceHandle = job.paletteFileHandle;
  CopyText(job.inputPath, job.paletteFilePath);
  job.inputFormat = DetectFormat(job.inputPath);
  ReadCodecHeader();
  if (!job.failed) {
    if (image.bitsPerPixel < 1 || image.bitsPerPixel > 8)
      ShowMessage(kCannotOpenPaletteFile);
    else
      BuildGrayPalette();
  }
  memcpy(image.outputPalette, image.inputPalette, sizeof image.outputPalette);

  f.sourceHandle = savedSource;
  image.width = savedWidth;
  image.rowBytes = savedRowBytes;
  image.height = savedHeight;
  image.bitsPerPixel = savedBits;
  memcpy(image.inputPalette, savedPalette, sizeof savedPalette);
  memcpy(job.inputPath, savedPath, sizeof savedPath);
  job.inputFormat = savedFormat;
  image.paletteSource = savedPaletteSource;
}
