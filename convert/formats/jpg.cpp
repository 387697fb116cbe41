// JPEG files through libjpeg (see jpg.h for what is read and written).
//
// libjpeg reports an error (and here also a warning) through error_exit, which longjmps
// back to the setjmp of RunGuarded. Every frame it may unwind holds only plain data, and
// whatever must be released afterwards lives in the Session, which outlives the jump.
#include "formats/jpg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "io/work_files.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {

const int32_t kIoBytes = 32768;
// A few bytes of a JPEG can stand for a huge picture and any number of scans: what the
// library may take is bounded by what a file of its length could plausibly need.
// Progressive (and other multi-scan) files keep every coefficient of the picture, 128
// bytes a block: their memory is a base plus 64 bytes per byte of the file (a 6000x4000
// colour photo, several MB long, needs 72 MB at 4:2:0 and 145 MB at 4:4:4). Each scan is a
// pass over the blocks of its components; their sum over the scans is bounded likewise
// (a second or two per 100 million here; real encoders write about ten scans).
const long kBaseLibraryMemory = 48L * 1024 * 1024;
const long kLibraryMemoryPerByte = 64;
const long kMaxLibraryMemory = 512L * 1024 * 1024;
const int64_t kBaseScanBlocks = 128LL * 1000 * 1000;
const int64_t kScanBlocksPerByte = 64;
const int kQuality = 90;

struct Session {
  jpeg_error_mgr errors;
  jmp_buf jump;
  bool outOfMemory;
  union {
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
  };
  bool created;
  jpeg_source_mgr source;
  jpeg_destination_mgr destination;
  jpeg_progress_mgr progress;
  int lastScan;        // the scan whose blocks scanBlocks has counted last
  int64_t scanBlocks;  // blocks of every scan so far
  int64_t maxScanBlocks;
  int16_t handle;
  uint8_t* io;      // kIoBytes for the source or destination
  uint8_t* row;     // a scanline
  uint8_t* raster;  // a raster row (writing)
  int32_t rowBytes;
  int32_t scanlineBytes;
  bool grey;
};

Session* SessionOf(j_common_ptr cinfo) { return reinterpret_cast<Session*>(cinfo->client_data); }

void OnError(j_common_ptr cinfo) {
  Session* s = SessionOf(cinfo);
  const int code = cinfo->err->msg_code;
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) s->outOfMemory = true;
  longjmp(s->jump, 1);
}

// Level -1 is a warning: damaged data the library would fill in with grey. A file that
// only names a newer JFIF revision is fine.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code != JWRN_JFIF_MAJOR) longjmp(SessionOf(cinfo)->jump, 1);
}

// Counts each scan's blocks as it starts; past the budget the file is refused as too
// big for the memory it would take to read.
void LimitScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr in = reinterpret_cast<j_decompress_ptr>(cinfo);
  Session* s = SessionOf(cinfo);
  if (in->input_scan_number == s->lastScan) return;
  s->lastScan = in->input_scan_number;
  for (int i = 0; i < in->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (in->cur_comp_info[i])
      s->scanBlocks += static_cast<int64_t>(in->cur_comp_info[i]->width_in_blocks) *
                       in->cur_comp_info[i]->height_in_blocks;
  if (s->scanBlocks > s->maxScanBlocks) {
    s->outOfMemory = true;
    longjmp(s->jump, 1);
  }
}

// --- source and destination over the job's handles --------------------------------------

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The end of the file inside the data is an error, not the end of the picture.
boolean FillSource(j_decompress_ptr cinfo) {
  Session* s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  const int32_t got = FileRead(s->handle, s->io, kIoBytes);
  if (got <= 0) ERREXIT(cinfo, JERR_INPUT_EOF);
  s->source.next_input_byte = s->io;
  s->source.bytes_in_buffer = static_cast<size_t>(got);
  return TRUE;
}

void SkipSource(j_decompress_ptr cinfo, long count) {
  Session* s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (count <= 0) return;
  size_t n = static_cast<size_t>(count);
  while (n > s->source.bytes_in_buffer) {
    n -= s->source.bytes_in_buffer;
    FillSource(cinfo);
  }
  s->source.next_input_byte += n;
  s->source.bytes_in_buffer -= n;
}

void InitDestination(j_compress_ptr cinfo) {
  Session* s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  s->destination.next_output_byte = s->io;
  s->destination.free_in_buffer = kIoBytes;
}

// A short write has said "Insufficient Disk Space for Conversion" already.
void WriteOut(j_compress_ptr cinfo, int32_t n) {
  Session* s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (n > 0 && !CheckedWrite(s->handle, s->io, n)) longjmp(s->jump, 1);
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  WriteOut(cinfo, kIoBytes);
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  Session* s = SessionOf(reinterpret_cast<j_common_ptr>(cinfo));
  WriteOut(cinfo, kIoBytes - static_cast<int32_t>(s->destination.free_in_buffer));
}

// Runs work; false when the library gave up on the way.
bool RunGuarded(Session& s, void (*work)(Session&)) {
  if (setjmp(s.jump)) return false;
  work(s);
  return true;
}

void SetUp(Session& s, int16_t handle) {
  memset(&s, 0, sizeof s);
  s.handle = handle;
  jpeg_std_error(&s.errors);
  s.errors.error_exit = OnError;
  s.errors.emit_message = OnMessage;
}

// --- reading ---------------------------------------------------------------------------

void CreateDecompressor(Session& s) {
  s.in.err = &s.errors;
  s.in.client_data = &s;
  jpeg_create_decompress(&s.in);
  s.created = true;
  const int32_t length = FileLength(s.handle);
  const long fileBytes = length > 0 ? length : 0;
  const long memory = kBaseLibraryMemory + kLibraryMemoryPerByte * fileBytes;
  s.in.mem->max_memory_to_use = memory < kMaxLibraryMemory ? memory : kMaxLibraryMemory;
  s.maxScanBlocks = kBaseScanBlocks + kScanBlocksPerByte * static_cast<int64_t>(fileBytes);
  s.source.init_source = InitSource;
  s.source.fill_input_buffer = FillSource;
  s.source.skip_input_data = SkipSource;
  s.source.resync_to_restart = jpeg_resync_to_restart;
  s.source.term_source = TermSource;
  s.in.src = &s.source;
}

void ReadHeaderOnly(Session& s) {
  CreateDecompressor(s);
  if (jpeg_read_header(&s.in, TRUE) != JPEG_HEADER_OK) ERREXIT(&s.in, JERR_NO_IMAGE);
}

bool IsReadable(J_COLOR_SPACE space) { return space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB; }

void ReadScanlines(Session& s) {
  ReadHeaderOnly(s);
  s.progress.progress_monitor = LimitScans;
  s.in.progress = &s.progress;
  s.in.out_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&s.in);
  const ImageInfo& image = job.image;
  if (s.in.output_width != static_cast<JDIMENSION>(image.width) ||
      s.in.output_height != static_cast<JDIMENSION>(image.height) ||
      s.in.output_components * static_cast<int32_t>(s.in.output_width) != s.rowBytes)
    longjmp(s.jump, 1);
  const int32_t height = image.height;
  JSAMPROW rows[1] = {s.row};
  while (!job.failed && static_cast<int32_t>(s.in.output_scanline) < height) {
    if (jpeg_read_scanlines(&s.in, rows, 1) != 1) ERREXIT(&s.in, JERR_INPUT_EOF);
    if (!CheckedWrite(job.files.workHandle, s.row, s.rowBytes)) break;
    ShowProgress(PercentOf(s.in.output_scanline, height));
  }
  if (!job.failed) jpeg_finish_decompress(&s.in);
}

void EndReading(Session& s) {
  if (s.created) jpeg_destroy_decompress(&s.in);
  s.created = false;
  free(s.io);
  free(s.row);
  s.io = s.row = nullptr;
}

// --- writing ---------------------------------------------------------------------------

// The palette is the identity grey ramp: the picture is its own grey levels.
bool IsGreyRamp(const Palette& palette) {
  for (int i = 0; i < kPaletteEntries; ++i)
    if (palette[i][0] != i || palette[i][1] != i || palette[i][2] != i) return false;
  return true;
}

// A raster row of 1, 4, 8 or 24 bits to a scanline: colours through the output palette,
// or the indexes themselves for a grey picture.
void ToScanline(const uint8_t* in, uint8_t* out, int32_t width, int bits, bool grey) {
  const Palette& palette = job.image.outputPalette;
  if (bits == 24) {
    memcpy(out, in, 3 * width);
    return;
  }
  if (grey) {
    memcpy(out, in, width);
    return;
  }
  for (int32_t x = 0; x < width; ++x) {
    int index;
    if (bits == 8)
      index = in[x];
    else if (bits == 4)
      index = (x % 2 ? in[x / 2] : in[x / 2] >> 4) & 15;
    else
      index = (in[x / 8] >> (7 - x % 8)) & 1;
    memcpy(out + 3 * x, palette[index], 3);
  }
}

void WriteScanlines(Session& s) {
  ImageInfo& image = job.image;
  s.out.err = &s.errors;
  s.out.client_data = &s;
  jpeg_create_compress(&s.out);
  s.created = true;
  s.destination.init_destination = InitDestination;
  s.destination.empty_output_buffer = EmptyDestination;
  s.destination.term_destination = TermDestination;
  s.out.dest = &s.destination;
  s.out.image_width = static_cast<JDIMENSION>(image.width);
  s.out.image_height = static_cast<JDIMENSION>(image.height);
  s.out.input_components = s.grey ? 1 : 3;
  s.out.in_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.out);  // YCbCr with 2x2 luminance sampling, standard Huffman tables
  jpeg_set_quality(&s.out, kQuality, TRUE);
  s.out.optimize_coding = FALSE;  // optimising holds every coefficient of the picture
  jpeg_start_compress(&s.out, TRUE);
  const int16_t source = job.files.sourceHandle;
  const int32_t height = image.height;
  JSAMPROW rows[1] = {s.row};
  for (int32_t y = 0; y < height && !job.failed; ++y) {
    if (!ReadFully(source, s.raster, image.rowBytes)) {
      ShowMessage(kReadError);
      return;
    }
    ToScanline(s.raster, s.row, image.width, image.bitsPerPixel, s.grey);
    jpeg_write_scanlines(&s.out, rows, 1);
    ShowProgress(PercentOf(y + 1, height));
  }
  if (!job.failed) jpeg_finish_compress(&s.out);
}

}  // namespace

void ReadJpgHeader(JpgFacts& facts) {
  ImageInfo& image = job.image;
  image.width = image.height = 0;
  image.bitsPerPixel = 0;
  image.rowBytes = 0;
  facts.start = FileTell(job.files.sourceHandle);
  if (facts.start < 0) facts.start = 0;
  Session s;
  SetUp(s, job.files.sourceHandle);
  s.io = static_cast<uint8_t*>(malloc(kIoBytes));
  if (!s.io) {
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  if (!RunGuarded(s, ReadHeaderOnly)) {
    EndReading(s);
    ShowMessage(kErrorInInputFile);
    return;
  }
  const J_COLOR_SPACE space = s.in.jpeg_color_space;
  const uint32_t width = s.in.image_width, height = s.in.image_height;
  EndReading(s);
  if (width == 0 || width > 32767 || height == 0 || height > 32767) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  image.width = static_cast<int16_t>(width);
  image.height = static_cast<int16_t>(height);
  if (!IsReadable(space)) {
    image.bitsPerPixel = 32;  // four components: what the depth check passes on to this message
    ShowMessage(kUnsupportedInputBitDepth);
    return;
  }
  const bool grey = space == JCS_GRAYSCALE;
  image.bitsPerPixel = grey ? 8 : 24;
  image.paletteSource = grey ? kPaletteGrayRamp : kPaletteFromFile;
  const int32_t rowBytes = PackedRowBytes(image.width, image.bitsPerPixel);
  if (!RowBytesFit(rowBytes)) return;
  image.rowBytes = static_cast<int16_t>(rowBytes);
}

void ReadJpgImage(const JpgFacts& facts) {
  ImageInfo& image = job.image;
  WorkFile& f = job.files;
  if (FileSeek(f.sourceHandle, facts.start, kSeekSet) < 0) {
    ShowMessage(kErrorInInputFile);
    return;
  }
  Session s;
  SetUp(s, f.sourceHandle);
  s.grey = image.bitsPerPixel == 8;
  s.rowBytes = image.rowBytes;
  s.io = static_cast<uint8_t*>(malloc(kIoBytes));
  s.row = static_cast<uint8_t*>(malloc(s.rowBytes > 0 ? s.rowBytes : 1));
  if (!s.io || !s.row) {
    EndReading(s);
    ShowMessage(kInsufficientBaseMemory);
    return;
  }
  NextWorkFile();
  const bool complete = job.failed || RunGuarded(s, ReadScanlines);
  const bool outOfMemory = s.outOfMemory;
  EndReading(s);
  if (!complete) ShowMessage(outOfMemory ? kInsufficientBaseMemory : kErrorInInputFile);
  if (!job.failed) HandOverWorkFile();
}

void WriteJpgHeader(JpgFacts& facts) {
  ImageInfo& image = job.image;
  facts.writeGrey = image.bitsPerPixel == 8 && IsGreyRamp(image.outputPalette);
  const int32_t outRowBytes = (facts.writeGrey ? 1 : 3) * static_cast<int32_t>(image.width);
  if (!RowBytesFit(outRowBytes)) return;
  image.outRowBytes = static_cast<int16_t>(outRowBytes);
}

void WriteJpgImage(const JpgFacts& facts) {
  ImageInfo& image = job.image;
  Session s;
  SetUp(s, job.files.outputHandle);
  s.grey = facts.writeGrey;
  s.io = static_cast<uint8_t*>(malloc(kIoBytes));
  s.row = static_cast<uint8_t*>(malloc(image.outRowBytes > 0 ? image.outRowBytes : 1));
  s.raster = static_cast<uint8_t*>(malloc(image.rowBytes > 0 ? image.rowBytes : 1));
  bool complete = false;
  if (s.io && s.row && s.raster) {
    complete = RunGuarded(s, WriteScanlines);
  } else {
    ShowMessage(kInsufficientBaseMemory);
  }
  if (s.created) jpeg_destroy_compress(&s.out);
  free(s.io);
  free(s.row);
  free(s.raster);
  if (!complete && !job.failed) ShowMessage(kInsufficientBaseMemory);  // all the library can lack here
}
