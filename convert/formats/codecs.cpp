#include "formats/codecs.h"

#include <cstring>

#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/iff.h"
#include "formats/index_rows.h"
#include "formats/jpg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/png_writer.h"
#include "formats/tga.h"
#include "formats/tif.h"
#include "io/work_files.h"
#include "job/file_formats.h"
#include "job/messages.h"
#include "job/texts.h"

namespace {

// A step of a codec that keeps nothing between its header and its image.
template <void (*Step)()>
void Alone(CodecFacts&) {
  Step();
}
template <void (*Step)()>
void AloneImage(const CodecFacts&) {
  Step();
}

// Indexed by FileFormat, row for row with kFileFormats; an entry of nulls is a format
// without a codec.
const Codec kCodecs[] = {
    {nullptr, nullptr, nullptr, nullptr},                                                           // 0 unknown
    {Alone<ReadBmpHeader>, AloneImage<ReadBmpImage>, Alone<WriteBmpHeader>, Alone<WriteBmpImage>},  // 1 BMP
    {[](CodecFacts& f) { ReadGifHeader(f.gif); }, [](const CodecFacts& f) { ReadGifImage(f.gif); },
     Alone<WriteGifHeader>, Alone<WriteGifImage>},  // 2 GIF
    {[](CodecFacts& f) { ReadLbmHeader(f.iff); }, [](const CodecFacts& f) { ReadLbmImage(f.iff); },
     [](CodecFacts& f) { WriteLbmHeader(f.iff); }, [](CodecFacts& f) { WriteLbmImage(f.iff); }},  // 3 LBM
    {[](CodecFacts& f) { ReadLbmHeader(f.iff); }, [](const CodecFacts& f) { ReadLbmImage(f.iff); },
     [](CodecFacts& f) { WriteLbmHeader(f.iff); }, [](CodecFacts& f) { WritePbmImage(f.iff); }},  // 4 PBM
    {[](CodecFacts& f) { ReadPcxHeader(f.pcx); }, [](const CodecFacts& f) { ReadPcxImage(f.pcx); },
     Alone<WritePcxHeader>, Alone<WritePcxImage>},  // 5 PCX
    {[](CodecFacts& f) { ReadTgaHeader(f.tga); }, [](const CodecFacts& f) { ReadTgaImage(f.tga); },
     Alone<WriteTgaHeader>, Alone<WriteTgaImage>},  // 6 TGA
    {[](CodecFacts& f) { ReadTifHeader(f.tif); }, [](const CodecFacts& f) { ReadTifImage(f.tif); },
     Alone<WriteTifHeader>, Alone<WriteTifImage>},  // 7 TIF
    {[](CodecFacts& f) { ReadPngHeader(f.png); }, [](const CodecFacts& f) { ReadPngImage(f.png); },
     Alone<WritePngHeader>, Alone<WritePngImage>},  // 8 PNG
    {[](CodecFacts& f) { ReadJpgHeader(f.jpg); }, [](const CodecFacts& f) { ReadJpgImage(f.jpg); },
     [](CodecFacts& f) { WriteJpgHeader(f.jpg); }, [](CodecFacts& f) { WriteJpgImage(f.jpg); }},  // 9 JPG
};
static_assert(sizeof kCodecs / sizeof kCodecs[0] == kFormatRows, "one codec row for each row of kFileFormats");

// True when the raster holds the file's pixels at a wider depth than they are stored.
bool HeldWider(const ImageInfo& image) {
  return image.storedBits != image.bitsPerPixel && HeldBits(image.storedBits) == image.bitsPerPixel;
}

// The reader's header step on whatever inputPalette holds: the entries the file sets are
// replaced, the others stay.
void ReadCodecHeader(CodecFacts& facts) {
  const Codec* codec = CodecFor(job.inputFormat);
  if (!codec) {
    ShowMessage(kUnknownInputFileFormat);
    return;
  }
  ImageInfo& image = job.image;
  image.storedBits = 0;
  codec->readHeader(facts);
  // A 1-bit picture keeps the two colours its reader found. The palette started black, so
  // a depth held wider keeps every index's colour and the new entries are black.
  image.storedBits = image.bitsPerPixel;
  const int16_t held = HeldBits(image.bitsPerPixel);
  if (held == image.bitsPerPixel || job.failed) return;
  const int32_t rowBytes = PackedRowBytes(image.width, held);
  if (!RowBytesFit(rowBytes)) return;
  image.bitsPerPixel = held;
  image.rowBytes = static_cast<int16_t>(rowBytes);
}

// Whether the format's image step writes a held raster from narrower stored pixels. TGA
// pixels of 2 to 7 bits, which no common tool reads, stay refused as the depth check did;
// JPEG has none.
bool ReadsHeldDepths(FileFormat format) { return format != FormatTga && format != FormatJpg; }

}  // namespace

const Codec* CodecFor(FileFormat format) {
  if (format <= FormatUnknown || format >= kFormatRows) return nullptr;
  const Codec* codec = &kCodecs[format];
  return codec->readHeader ? codec : nullptr;
}

void ReadHeader(CodecFacts& facts) {
  // Entries an input file does not set are black, not what an earlier file left.
  memset(job.image.inputPalette, 0, sizeof job.image.inputPalette);
  ReadCodecHeader(facts);
}

void ReadImage(const CodecFacts& facts) {
  ShowStatus(kStatusReadingInputFile);
  ShowProgress(0);
  const Codec* codec = CodecFor(job.inputFormat);
  if (!codec) {
    ShowMessage(kUnknownInputFileFormat);
    return;
  }
  if (HeldWider(job.image) && !ReadsHeldDepths(job.inputFormat)) {
    ShowMessage(job.image.storedBits == 2 ? kCgaNotSupported : kUnsupportedInputBitDepth);
    return;
  }
  codec->readImage(facts);
}

void WriteHeader(CodecFacts& facts) {
  const Codec* codec = CodecFor(job.outputFormat);
  if (!codec) {
    ShowMessage(kUnknownOutputFileFormat);
    return;
  }
  codec->writeHeader(facts);
}

void WriteImage(CodecFacts& facts) {
  ShowStatus(kStatusWritingOutputFile);
  ShowProgress(0);
  const Codec* codec = CodecFor(job.outputFormat);
  if (!codec) {
    ShowMessage(kUnknownOutputFileFormat);
    return;
  }
  codec->writeImage(facts);
}

void BuildGrayPalette() {
  ImageInfo& image = job.image;
  if (image.paletteSource == kPaletteFromFile || image.bitsPerPixel > 8 || image.bitsPerPixel < 1) return;
  // The ramp of the depth the file stores; a wider held raster has black entries above it.
  const int32_t bits = HeldWider(image) ? image.storedBits : image.bitsPerPixel;
  const int32_t n = 1 << bits;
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
  const ImageInfo saved = image;
  char savedPath[kPathSize];
  memcpy(savedPath, job.inputPath, sizeof savedPath);
  const FileFormat savedFormat = job.inputFormat;

  // The palette file's reader sets the entries its file holds; every other entry keeps
  // the input's own colour (a reader that clears the whole palette first, as the PCX
  // reader does, leaves black there). A file without a palette of its own gives its grey
  // ramp; one of 16 bits or more has no palette to give.
  f.sourceHandle = job.paletteFileHandle;
  CopyText(job.inputPath, job.paletteFilePath);
  job.inputFormat = DetectFormat(job.inputPath);
  CodecFacts facts = {};  // the palette file's image is never read
  ReadCodecHeader(facts);
  if (!job.failed) {
    if (image.bitsPerPixel < 1 || image.bitsPerPixel > 8)
      ShowMessage(kCannotOpenPaletteFile);
    else
      BuildGrayPalette();
  }
  Palette fromFile;
  memcpy(fromFile, image.inputPalette, sizeof fromFile);

  f.sourceHandle = savedSource;
  image = saved;
  memcpy(image.outputPalette, fromFile, sizeof image.outputPalette);
  memcpy(job.inputPath, savedPath, sizeof savedPath);
  job.inputFormat = savedFormat;
}
