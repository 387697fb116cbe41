#include "core/command_line.h"

#include <cstring>

#include "core/pipeline.h"
#include "formats/codecs.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

int programArgc = 0;
char** programArgv = nullptr;

const char kProgramTitle[] = "convert 1.0 - image file converter for BMP, GIF, LBM, PBM, PCX, TGA, TIF, PNG and JPG";

namespace {

const char* const kTypeNames[] = {"BMP", "GIF", "LBM", "PBM", "PCX", "TGA", "TIF", "PNG", "JPG"};
const int16_t kTypeCount = sizeof kTypeNames / sizeof kTypeNames[0];

// 1..9 for a type name, 0 for anything else.
int16_t TypeCode(const char* word) {
  for (int16_t i = 0; i < kTypeCount; ++i)
    if (strcmp(word, kTypeNames[i]) == 0) return static_cast<int16_t>(i + 1);
  return 0;
}

// An argument is never cut to fit its field: a shorter name would be another file. The
// first one too long is refused (a path as "Invalid Filename") and the run does not start.
const char* refusal = nullptr;

template <int N>
void FillField(char (&field)[N], const char* text, const char* message) {
  if (strlen(text) >= static_cast<size_t>(N)) {
    if (!refusal) refusal = message;
    return;
  }
  CopyText(field, text);
}

void FillPath(char (&field)[kPathSize], const char* text) { FillField(field, text, kInvalidFilename); }
void FillText(char (&field)[kFieldTextSize], const char* text) { FillField(field, text, kArgumentTooLong); }

}  // namespace

void PrintUsage() {
  ConsoleWrite(kProgramTitle);
  ConsoleWrite("\n\n");
  ConsoleWrite(kUsageText);
}

void FillJobFromArguments(int argc, char** argv) {
  // Operands missing at the end of the list read as empty words.
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  refusal = nullptr;

  FillPath(job.inputPath, arg(1));
  job.inputFormat = DetectFormat(job.inputPath);
  FillPath(job.outputPath, arg(2));
  job.outputFormat = DetectFormat(job.outputPath);

  bool sawOutfile = false;
  for (int i = 3; i < argc; ++i) {
    // Each keyword test looks at the argument at i as it stands after the earlier tests
    // of the same pass, so an operand that spells a later keyword is taken as one.
    if (strcmp(arg(i), "OUTFILE") == 0) {
      int16_t code = TypeCode(arg(i + 1));
      if (code) job.outputFormat = static_cast<FileFormat>(code);
      SetOutputExtension();
      // A name with no room left for the extension would be written without it.
      const char* extension = FormatExtension(job.outputFormat);
      const size_t length = strlen(job.outputPath), extensionLength = strlen(extension);
      const bool extended = length >= extensionLength &&
                            strcmp(job.outputPath + length - extensionLength, extension) == 0;
      if (!extended && !refusal) refusal = kInvalidFilename;
      ++i;
      sawOutfile = true;
    }
    if (strcmp(arg(i), "INFILE") == 0) {
      int16_t code = TypeCode(arg(i + 1));
      if (code) job.inputFormat = static_cast<FileFormat>(code);
      ++i;
    }
    if (strcmp(arg(i), "CLIP") == 0 || strcmp(arg(i), "PAD") == 0) {
      FillText(job.clipLeftText, arg(i + 1));
      FillText(job.clipTopText, arg(i + 2));
      FillText(job.clipWidthText, arg(i + 3));
      FillText(job.clipHeightText, arg(i + 4));
      i += 4;
    }
    if (strcmp(arg(i), "RESIZE") == 0) {
      FillText(job.resizeWidthText, arg(i + 1));
      FillText(job.resizeHeightText, arg(i + 2));
      i += 2;
    }
    if (strcmp(arg(i), "ROTATE") == 0) {
      job.rotation = TextToNumber(arg(i + 1));
      ++i;
    }
    if (strcmp(arg(i), "MIRROR") == 0) {
      if (strcmp(arg(i + 1), "LEFT-RIGHT") == 0) {
        job.mirrorLeftRight = 1;
        job.mirrorAxis = 1;
      } else if (strcmp(arg(i + 1), "TOP-BOTTOM") == 0) {
        job.mirrorTopBottom = 1;
        job.mirrorAxis = 2;
      }
      ++i;
    }
    if (strcmp(arg(i), "BITS") == 0) {
      job.outputBits = TextToNumber(arg(i + 1));
      ++i;
      if (!sawOutfile && job.outputFormat == FormatPbm && job.outputBits != 8) job.outputFormat = FormatLbm;
    }
    if (strcmp(arg(i), "DITHER") == 0) job.dither = 1;
    if (strcmp(arg(i), "PALETTE") == 0) {
      job.paletteKind = PaletteOriginal;
      const char* type = arg(i + 1);
      if (strcmp(type, "GRAY") == 0) job.paletteKind = PaletteGray;
      if (strcmp(type, "VGA") == 0) job.paletteKind = PaletteVga;
      if (strcmp(type, "OPTIMIZE") == 0) job.paletteKind = PaletteOptimize;
      if (strcmp(type, "FILE") == 0) {
        job.paletteKind = PaletteFile;
        FillPath(job.paletteFilePath, arg(i + 2));
        ++i;
      }
      ++i;
    }
  }
  if (refusal) ShowMessage(refusal);
}

void ParseCommandLine(int argc, char** argv) {
  job.failed = 0;
  FillJobFromArguments(argc, argv);
  if (job.failed) return;  // an argument that does not fit: nothing is opened or written
  // Learn the input's depth before the run; a file that cannot be opened is reported by the run.
  job.files.sourceHandle = FileOpen(job.inputPath, kOpenReadOnly);
  if (job.files.sourceHandle >= 0) {
    CodecFacts facts = {};  // the run reads the header again for itself
    ReadHeader(facts);
    FileClose(job.files.sourceHandle);
    job.files.sourceHandle = -1;
  }
  RunConversion();
}

void DispatchArguments(int argc, char** argv) {
  if (argc <= 1) return;
  if (argc == 2) {
    PrintUsage();
    ExitProcess(0);
  }
  if (argc == 3 && strcmp(argv[1], "RUNQM") == 0) return;
  ParseCommandLine(argc, argv);
  ExitProcess(job.failed ? 1 : 0);
}
