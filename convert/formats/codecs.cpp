#include "formats/codecs.h"

#include "formats/pcx.h"
#include "formats/tga.h"
#include "formats/tif.h"

namespace {

// Indexed by FileFormat; an entry of nulls is a format without a codec.
const Codec kCodecs[] = {
    {nullptr, nullptr, nullptr, nullptr},  // 0 unknown
    {nullptr, nullptr, nullptr, nullptr},  // 1 BMP
    {nullptr, nullptr, nullptr, nullptr},  // 2 GIF
    {nullptr, nullptr, nullptr, nullptr},  // 3 LBM
    {nullptr, nullptr, nullptr, nullptr},  // 4 PBM
    {ReadPcxHeader, ReadPcxImage, WritePcxHeader, WritePcxImage},  // 5 PCX
    {ReadTgaHeader, ReadTgaImage, WriteTgaHeader, WriteTgaImage},  // 6 TGA
    {ReadTifHeader, ReadTifImage, WriteTifHeader, WriteTifImage},  // 7 TIF
};

}  // namespace

const Codec* CodecFor(FileFormat format) {
  if (format < FormatBmp || format > FormatTif) return nullptr;
  const Codec* codec = &kCodecs[format];
  return codec->readHeader ? codec : nullptr;
}
