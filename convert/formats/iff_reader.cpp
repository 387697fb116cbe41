// Reads IFF FORM ILBM (1 to 8 planes with or without CMAP, Extra-Half-Brite,
// hold-and-modify of 5 to 8 planes, deep colour of 9 to 48 planes, grey of 9 to 16; an
// optional mask plane) and FORM "PBM " pictures, stored or ByteRun1-compressed, and FORM
// RGB8 (runs of 24-bit colours), chunks in any order. Refuses other plane counts and
// compressions, palettes changed line by line (PCHG, SHAM), indexes beyond the CMAP and
// bodies that hold fewer bytes than the rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/deplanarize.h"
#include "formats/iff.h"
#include "io/buffered_io.h"
#include "io/byte_order.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

// FORM header: "FORM", size (not used), form type "ILBM" or "PBM ".
const int kFormHeaderBytes = 12;
// Chunk header: identifier, 32-bit big-endian size; one pad byte follows odd data.
const int kChunkHeaderBytes = 8;

// BMHD, always read as 20 bytes:
//   0 width (2)        2 height (2)        4 x origin (2, ignored)  6 y origin (2, ignored)
//   8 planes (1, signed)  9 masking (1: mask plane unless 0 or 2)  10 compression (1: ByteRun1)
//  11 pad  12 transparent colour (2)  14 x aspect  15 y aspect  16 page width (2)  18 page height (2)
const int kBmhdBytes = 20;
const int kBmhdWidth = 0;
const int kBmhdHeight = 2;
const int kBmhdPlanes = 8;
const int kBmhdMasking = 9;
const int kBmhdCompression = 10;

// CAMG: the display mode, 32 bits; in hold-and-modify pictures the planes hold colour
// changes, not palette indexes; Extra-Half-Brite shows indexes 32 to 63 at half the
// brightness of 0 to 31.
const uint32_t kCamgHoldAndModify = 0x800;
const uint32_t kCamgExtraHalfBrite = 0x80;

const uint8_t kByteRun1 = 1;
// RGB8: 24 colour planes and a genlock plane, always in records of 4 bytes: red, green,
// blue, then the genlock bit (bit 7, dropped) and a repeat count (bits 0-6; 0 is not used).
const uint8_t kColourRecords = 4;
const int16_t kColourRecordPlanes = 25;
const int kRecordBytes = 4;
const int32_t kCmapBytesKept = 3 * kPaletteEntries;  // the rest of a longer CMAP is skipped

// What ReadLbmHeader learns for ReadLbmImage of the same conversion.
bool IdIs(const uint8_t* p, const char* id) { return memcmp(p, id, 4) == 0; }

int32_t PlaneLineBytes(int32_t width) { return (width + 15) / 16 * 2; }

// Decodes the ByteRun1 body on sourceHandle (at the body) into workHandle until the rows
// have their bytes or the body ends; the excess of a longer body is not decoded.
void UnpackBody(const IffFacts& facts, int64_t needed) {
  const int16_t in = job.files.sourceHandle;
  const int16_t out = job.files.workHandle;
  ResetBufferedReader();
  ResetBufferedWriter();
  const int32_t size = facts.bodySize;
  int32_t remaining = size;
  int64_t written = 0;
  int16_t shown = 0;
  uint8_t run[128];
  while (remaining > 0 && written < needed && !job.failed) {
    uint8_t control;
    int16_t got = BufferedRead(in, &control, 1);
    if (got == 0) break;  // the file ends inside the body
    remaining -= got;
    int32_t count;
    if (control < 128) {  // n + 1 literal bytes
      count = control + 1;
      got = BufferedRead(in, run, static_cast<int16_t>(count));
      remaining -= got;
      if (got < count) remaining = 0;  // keep what came, then stop
      count = got;
    } else if (control > 128) {  // one byte for 1 - n copies
      count = 257 - control;
      got = BufferedRead(in, run, 1);
      if (got == 0) break;
      remaining -= got;
      memset(run + 1, run[0], count - 1);
    } else {
      continue;  // -128: no operation
    }
    if (count > needed - written) count = static_cast<int32_t>(needed - written);
    BufferedWrite(out, run, static_cast<int16_t>(count));
    written += count;
    const int16_t percent = PercentOf(static_cast<int64_t>(size) - remaining, size);
    if (percent != shown) ShowProgress(shown = percent);
  }
  FlushWrites(out);
  if (!job.failed && written < needed) BadFile();
}

// Grey levels 0 to 255 over the first levels entries, rounded or cut; two levels are black
// and white.
void SetGreyRamp(ImageInfo& image, int32_t levels, bool rounded) {
  for (int32_t i = 0; i < levels; ++i) {
    const uint8_t v = static_cast<uint8_t>((i * 255 + (rounded ? (levels - 1) / 2 : 0)) / (levels - 1));
    image.inputPalette[i][0] = image.inputPalette[i][1] = image.inputPalette[i][2] = v;
  }
}

// Decodes the RGB8 body on sourceHandle (at the body) into 24-bit rows in workHandle: one
// run of pixels, whose runs cross the ends of rows. A count of 0 or a body that ends before
// the last pixel is "Error in Input File".
void UnpackColourRecords(const IffFacts& facts) {
  const ImageInfo& image = job.image;
  const int16_t in = job.files.sourceHandle;
  const int16_t out = job.files.workHandle;
  const int32_t rowBytes = 3 * static_cast<int32_t>(image.width);
  uint8_t* row = static_cast<uint8_t*>(malloc(rowBytes));
  if (!row) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  ResetBufferedReader();
  int32_t remaining = facts.bodySize;
  int32_t filled = 0, rows = 0;
  int16_t shown = 0;
  while (rows < image.height && !job.failed) {
    uint8_t record[kRecordBytes];
    if (remaining < kRecordBytes || BufferedRead(in, record, kRecordBytes) != kRecordBytes || (record[3] & 0x7F) == 0) {
      BadFile();
      break;
    }
    remaining -= kRecordBytes;
    for (int32_t n = record[3] & 0x7F; n > 0 && rows < image.height; --n) {
      memcpy(row + filled, record, 3);
      filled += 3;
      if (filled < rowBytes) continue;
      if (!CheckedWrite(out, row, rowBytes)) break;
      filled = 0;
      ++rows;
      const int16_t percent = PercentOf(rows, image.height);
      if (percent != shown) ShowProgress(shown = percent);
    }
  }
  free(row);
}

}  // namespace

void ReadLbmHeader(IffFacts& facts) {
  ImageInfo& image = job.image;
  const int16_t handle = job.files.sourceHandle;
  const int64_t fileLength = FileLength(handle);
  uint8_t form[kFormHeaderBytes];
  if (FileRead(handle, form, kFormHeaderBytes) != kFormHeaderBytes || !IdIs(form, "FORM") ||
      (!IdIs(form + 8, "ILBM") && !IdIs(form + 8, "PBM ") && !IdIs(form + 8, "RGB8"))) {
    BadFile();
    return;
  }
  facts.planar = IdIs(form + 8, "ILBM");
  facts.colourRecords = IdIs(form + 8, "RGB8");

  // Every chunk is looked at, as a CMAP or CAMG may follow the BODY.
  uint8_t bmhd[kBmhdBytes];
  bool seenBmhd = false, seenCmap = false, seenBody = false;
  bool lineColours = false;  // a palette that changes from line to line
  uint32_t mode = 0;
  int32_t cmapEntries = 0;
  int64_t at = kFormHeaderBytes;  // the file position, kept here so sizes never wrap
  for (;;) {
    uint8_t chunk[kChunkHeaderBytes];
    if (FileRead(handle, chunk, kChunkHeaderBytes) != kChunkHeaderBytes) break;
    at += kChunkHeaderBytes;
    const uint32_t size = GetBe32(chunk + 4);
    int64_t next = at + size + (size & 1);
    if (IdIs(chunk, "BMHD")) {
      if (FileRead(handle, bmhd, kBmhdBytes) != kBmhdBytes) {
        BadFile();
        return;
      }
      next = at + kBmhdBytes;  // taken as 20 bytes long, whatever the size says
      seenBmhd = true;
    } else if (IdIs(chunk, "CMAP")) {
      const int32_t keep = size < static_cast<uint32_t>(kCmapBytesKept) ? static_cast<int32_t>(size) : kCmapBytesKept;
      if (FileRead(handle, image.inputPalette, keep) != keep) {
        BadFile();
        return;
      }
      cmapEntries = keep / 3;
      seenCmap = true;
    } else if (IdIs(chunk, "CAMG") && size >= 4) {
      uint8_t camg[4];
      if (FileRead(handle, camg, 4) != 4) {
        BadFile();
        return;
      }
      mode = GetBe32(camg);
    } else if (IdIs(chunk, "PCHG") || IdIs(chunk, "SHAM")) {
      lineColours = true;
    } else if (IdIs(chunk, "BODY")) {
      facts.bodyOffset = static_cast<int32_t>(at);
      facts.bodySize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
      seenBody = true;
    }
    // A chunk that reaches past the end is the last (a short BODY is found by the image step).
    if (next > fileLength || FileSeek(handle, static_cast<int32_t>(next), kSeekSet) < 0) break;
    at = next;
  }
  if (!seenBmhd || !seenBody) {
    BadFile();
    return;
  }

  const int16_t width = static_cast<int16_t>(GetBe16(bmhd + kBmhdWidth));
  const int16_t height = static_cast<int16_t>(GetBe16(bmhd + kBmhdHeight));
  const int16_t planes = bmhd[kBmhdPlanes];
  facts.maskPlane = bmhd[kBmhdMasking] != 0 && bmhd[kBmhdMasking] != 2;
  facts.compression = bmhd[kBmhdCompression];
  facts.planes = planes;
  // An ILBM's other compressions (the vertical runs of some Atari files) are no IFF's; a
  // PBM's body is read as stored.
  if (width <= 0 || height <= 0 || (facts.planar && facts.compression > kByteRun1)) {
    BadFile();
    return;
  }
  image.width = width;
  image.height = height;
  image.paletteSource = kPaletteFromFile;
  image.rowBytes = 0;
  if (facts.colourRecords) {
    if (facts.compression != kColourRecords || planes != kColourRecordPlanes) {
      ShowMessage(kUnsupportedInputBitDepth);
      return;
    }
    image.bitsPerPixel = 24;
    const int32_t rowBytes = 3 * static_cast<int32_t>(width);
    if (RowBytesFit(rowBytes)) image.rowBytes = static_cast<int16_t>(rowBytes);
    return;
  }
  const bool ham = facts.planar && (mode & kCamgHoldAndModify) != 0;
  // Above 8 planes: red, green and blue of a third of them each, or without a CMAP, where
  // the count is no multiple of 3, one grey level of up to 16 bits.
  if (ham)
    facts.pixels = kPlanarHam;
  else if (facts.planar && planes > 8 && planes % 3 == 0)
    facts.pixels = kPlanarDeep;
  else if (facts.planar && planes > 8 && !seenCmap)
    facts.pixels = kPlanarGrey;
  else
    facts.pixels = kPlanarIndexes;
  bool readable;
  switch (facts.pixels) {
    case kPlanarIndexes:
      readable = facts.planar ? planes >= 1 && planes <= 8 : planes == 1 || planes == 4 || planes == 8;
      break;
    case kPlanarHam:
      readable = planes >= 5 && planes <= 8;
      break;
    case kPlanarDeep:
      readable = planes <= 48;
      break;
    default:
      readable = planes <= 16;
  }
  // Colours changed line by line are not applied, and the picture would be wrong without them.
  if (!readable || lineColours) {
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  // Without a CMAP the palette is grey: indexes are grey levels of the planes' depth,
  // rounded as a wider sample is; a hold-and-modify picture's data bits are cut, as the
  // common decoder does.
  if (!seenCmap && facts.pixels != kPlanarDeep && facts.pixels != kPlanarGrey)
    SetGreyRamp(image, 1 << (ham ? planes - 2 : planes), !ham);
  if (facts.pixels != kPlanarIndexes) {
    image.bitsPerPixel = 24;
    const int32_t rowBytes = 3 * static_cast<int32_t>(width);
    if (!RowBytesFit(rowBytes)) return;
    image.rowBytes = static_cast<int16_t>(rowBytes);
    return;
  }

  image.bitsPerPixel = planes;
  const int32_t levels = 1 << planes;
  facts.colours = static_cast<int16_t>(seenCmap ? cmapEntries : levels);
  if (facts.planar && planes == 6 && (mode & kCamgExtraHalfBrite) != 0 && cmapEntries >= 32 && cmapEntries < 64) {
    // Extra-Half-Brite: indexes 32 to 63 are the first 32 colours at half brightness,
    // unless the CMAP itself holds all 64.
    for (int32_t i = 32; i < 64; ++i)
      for (int32_t c = 0; c < 3; ++c) image.inputPalette[i][c] = image.inputPalette[i - 32][c] >> 1;
    facts.colours = 64;
  }
  const int32_t rowBytes = PlaneLineBytes(static_cast<int32_t>(width) * planes);
  if (!RowBytesFit(rowBytes)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);
}

void ReadLbmImage(const IffFacts& facts) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  if (image.rowBytes <= 0 || image.bitsPerPixel < 1) {
    BadFile();
    return;
  }
  const int64_t planeLines = facts.planar ? facts.planes + (facts.maskPlane ? 1 : 0) : 0;
  const int64_t rowIn = facts.planar ? PlaneLineBytes(image.width) * planeLines : image.rowBytes;
  const int64_t needed = rowIn * image.height;
  if (FileSeek(f.sourceHandle, facts.bodyOffset, kSeekSet) < 0) {
    BadFile();
    return;
  }
  if (facts.colourRecords) {
    ShowStatus(kStatusUncompressing);
    ShowProgress(0);
    NextWorkFile();
    if (!job.failed) UnpackColourRecords(facts);
    HandOverWorkFile();
    return;
  }
  if (facts.compression == kByteRun1) {
    ShowStatus(kStatusUncompressing);
    ShowProgress(0);
    NextWorkFile();
    if (!job.failed) UnpackBody(facts, needed);
    HandOverWorkFile();
  } else {
    // Stored rows are read in place; they must all be there.
    const int64_t inFile = static_cast<int64_t>(FileLength(f.sourceHandle)) - facts.bodyOffset;
    const int64_t available = inFile < facts.bodySize ? inFile : facts.bodySize;
    if (available < needed) BadFile();
  }
  if (!job.failed && facts.planar)
    DeplanarizeRows(PlaneLayout{facts.planes, facts.maskPlane, static_cast<PlanarPixels>(facts.pixels), facts.colours});
}
