#include "colour/colour_stage.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The colour of pixel x of a source row of the given depth (4, 8 or 24 bits).
template <int Bits>
inline const uint8_t* SourceColour(const uint8_t* row, int32_t x, const Palette& palette) {
  if constexpr (Bits == 24) return row + 3 * x;
  if constexpr (Bits == 8) return palette[row[x]];
  const uint8_t pair = row[x >> 1];
  return palette[(x & 1) ? (pair & 15) : (pair >> 4)];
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

// Below-row share k/16 of an error, truncated toward zero.
inline int BelowShare(int weight, int error) { return weight * error / 16; }

#ifdef __SSE2__
// BelowShare on eight 16-bit errors at once; 5 x 255 stays far inside 16 bits.
inline __m128i SixteenthsTowardZero(__m128i v) {
  return _mm_srai_epi16(_mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(15))), 4);
}
#endif

// The errors of one row (entry x + 1 of errors belongs to pixel x, entries 0 and width + 1
// hold 0) become what the row below carries: 3/16 from the pixel above right, 5/16 from
// the pixel above and 1/16 from the pixel above left, each truncated on its own. The
// entries are taken as one run of 16-bit components, so that whole vectors can be used.
void CarryErrorsDown(const ErrorEntry* errorRow, ErrorEntry* carriedRow, int32_t width) {
  static_assert(sizeof(ErrorEntry) == 3 * sizeof(int16_t), "three packed components");
  const int16_t* errors = &errorRow[0].red;
  int16_t* carried = &carriedRow[0].red;
  const int32_t end = 3 * (width + 1);
  int32_t i = 3;
#ifdef __SSE2__
  // Reads reach entry width + 1 at most; the rows have spare entries beyond it.
  for (; i + 8 <= end; i += 8) {
    const __m128i aboveRight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i + 3));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i));
    const __m128i aboveLeft = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i - 3));
    const __m128i threes = _mm_add_epi16(aboveRight, _mm_add_epi16(aboveRight, aboveRight));
    const __m128i fives = _mm_add_epi16(above, _mm_slli_epi16(above, 2));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(SixteenthsTowardZero(threes), SixteenthsTowardZero(fives)),
                                      SixteenthsTowardZero(aboveLeft));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(carried + i), sum);
  }
#endif
  for (; i < end; ++i)
    carried[i] = static_cast<int16_t>(BelowShare(3, errors[i + 3]) + BelowShare(5, errors[i]) +
                                      BelowShare(1, errors[i - 3]));
}

// ReduceRows for 1 bit with dithering, where every pixel waits for the previous one: its
// colour takes 7/16 of the last error, which depends on the last choice. That chain is
// kept to add, clamp, grey test and a select; the errors themselves are stored and turned
// into the next row's carried error afterwards (CarryErrorsDown), away from the chain.
// The same sums as SpreadError, since none comes near the 16-bit limit.
// Here errorRows.current holds the error carried into the row and errorRows.next the
// errors of the row being converted.
template <int SourceBits>
void DitherRowsTo1(ColourRun& run) {
  const Palette& input = job.image.inputPalette;
  const int32_t width = run.pixelCount;
  for (int32_t row = 0; row < job.image.height; ++row) {
    if (!ReadSourceRow(run)) return;
    const uint8_t* source = run.sourceRow;
    uint8_t* out = run.outputRow;
    const ErrorEntry* carried = run.errorRows.current;
    ErrorEntry* errors = run.errorRows.next;
    unsigned pending = 0;  // pixels of the output byte being built
#if defined(__SSE2__) && defined(__x86_64__)  // the lanes are built with a 64-bit move
    // The three components side by side in 16-bit lanes, the fourth lane 0 throughout:
    // one instruction per step for all three, and a choice needing no move between
    // registers. An entry is loaded and stored as 8 bytes; the store's fourth lane, 0,
    // lands on the next entry's red, which the next pixel writes, or on the margin.
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(255);
    const __m128i seven = _mm_set1_epi16(7);
    const __m128i whiteOffset = _mm_set1_epi16(1770);
    const __m128i greyWeights = _mm_setr_epi16(5, 9, 2, 0, 0, 0, 0, 0);
    const __m128i threshold = _mm_set1_epi32(2047);
    const __m128i threeLanes = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const __m128i whiteError = _mm_and_si128(top, threeLanes);
    __m128i right = zero;  // 7/16 of the last error, for this pixel
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* colour = SourceColour<SourceBits>(source, x, input);
      const uint64_t lanes = colour[0] | uint64_t{colour[1]} << 16 | uint64_t{colour[2]} << 32;
      const __m128i c = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&carried[x + 1])), threeLanes);
      const __m128i base = _mm_add_epi16(_mm_cvtsi64_si128(static_cast<int64_t>(lanes)), c);
      const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(base, right), zero), top);
      // 5 r + 9 g + 2 b >= 2048, that is a grey of 128 or more: white, all ones.
      __m128i grey = _mm_madd_epi16(v, greyWeights);
      grey = _mm_add_epi32(grey, _mm_shuffle_epi32(grey, 1));
      const __m128i white = _mm_shufflelo_epi16(_mm_cmpgt_epi32(grey, threshold), 0);
      // 7/16 of the error: black leaves e = v >= 0, (7v) >> 4; white leaves
      // e = v - 255 <= 0, truncated upward: (7e + 15) >> 4, that is (7v - 1770) >> 4.
      const __m128i v7 = _mm_mullo_epi16(v, seven);
      const __m128i black = _mm_srai_epi16(v7, 4);
      right = _mm_xor_si128(black, _mm_and_si128(_mm_xor_si128(black, _mm_srai_epi16(_mm_sub_epi16(v7, whiteOffset), 4)), white));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&errors[x + 1]), _mm_sub_epi16(v, _mm_and_si128(white, whiteError)));
      pending = (pending << 1) | (static_cast<unsigned>(_mm_cvtsi128_si32(white)) & 1);
      if (((x + 1) & 7) == 0) {
        *out++ = static_cast<uint8_t>(pending);
        pending = 0;
      }
    }
#else
    int rightR = 0, rightG = 0, rightB = 0;  // 7/16 of the last error, for this pixel
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* colour = SourceColour<SourceBits>(source, x, input);
      const ErrorEntry& c = carried[x + 1];
      const int r = ClampComponent(colour[0] + c.red + rightR);
      const int g = ClampComponent(colour[1] + c.green + rightG);
      const int b = ClampComponent(colour[2] + c.blue + rightB);
      // Black and white come in no predictable order, so the choice is made with a mask,
      // all ones for white, and both candidate shares are ready by the time it is known.
      // 7/16 of the error: black leaves e = v >= 0, (7v) >> 4; white leaves
      // e = v - 255 <= 0, truncated upward: (7e + 15) >> 4, that is (7v - 1770) >> 4.
      const int whiteMask = ~((5 * r + 9 * g + 2 * b - 2048) >> 31);
      const int r7 = 7 * r, g7 = 7 * g, b7 = 7 * b;
      const int blackR = r7 >> 4, blackG = g7 >> 4, blackB = b7 >> 4;
      rightR = blackR ^ ((blackR ^ ((r7 - 1770) >> 4)) & whiteMask);
      rightG = blackG ^ ((blackG ^ ((g7 - 1770) >> 4)) & whiteMask);
      rightB = blackB ^ ((blackB ^ ((b7 - 1770) >> 4)) & whiteMask);
      const int q = whiteMask & 255;
      errors[x + 1] = ErrorEntry{static_cast<int16_t>(r - q), static_cast<int16_t>(g - q), static_cast<int16_t>(b - q)};
      pending = (pending << 1) | (whiteMask & 1);
      if (((x + 1) & 7) == 0) {
        *out++ = static_cast<uint8_t>(pending);
        pending = 0;
      }
    }
#endif
    if (width & 7) *out = static_cast<uint8_t>(pending << (8 - (width & 7)));
    CarryErrorsDown(errors, run.errorRows.current, width);
    if (!FinishRow(run, row)) return;
  }
}

// Dithering to 1 bit has a loop of its own (DitherRowsTo1).
template <int SourceBits, int OutBits>
void ReduceSourceRows(ColourRun& run, IndexCache* cache) {
  if constexpr (OutBits == 1) {
    if (run.dithering) return DitherRowsTo1<SourceBits>(run);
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
