#include "formats/codecs.h"

#include "formats/iff.h"

namespace {

// Indexed by FileFormat; an entry of nulls is a format without a codec.
const Codec kCodecs[] = {
    {nullptr, nullptr, nullptr, nullptr},  // 0 unknown
    {nullptr, nullptr, nullptr, nullptr},  // 1 BMP
    {nullptr, nullptr, nullptr, nullptr},  // 2 GIF
    {ReadLbmHeader, ReadLbmImage, WriteLbmHeader, WriteLbmImage},  // 3 LBM
    {ReadLbmHeader, ReadLbmImage, WriteLbmHeader, WritePbmImage},  // 4 PBM
    {nullptr, nullptr, nullptr, nullptr},  // 5 PCX
    {nullptr, nullptr, nullptr, nullptr},  // 6 TGA
    {nullptr, nullptr, nullptr, nullptr},  // 7 TIF
};

}  // namespace

const Codec* CodecFor(FileFormat format) {
  if (format < FormatBmp || format > FormatTif) return nullptr;
  const Codec* codec = &kCodecs[format];
  return codec->readHeader ? codec : nullptr;
}
