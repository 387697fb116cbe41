#include "colour/colour_stage.h"

#include <cstdlib>
#include <cstring>

#include "colour/colour_key.h"
#include "colour/dither.h"
#include "colour/optimize_palette.h"
#include "colour/vga_palette.h"
#include "formats/codecs.h"
#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/program_end.h"
#include "job/texts.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// The state of one run of the stage, handed to its worker.
struct ColourRun {
  bool discardOutput;  // set by a worker with nothing to change or that could not run
  uint8_t* sourceRow;
  uint8_t* outputRow;
  int32_t sourceReadBytes;  // rowBytes: what one row of the raster holds
  int32_t pixelCount;       // width, never negative
  bool dithering;
  ErrorRows errorRows;
};

// The palette index of every colour key: filled on demand by a nearest-colour search, or
// all at once by a fixed rule.
struct IndexCache {
  const uint8_t* lookup;  // the index by key
  uint8_t* store;         // where a search stores its answer (null for the built-in table)
  uint8_t* filled;        // 1 where lookup holds the answer
  int entries;            // palette entries the search looks at
};

PaletteKind Kind() {
  switch (job.paletteKind) {
    case PaletteGray:
    case PaletteVga:
    case PaletteOptimize:
    case PaletteFile:
      return job.paletteKind;
    default:
      return PaletteOriginal;
  }
}

bool KeepsOwnPalette() { return Kind() == PaletteOriginal || Kind() == PaletteOptimize; }

// Reads the next source row; a short row means the raster is broken.
bool ReadSourceRow(ColourRun& run) {
  if (ReadFully(job.files.sourceHandle, run.sourceRow, run.sourceReadBytes)) return true;
  ShowMessage(kReadError);
  return false;
}

// Writes the finished output row and reports progress; false once the run must stop.
bool FinishRow(const ColourRun& run, int32_t row) {
  if (!CheckedWrite(job.files.workHandle, run.outputRow, job.image.outRowBytes)) return false;
  ShowProgress(PercentOf(row + 1, job.image.height));
  return !job.failed;
}

// Nearest entry to the key's colour (16 times each component) by the sum of squared
// differences; the lowest index wins a tie.
uint8_t SearchPalette(int key, const Palette& palette, int entries) {
  const int32_t r = 16 * KeyRed(key), g = 16 * KeyGreen(key), b = 16 * KeyBlue(key);
  int32_t best = 0x1FFFFFFF;
  int nearest = 0;
  for (int j = 0; j < entries; ++j) {
    const int32_t dr = r - palette[j][0], dg = g - palette[j][1], db = b - palette[j][2];
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      nearest = j;
    }
  }
  return static_cast<uint8_t>(nearest);
}

// The reducing loop shared by RemapTo8, RemapTo4 and ReduceTo1 without dithering: fetch, adjust by the
// carried error, choose, spread the error, pack. Padding bits of the last byte are 0.
// The tables and error rows are held in locals for the row, and the shares that go to
// the next pixel and to the row below are carried in locals until they are complete: the
// same sums as adding every share into the error rows (AdjustColour, SpreadError) as it
// arises, since no sum comes near the 16-bit limit (|error| <= 255).
template <int SourceBits, int OutBits, bool Dither>
void ReduceRows(ColourRun& run, IndexCache* cache) {
  static_assert(!(Dither && OutBits == 1), "dithering to 1 bit is DitherRowsTo1");
  const Palette& input = job.image.inputPalette;
  const Palette& output = job.image.outputPalette;
  const int32_t width = run.pixelCount;
  const uint8_t* lookup = cache ? cache->lookup : nullptr;
  uint8_t* store = cache ? cache->store : nullptr;
  uint8_t* filled = cache ? cache->filled : nullptr;
  const int entries = cache ? cache->entries : 0;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    const uint8_t* source = run.sourceRow;
    uint8_t* out = run.outputRow;
    ErrorEntry* current = run.errorRows.current;  // entry x + 1 belongs to pixel x
    ErrorEntry* next = run.errorRows.next;        // all 0 when the row starts
    int rightR = 0, rightG = 0, rightB = 0;       // 7/16 of the last error, for this pixel
    int belowR = 0, belowG = 0, belowB = 0;       // what next[x] holds so far
    int afterR = 0, afterG = 0, afterB = 0;       // what next[x + 1] holds so far
    unsigned pending = 0;                         // pixels of the output byte being built
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* colour = SourceColour<SourceBits>(source, x, input);
      int r = colour[0], g = colour[1], b = colour[2];
      if constexpr (Dither) {
        ErrorEntry& e = current[x + 1];
        r = ClampComponent(r + static_cast<int16_t>(e.red + rightR));
        g = ClampComponent(g + static_cast<int16_t>(e.green + rightG));
        b = ClampComponent(b + static_cast<int16_t>(e.blue + rightB));
        e.red = e.green = e.blue = 0;
      }
      unsigned value;
      int qr, qg, qb;
      if constexpr (OutBits == 1) {
        value = (5 * r + 9 * g + 2 * b) / 16 >= 128 ? 1 : 0;
        qr = qg = qb = value ? 255 : 0;
      } else {
        const int key = ColourKey(r, g, b);
        if (!filled[key]) {
          store[key] = SearchPalette(key, output, entries);
          filled[key] = 1;
        }
        value = lookup[key];
        qr = output[value][0];
        qg = output[value][1];
        qb = output[value][2];
      }
      if constexpr (Dither) {
        // Every share truncated toward zero on its own, as SpreadError does; the
        // components are 0..255, so the errors are -255..255.
        const ErrorShares sr = kErrorShares.of[r - qr + 255];
        const ErrorShares sg = kErrorShares.of[g - qg + 255];
        const ErrorShares sb = kErrorShares.of[b - qb + 255];
        rightR = sr.right;
        rightG = sg.right;
        rightB = sb.right;
        next[x].red = static_cast<int16_t>(belowR + sr.belowLeft);  // below left: complete
        next[x].green = static_cast<int16_t>(belowG + sg.belowLeft);
        next[x].blue = static_cast<int16_t>(belowB + sb.belowLeft);
        belowR = afterR + sr.below;
        belowG = afterG + sg.below;
        belowB = afterB + sb.below;
        afterR = sr.belowRight;
        afterG = sg.belowRight;
        afterB = sb.belowRight;
      }
      if constexpr (OutBits == 8) {
        *out++ = static_cast<uint8_t>(value);
      } else {
        pending = (pending << OutBits) | value;
        if (((x + 1) & (8 / OutBits - 1)) == 0) {
          *out++ = static_cast<uint8_t>(pending);
          pending = 0;
        }
      }
    }
    if constexpr (Dither) {
      if (width > 0) {
        next[width] = ErrorEntry{static_cast<int16_t>(belowR), static_cast<int16_t>(belowG),
                                 static_cast<int16_t>(belowB)};
        next[width + 1] = ErrorEntry{static_cast<int16_t>(afterR), static_cast<int16_t>(afterG),
                                     static_cast<int16_t>(afterB)};
      }
    }
    if constexpr (OutBits != 8) {
      const int32_t left = width & (8 / OutBits - 1);  // pixels in a last, partial byte
      if (left) *out = static_cast<uint8_t>(pending << (8 - left * OutBits));
    }
    if constexpr (Dither) NextErrorRow(run.errorRows);
    if (!FinishRow(run, row)) return;
  }
}

// Dithering to 1 bit, row by row through the last version of kDitherRowTo1Versions.
void DitherRowsTo1(ColourRun& run) {
  const DitherRowTo1Function dither = kDitherRowTo1Versions[kDitherRowTo1VersionCount - 1].dither;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    dither(run.sourceRow, job.image.bitsPerPixel, job.image.inputPalette, run.pixelCount, run.errorRows, run.outputRow);
    if (!FinishRow(run, row)) return;
  }
}

// Dithering to 1 bit has a loop of its own (DitherRowsTo1).
template <int SourceBits, int OutBits>
void ReduceSourceRows(ColourRun& run, IndexCache* cache) {
  if constexpr (OutBits == 1) {
    if (run.dithering) return DitherRowsTo1(run);
    return ReduceRows<SourceBits, 1, false>(run, cache);
  } else {
    if (run.dithering) return ReduceRows<SourceBits, OutBits, true>(run, cache);
    return ReduceRows<SourceBits, OutBits, false>(run, cache);
  }
}

template <int OutBits>
void ReduceBySourceDepth(ColourRun& run, IndexCache* cache) {
  switch (job.image.bitsPerPixel) {
    case 4:
      return ReduceSourceRows<4, OutBits>(run, cache);
    case 8:
      return ReduceSourceRows<8, OutBits>(run, cache);
    case 24:
      return ReduceSourceRows<24, OutBits>(run, cache);
  }
}

// outputPalette from the palette file: all 256 entries of that image's palette.
void LoadPaletteFile() {
  job.paletteFileHandle = FileOpen(job.paletteFilePath, kOpenReadOnly);
  if (job.paletteFileHandle < 0) {
    ShowMessage(kCannotOpenPaletteFile);
    return;
  }
  ReadPaletteFile();
  FileClose(job.paletteFileHandle);
  job.paletteFileHandle = -1;
}

// Allocates the cache tables; with a rule, fills every key from it. False after the message.
bool AllocateCache(ColourRun& run, IndexCache& cache, int entries, const uint8_t* builtIn, int (*rule)(int key)) {
  uint8_t* filled = static_cast<uint8_t*>(malloc(kColourKeys));
  uint8_t* index = builtIn ? nullptr : static_cast<uint8_t*>(malloc(kColourKeys));
  if (!filled || (!builtIn && !index)) {
    free(filled);
    free(index);
    ShowMessage(kInsufficientBaseMemory);
    run.discardOutput = true;
    return false;
  }
  const bool allKnown = builtIn || rule;
  memset(filled, allKnown ? 1 : 0, kColourKeys);
  if (rule)
    for (int key = 0; key < kColourKeys; ++key) index[key] = static_cast<uint8_t>(rule(key));
  cache.lookup = builtIn ? builtIn : index;
  cache.store = index;
  cache.filled = filled;
  cache.entries = entries;
  return true;
}

void FreeCache(IndexCache& cache) {
  free(cache.store);
  free(cache.filled);
}

int GreyLevelOf(int key) { return 5 * KeyRed(key) + 9 * KeyGreen(key) + 2 * KeyBlue(key); }
int GreyIndex16Of(int key) { return GreyLevelOf(key) / 16; }

void SetBlackAndWhite(Palette& palette) {
  palette[0][0] = palette[0][1] = palette[0][2] = 0;
  palette[1][0] = palette[1][1] = palette[1][2] = 255;
}

// A 4-bit image widened to 8 bits with its own palette: every pixel keeps its index, and
// the palette (copied by the stage) its 16 colours. No search, so no colour can move.
void Widen4To8(ColourRun& run) {
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t pair = run.sourceRow[x >> 1];
      run.outputRow[x] = (x & 1) ? pair & 15 : pair >> 4;
    }
    if (!FinishRow(run, row)) return;
  }
}

// The way back for an image that had 16 colours before it was widened: indexes 0..15
// stay as they are; any other index (none arises from a widening) takes the nearest of
// the 16 colours.
void PackTo4(ColourRun& run) {
  const Palette& input = job.image.inputPalette;
  uint8_t nibble[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i)
    nibble[i] = i < 16 ? static_cast<uint8_t>(i)
                       : SearchPalette(ColourKey(input[i][0], input[i][1], input[i][2]), job.image.outputPalette, 16);
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    for (int32_t x = 0; x + 1 < width; x += 2)
      run.outputRow[x >> 1] = static_cast<uint8_t>(nibble[run.sourceRow[x]] << 4 | nibble[run.sourceRow[x + 1]]);
    if (width & 1) run.outputRow[width >> 1] = static_cast<uint8_t>(nibble[run.sourceRow[width - 1]] << 4);
    if (!FinishRow(run, row)) return;
  }
}

void RemapTo8(ColourRun& run) {
  ImageInfo& image = job.image;
  Palette& out = image.outputPalette;
  const PaletteKind kind = Kind();
  if (image.bitsPerPixel == 8 && KeepsOwnPalette()) {
    run.discardOutput = true;  // the image already has the wanted palette
    return;
  }
  if (image.bitsPerPixel == 4 && kind == PaletteOriginal && !run.dithering) {
    Widen4To8(run);
    return;
  }
  switch (kind) {
    case PaletteGray:
      for (int i = 0; i < kPaletteEntries; ++i) out[i][0] = out[i][1] = out[i][2] = static_cast<uint8_t>(i);
      break;
    case PaletteVga:
      memcpy(out, VgaPalette, sizeof out);
      break;
    case PaletteFile:
      LoadPaletteFile();
      break;
    default:  // a 24-bit image has no palette of its own to keep
      if (image.bitsPerPixel == 24) OptimizePalette(out);
  }
  if (job.failed) return;

  IndexCache cache;
  bool ready;
  if (kind == PaletteGray)
    ready = AllocateCache(run, cache, kPaletteEntries, nullptr, GreyLevelOf);
  else if (kind == PaletteVga)
    ready = AllocateCache(run, cache, kPaletteEntries, VgaIndexTable(), nullptr);
  else
    ready = AllocateCache(run, cache, kPaletteEntries, nullptr, nullptr);
  if (!ready) return;
  ReduceBySourceDepth<8>(run, &cache);
  FreeCache(cache);
}

void RemapTo4(ColourRun& run) {
  ImageInfo& image = job.image;
  Palette& out = image.outputPalette;
  const PaletteKind kind = Kind();
  if (image.bitsPerPixel == 4 && KeepsOwnPalette()) {
    run.discardOutput = true;
    return;
  }
  switch (kind) {
    case PaletteGray:
      for (int i = 0; i < 16; ++i) out[i][0] = out[i][1] = out[i][2] = static_cast<uint8_t>(i * 255 / 15);
      break;
    case PaletteVga:
      memcpy(out, VgaPalette, 16 * sizeof out[0]);
      break;
    case PaletteFile:
      LoadPaletteFile();
      break;
    default:
      // The image's own first 16 entries only when it had 16 colours before it was widened.
      if (!job.expandedFrom16) memcpy(out, VgaPalette, 16 * sizeof out[0]);
  }
  if (job.failed) return;
  if (image.bitsPerPixel == 8 && kind == PaletteOriginal && !run.dithering && job.expandedFrom16) {
    PackTo4(run);
    return;
  }

  IndexCache cache;
  if (!AllocateCache(run, cache, 16, nullptr, kind == PaletteGray ? GreyIndex16Of : nullptr)) return;
  ReduceBySourceDepth<4>(run, &cache);
  FreeCache(cache);
}

void ReduceTo1(ColourRun& run) {
  ReduceBySourceDepth<1>(run, nullptr);
  SetBlackAndWhite(job.image.inputPalette);
  SetBlackAndWhite(job.image.outputPalette);
}

inline unsigned BitOf(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The expansions: no search, no dithering. A 1-bit image keeps its two colours: black and
// white, which the pipeline gives every 1-bit file, or white and black for a file whose 0
// is white (its inverted grey ramp), so widening never turns such a picture negative.
void CopyTwoColours() { memcpy(job.image.outputPalette, job.image.inputPalette, 2 * sizeof job.image.inputPalette[0]); }

void Expand1To4(ColourRun& run) {
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    uint8_t* out = run.outputRow;
    for (int32_t x = 0; x + 1 < width; x += 2)
      *out++ = static_cast<uint8_t>(BitOf(run.sourceRow, x) << 4 | BitOf(run.sourceRow, x + 1));
    if (width & 1) *out = static_cast<uint8_t>(BitOf(run.sourceRow, width - 1) << 4);
    if (!FinishRow(run, row)) return;
  }
  CopyTwoColours();
}

void Expand1To8(ColourRun& run) {
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    for (int32_t x = 0; x < width; ++x) run.outputRow[x] = static_cast<uint8_t>(BitOf(run.sourceRow, x));
    if (!FinishRow(run, row)) return;
  }
  CopyTwoColours();
}

void Expand1To24(ColourRun& run) {
  const Palette& input = job.image.inputPalette;
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    uint8_t* out = run.outputRow;
    for (int32_t x = 0; x < width; ++x, out += 3) memcpy(out, input[BitOf(run.sourceRow, x)], 3);
    if (!FinishRow(run, row)) return;
  }
}

template <int Bits>
void ExpandTo24(ColourRun& run) {
  const Palette& input = job.image.inputPalette;
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    uint8_t* out = run.outputRow;
    for (int32_t x = 0; x < width; ++x, out += 3) memcpy(out, SourceColour<Bits>(run.sourceRow, x, input), 3);
    if (!FinishRow(run, row)) return;
  }
}

void Expand4To24(ColourRun& run) { ExpandTo24<4>(run); }
void Expand8To24(ColourRun& run) { ExpandTo24<8>(run); }

typedef void (*Worker)(ColourRun& run);

// The worker for a depth change; null where there is none (depths other than 1, 4, 8, 24,
// and the unchanged 1 and 24 bits).
Worker WorkerFor(int16_t from, int16_t to) {
  const int column = to == 1 ? 0 : to == 4 ? 1 : to == 8 ? 2 : to == 24 ? 3 : -1;
  if (column < 0) return nullptr;
  static const Worker kFrom1[4] = {nullptr, Expand1To4, Expand1To8, Expand1To24};
  static const Worker kFrom4[4] = {ReduceTo1, RemapTo4, RemapTo8, Expand4To24};
  static const Worker kFrom8[4] = {ReduceTo1, RemapTo4, RemapTo8, Expand8To24};
  static const Worker kFrom24[4] = {ReduceTo1, RemapTo4, RemapTo8, nullptr};
  switch (from) {
    case 1:
      return kFrom1[column];
    case 4:
      return kFrom4[column];
    case 8:
      return kFrom8[column];
    case 24:
      return kFrom24[column];
    default:
      return nullptr;
  }
}

void FreeRowBuffers(ColourRun& run) {
  free(run.sourceRow);
  free(run.outputRow);
  run.sourceRow = run.outputRow = nullptr;
}

}  // namespace

void ColourStage() {
  if (job.failed) return;
  ImageInfo& image = job.image;
  const int16_t from = image.bitsPerPixel, to = job.outputBits;
  if (from == to && (from == 1 || from == 24)) {
    if (from == 1) memcpy(image.outputPalette, image.inputPalette, 2 * sizeof image.outputPalette[0]);
    return;
  }
  if (KeepsOwnPalette()) memcpy(image.outputPalette, image.inputPalette, sizeof image.outputPalette);
  const Worker worker = WorkerFor(from, to);
  if (!worker) return;  // another depth: the raster stays as it is
  ColourRun run = {};
  run.pixelCount = image.width > 0 ? image.width : 0;
  const int32_t outBytes = PackedRowBytes(run.pixelCount, to);
  if (!RowBytesFit(outBytes)) return;

  ShowStatus(kStatusRemapping);
  ShowProgress(0);
  if (job.failed) return;  // an abort confirmed at the progress figure
  NextWorkFile();
  if (job.failed) return;  // no work file: "Error Creating Temp File"
  image.outRowBytes = static_cast<int16_t>(outBytes);

  // The source buffer holds every pixel of the row even when the raster's rows are
  // shorter; only rowBytes are ever read into it, the rest stays 0.
  run.sourceReadBytes = image.rowBytes > 0 ? image.rowBytes : 0;
  int32_t sourceSize = PackedRowBytes(run.pixelCount, from);
  if (sourceSize < run.sourceReadBytes) sourceSize = run.sourceReadBytes;
  run.sourceRow = static_cast<uint8_t*>(calloc(sourceSize > 0 ? sourceSize : 1, 1));
  run.outputRow = static_cast<uint8_t*>(calloc(outBytes > 0 ? outBytes : 1, 1));
  if (!run.sourceRow || !run.outputRow) {
    ShowMessage(kInsufficientBaseMemory);
    FreeRowBuffers(run);
    DiscardWorkFile();
    return;
  }

  run.dithering = job.dither == 1;
  if (run.dithering && !AllocateErrorRows(run.errorRows, run.pixelCount)) {
    // Without the error rows the program cannot go on: it ends here, leaving neither work
    // files nor a partial output behind.
    ShowMessage(kInsufficientBaseMemory);
    CloseJobFiles();
    EndProgram();
  }

  worker(run);
  if (run.dithering) FreeErrorRows(run.errorRows);

  if (run.discardOutput || job.failed) {
    // The old raster stays current and the name is used again by the next stage.
    DiscardWorkFile();
    if (job.commandLineMode && !job.failed) ConsoleCursorToPreviousLine();  // the next status replaces "Remapping"
  } else {
    image.bitsPerPixel = to;
    image.rowBytes = image.outRowBytes;
    HandOverWorkFile();
  }
  FreeRowBuffers(run);
}
