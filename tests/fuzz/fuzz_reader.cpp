// libFuzzer target: one input file of the format FUZZ_FORMAT run through the whole
// conversion pipeline into a real writer, in a scratch directory. The writer and the
// depth are picked from the input's size, so every writer meets every reader.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/pipeline.h"
#include "formats/codecs.h"
#include "io/buffered_io.h"
#include "io/work_files.h"
#include "job/job.h"
#include "platform/files.h"

namespace {

const char* const kInputNames[] = {"",       "IN.BMP", "IN.GIF", "IN.LBM", "IN.LBM",
                                   "IN.PCX", "IN.TGA", "IN.TIF", "IN.PNG", "IN.JPG"};
const char* const kOutputNames[] = {"OUT.BMP", "OUT.GIF", "OUT.LBM", "OUT.LBM", "OUT.PCX",
                                    "OUT.TGA", "OUT.TIF", "OUT.PNG", "OUT.JPG"};
const FileFormat kOutputFormats[] = {FormatBmp, FormatGif, FormatLbm, FormatPbm, FormatPcx,
                                     FormatTga, FormatTif, FormatPng, FormatJpg};
const size_t kWriters = sizeof kOutputFormats / sizeof kOutputFormats[0];
const int16_t kDepths[] = {0, 1, 4, 8, 24};
const int64_t kMaxPixels = 1 << 20;

std::string scratch;

void RemoveScratch() {
  std::string cmd = "rm -rf '" + scratch + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

void Prepare() {
  if (!scratch.empty()) return;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/imagetools-fuzz-XXXXXX";
  if (!mkdtemp(&pattern[0])) abort();
  scratch = pattern;
  if (chdir(scratch.c_str()) != 0) abort();
  atexit(RemoveScratch);
  // Messages wait for a key and print: no key ever comes, and the text goes nowhere.
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  close(null);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  const FileFormat format = static_cast<FileFormat>(FUZZ_FORMAT);
  FILE* f = fopen(kInputNames[format], "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  ResetJob();
  if (!AllocateIoBuffers()) abort();
  CopyText(job.inputPath, kInputNames[format]);
  job.inputFormat = format;
  const size_t pick = size % kWriters;
  CopyText(job.outputPath, kOutputNames[pick]);
  job.outputFormat = kOutputFormats[pick];
  job.outputBits = kDepths[(size / kWriters) % 5];
  job.paletteKind = static_cast<PaletteKind>(1 + (size / (5 * kWriters)) % 4);
  job.dither = (size / (20 * kWriters)) % 2;
  if ((size / (40 * kWriters)) % 3 == 1) job.rotation = 90;
  if ((size / (40 * kWriters)) % 3 == 2) CopyText(job.clipWidthText, "3"), CopyText(job.clipHeightText, "2");

  // As the command line does: learn the depth from the header first.
  job.files.sourceHandle = FileOpen(job.inputPath, kOpenReadOnly);
  if (job.files.sourceHandle >= 0) {
    CodecFacts facts = {};
    ReadHeader(facts);
    FileClose(job.files.sourceHandle);
    job.files.sourceHandle = -1;
  }
  // A few header bytes can ask for a picture of hundreds of megabytes (a run-length file
  // that ends its bitmap at once, say): such pictures have tests of their own, and here
  // they would take the fuzzer's time from variety.
  const int64_t pixels = static_cast<int64_t>(job.image.width) * job.image.height;
  if (job.failed || pixels <= kMaxPixels) RunConversion();
  unlink(kOutputNames[pick]);
  return 0;
}
