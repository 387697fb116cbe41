#include "core/pipeline.h"

#include <cstring>

#include "colour/colour_stage.h"
#include "formats/codecs.h"
#include "geometry/clip_pad.h"
#include "geometry/mirror.h"
#include "geometry/resize.h"
#include "geometry/rotate.h"
#include "io/work_files.h"
#include "job/file_formats.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

ScreenTouches screenTouches = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

bool resizedEarly = false;

void Touch(void (*hook)()) {
  if (!job.commandLineMode && hook) hook();
}

void UpperCase(char* text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

bool IsWritableDepth(int16_t bits) { return HasDepth(kOutputDepths, bits); }

// A writer is never handed a depth it cannot encode, nor a raster its header would
// misdescribe. Only a writer that passes deeper rasters through (BMP, for 16 and 32 bits)
// describes each raster at its own depth, so only there may it differ from the depth asked.
void CheckWriterDepth() {
  const int16_t bits = job.image.bitsPerPixel;
  const FormatFacts& writer = FactsOf(job.outputFormat);
  if (writer.passesThrough ? HasDepth(writer.writes | writer.passesThrough, bits)
                           : HasDepth(writer.writes, bits) && bits == job.outputBits)
    return;
  if (!IsWritableDepth(job.outputBits) && !HasDepth(writer.passesThrough, job.outputBits))
    ShowMessage(kOutputBitsAllowed);
  else
    ShowMessage(kDeepOnlyAsBmp);
}

// A header read whole has held 2 and 3 bits at 4 and 5 to 7 at 8 already; what a reader
// cannot hold it refuses at its image step.
void CheckInputDepth() {
  ImageInfo& image = job.image;
  if (image.bitsPerPixel == 15) image.bitsPerPixel = 16;
  switch (image.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return;
    default:
      ShowMessage(kUnsupportedInputBitDepth);
  }
}

void Guarded(void (*step)()) {
  if (!job.failed && step) step();
}

// The writer's own message for the depth asked of it, if it has one.
void CheckOutputCapability() {
  if (const char* refusal = DepthRefusalOf(job.outputFormat, job.outputBits)) ShowMessage(refusal);
}

}  // namespace

void ValidateJob() {
  const int16_t bits = job.outputBits;
  const FileFormat format = job.outputFormat;
  if (format == FormatUnknown) ShowMessage(kUnknownOutputFileFormat);
  CheckOutputCapability();
  UpperCase(job.inputPath);
  UpperCase(job.outputPath);
  if (strcmp(job.inputPath, job.outputPath) == 0) ShowMessage(kInputAndOutputSame);
  if (TextToNumber(job.resizeWidthText) == 1 || TextToNumber(job.resizeHeightText) == 1) ShowMessage(kResizeTooSmall);
  if (!IsShortName(job.inputPath) || !IsShortName(job.outputPath) || !IsShortName(job.paletteFilePath))
    ShowMessage(kInvalidFilename);
  // Writers take 1, 4, 8 and 24 bits, and no stage makes 16 or 32: only an input already
  // that deep may keep them (as far as BMP), and a depth taken over from the input is the
  // depth check's to judge.
  if (format != FormatUnknown && bits != 0 && bits != job.image.bitsPerPixel && !IsWritableDepth(bits))
    ShowMessage(kOutputBitsAllowed);
}

void OpenJobFiles() {
  WorkFile& f = job.files;
  f.sourceHandle = -1;
  f.outputHandle = -1;
  f.sourceHandle = FileOpen(job.inputPath, kOpenReadOnly);
  if (f.sourceHandle < 0) {
    ShowMessage(kErrorOpeningInputFile);
    return;
  }
  // Two spellings of one file would truncate the input.
  if (SameFile(job.inputPath, job.outputPath)) {
    ShowMessage(kInputAndOutputSame);
    job.keepOutput = 1;
    return;
  }
  int16_t existing = FileOpen(job.outputPath, kOpenReadOnly);
  if (existing >= 0) {
    FileClose(existing);
    KeyCode answer = ShowMessage(kAskOverwrite);
    if (IsYes(answer)) {
      job.failed = 0;
      job.keepOutput = 0;
    } else {
      FileClose(f.sourceHandle);
      f.sourceHandle = -1;
      job.keepOutput = 1;
      job.failed = 1;
      return;
    }
  }
  // Written aside and put in place by CloseJobFiles once the run has succeeded.
  f.outputHandle = FileCreateReplacement(job.outputPath);
  if (f.outputHandle < 0) ShowMessage(kErrorCreatingOutputFile);
}

void RunConversion() {
  ImageInfo& image = job.image;
  resizedEarly = false;
  job.expandedFrom16 = 0;
  Touch(screenTouches.runStart);
  job.failed = 0;
  const bool depthFromInput = job.outputBits == 0;
  const int16_t inputBits = image.bitsPerPixel;
  if (depthFromInput) {
    job.outputBits = image.bitsPerPixel;
    if (job.outputFormat == FormatPbm && job.outputBits != 8) job.outputFormat = FormatLbm;
  }
  ValidateJob();
  if (job.failed) {
    Touch(screenTouches.validationFailed);
    return;
  }
  Touch(screenTouches.hidePointer);
  job.keepOutput = 0;

  Guarded(OpenJobFiles);
  CodecFacts input = {}, output = {};  // what each codec's header step leaves its image step
  if (!job.failed) ReadHeader(input);
  // An input that could not be opened or a reader that refused the file has said why; a
  // depth message would only add a wrong second reason (and another key to press).
  if (!job.failed) CheckInputDepth();
  if (!job.failed) ReadImage(input);
  // A reader that widened 16- or 32-bit pixels to 24 bits gives the depth the run keeps.
  if (!job.failed && depthFromInput && (inputBits == 16 || inputBits == 32) && image.bitsPerPixel == 24) {
    job.outputBits = 24;
    CheckOutputCapability();
  }
  Guarded(BuildGrayPalette);
  Guarded(ClipPad);
  job.resizeWidth = TextToNumber(job.resizeWidthText);
  job.resizeHeight = TextToNumber(job.resizeHeightText);
  // Shrinking first leaves fewer pixels to the later stages.
  if (static_cast<int32_t>(job.resizeWidth) * job.resizeHeight < static_cast<int32_t>(image.width) * image.height) {
    resizedEarly = true;
    Guarded(ResizeImage);
  }
  Guarded(RotateImage);
  Guarded(MirrorImage);
  if (!resizedEarly) Guarded(ResizeImage);
  Guarded(ColourStage);
  if (!job.failed) CheckWriterDepth();
  if (!job.failed) WriteHeader(output);
  if (!job.failed) WriteImage(output);
  CloseJobFiles();  // a failed run's output never had its name: there is nothing to delete

  if (!job.commandLineMode) {
    Touch(screenTouches.filesClosed);
    ShowStatus("");
    ShowProgress(-1);
    Touch(screenTouches.showPointer);
  }
  job.resultPath[0] = 0;
  if (!job.failed && (job.outputFormat == FormatPbm || job.outputFormat == FormatLbm) && job.outputBits <= 8 &&
      job.outputPath[0] == job.startDirectory[0])
    CopyText(job.resultPath, job.outputPath);
  Touch(screenTouches.runEnd);
}
