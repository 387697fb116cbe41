#include "formats/codecs.h"

#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/iff.h"
#include "formats/jpg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/tga.h"
#include "formats/tif.h"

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

}  // namespace

const Codec* CodecFor(FileFormat format) {
  if (format < FormatBmp || format > FormatJpg) return nullptr;
  const Codec* codec = &kCodecs[format];
  return codec->readHeader ? codec : nullptr;
}
