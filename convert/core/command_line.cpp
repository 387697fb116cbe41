#include "core/command_line.h"

#include <cstring>

#include "core/pipeline.h"
#include "formats/codecs.h"
#include "job/file_formats.h"
#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

int programArgc = 0;
char** programArgv = nullptr;
char** typedArgv = nullptr;

const char kProgramTitle[] = "convert 1.0 - image file converter for BMP, GIF, LBM, PBM, PCX, TGA, TIF, PNG and JPG";

namespace {

// The arguments being parsed, and each one as the user typed it (before aliases and capitals).
int argCount = 0;
char** args = nullptr;
const char* Typed(int i) {
  if (i >= argCount) return "";
  return typedArgv && typedArgv != args ? typedArgv[i] : args[i];
}

// An argument is never cut to fit its field: a shorter name would be another file. The
// first one too long is refused (a path as "Invalid Filename") and the run does not start.
const char* refusal = nullptr;
int refusedArgument = 0;  // 0: the refusal names the output file
int inputArgument = 1, outputArgument = 2, paletteArgument = 0;

void Refuse(const char* message, int i) {
  if (refusal) return;
  refusal = message;
  refusedArgument = i;
}

template <int N>
void FillField(char (&field)[N], int i, const char* message) {
  const char* text = i < argCount ? args[i] : "";
  if (strlen(text) >= static_cast<size_t>(N)) {
    Refuse(message, i);
    return;
  }
  CopyText(field, text);
}

// A word the command line does not take is named on standard error; the run goes on.
void NameWord(int i, const char* why) {
  if (i >= argCount) return;  // an operand missing at the end names nothing
  ConsoleWriteError(kProgramName);
  ConsoleWriteError(": ");
  ConsoleWriteError(Typed(i));
  ConsoleWriteError(": ");
  ConsoleWriteError(why);
  ConsoleWriteError("\n");
}

// A number's text read as TextToNumber reads it; a value 16 bits cannot hold would wrap
// into another number, so it stops the run; anything but the number is named.
void CheckNumber(int i) {
  if (i >= argCount) return;
  const char* c = args[i];
  while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f') ++c;
  const bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  int32_t value = 0;
  bool digits = false;
  for (; *c >= '0' && *c <= '9'; ++c) {
    digits = true;
    if (value <= 32768) value = value * 10 + (*c - '0');
  }
  if (value > (negative ? 32768 : 32767))
    Refuse(kNumberTooLarge, i);
  else if (!digits || *c)
    NameWord(i, kNotANumber);
}

void FillPath(char (&field)[kPathSize], int i) { FillField(field, i, kInvalidFilename); }
void FillNumber(char (&field)[kFieldTextSize], int i) {
  FillField(field, i, kArgumentTooLong);
  CheckNumber(i);
}
int16_t Number(int i) {
  CheckNumber(i);
  return TextToNumber(i < argCount ? args[i] : "");
}

bool IsKeyword(const char* word) {
  static const char* const kKeywords[] = {"OUTFILE", "INFILE", "CLIP", "PAD",    "RESIZE",
                                          "ROTATE",  "MIRROR", "BITS", "DITHER", "PALETTE"};
  for (const char* k : kKeywords)
    if (strcmp(word, k) == 0) return true;
  return false;
}

bool EndsInImageExtension(const char* word) {
  const char* dot = strrchr(word, '.');
  if (!dot) return false;
  for (const FormatFacts& f : kFileFormats)
    for (const char* end : f.fileEnds)
      if (end && strcmp(dot + 1, end) == 0) return true;
  return false;
}

// A word nothing takes that looks like a file was most likely one more file name (a
// pattern the shell expanded): taking only two of them would overwrite the second.
bool LooksLikeFileName(const char* word) {
  if (EndsInImageExtension(word)) return true;
  int16_t handle = FileOpen(word, kOpenReadOnly);
  if (handle < 0) return false;
  FileClose(handle);
  return true;
}

}  // namespace

void PrintUsage() {
  ConsoleWrite(kProgramTitle);
  ConsoleWrite("\n\n");
  ConsoleWrite(kUsageHead);
  const char* const typeOptions[] = {kUsageInfile, kUsageOutfile};
  for (const char* option : typeOptions) {
    ConsoleWrite(option);
    ConsoleWrite(UsageTypeList());
    ConsoleWrite(kUsageTypesEnd);
  }
  ConsoleWrite(kUsageTail);
}

void FillJobFromArguments(int argc, char** argv) {
  // Operands missing at the end of the list read as empty words.
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  argCount = argc;
  args = argv;
  refusal = nullptr;
  refusedArgument = 0;
  paletteArgument = 0;

  FillPath(job.inputPath, 1);
  job.inputFormat = DetectFormat(job.inputPath);
  FillPath(job.outputPath, 2);
  job.outputFormat = DetectFormat(job.outputPath);

  bool sawOutfile = false;
  for (int i = 3; i < argc; ++i) {
    const int first = i;  // a keyword here is taken by its step below
    // Each keyword test looks at the argument at i as it stands after the earlier tests
    // of the same pass, so an operand that spells a later keyword is taken as one.
    if (strcmp(arg(i), "OUTFILE") == 0) {
      const FileFormat code = FormatOfTypeName(arg(i + 1));
      if (code) job.outputFormat = code;
      if (!code) NameWord(i + 1, kUnknownValueIgnored);
      SetOutputExtension();
      // A name with no room left for the extension would be written without it.
      const char* extension = FormatExtension(job.outputFormat);
      const size_t length = strlen(job.outputPath), extensionLength = strlen(extension);
      const bool extended = length >= extensionLength &&
                            strcmp(job.outputPath + length - extensionLength, extension) == 0;
      if (!extended) Refuse(kInvalidFilename, 0);
      ++i;
      sawOutfile = true;
    }
    if (strcmp(arg(i), "INFILE") == 0) {
      const FileFormat code = FormatOfTypeName(arg(i + 1));
      if (code) job.inputFormat = code;
      if (!code) NameWord(i + 1, kUnknownValueIgnored);
      ++i;
    }
    if (strcmp(arg(i), "CLIP") == 0 || strcmp(arg(i), "PAD") == 0) {
      FillNumber(job.clipLeftText, i + 1);
      FillNumber(job.clipTopText, i + 2);
      FillNumber(job.clipWidthText, i + 3);
      FillNumber(job.clipHeightText, i + 4);
      i += 4;
    }
    if (strcmp(arg(i), "RESIZE") == 0) {
      FillNumber(job.resizeWidthText, i + 1);
      FillNumber(job.resizeHeightText, i + 2);
      i += 2;
    }
    if (strcmp(arg(i), "ROTATE") == 0) {
      job.rotation = Number(i + 1);
      ++i;
    }
    if (strcmp(arg(i), "MIRROR") == 0) {
      if (strcmp(arg(i + 1), "LEFT-RIGHT") == 0) {
        job.mirrorLeftRight = 1;
        job.mirrorAxis = 1;
      } else if (strcmp(arg(i + 1), "TOP-BOTTOM") == 0) {
        job.mirrorTopBottom = 1;
        job.mirrorAxis = 2;
      } else {
        NameWord(i + 1, kUnknownValueIgnored);
      }
      ++i;
    }
    if (strcmp(arg(i), "BITS") == 0) {
      job.outputBits = Number(i + 1);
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
        FillPath(job.paletteFilePath, i + 2);
        paletteArgument = i + 2;
        ++i;
      }
      if (job.paletteKind == PaletteOriginal) NameWord(i + 1, kUnknownValueIgnored);
      ++i;
    }
    if (!IsKeyword(arg(first))) {
      if (LooksLikeFileName(arg(i)))
        Refuse(kTooManyFileNames, i);
      else
        NameWord(i, kUnknownOptionIgnored);
    }
  }
  if (refusal) ShowMessage(refusal);
}

namespace {

bool IsInputMessage(const char* text) {
  static const char* const kInputTexts[] = {kErrorOpeningInputFile,      kErrorInInputFile,           kReadError,
                                            kUnknownInputFileFormat,     kUnsupportedInputBitDepth,   kCgaNotSupported,
                                            kTgaCompressionNotSupported, kTifCompressionNotSupported, kImageTooWide,
                                            kInsufficientBaseMemory};
  for (const char* t : kInputTexts)
    if (text == t) return true;
  return false;
}

// The line a failed run leaves on standard error: the file (or the word) concerned, as
// typed, and what went wrong.
void ReportFailure() {
  const char* text = FirstMessage();
  int concerned = outputArgument;
  if (refusal) {
    text = refusal;
    concerned = refusedArgument ? refusedArgument : outputArgument;
  } else if (text == kCannotOpenPaletteFile) {
    concerned = paletteArgument;
  } else if (text && IsInputMessage(text)) {
    // The palette file's reader stands it in the job's input path while it reads.
    const bool paletteFile = paletteArgument && strcmp(InputPathOfFirstMessage(), job.inputPath) != 0;
    concerned = paletteFile ? paletteArgument : inputArgument;
  } else if (!text) {
    text = LastQuestion() == kAskAbort ? kConversionAborted : kNotOverwritten;
  }
  ConsoleWriteError(kProgramName);
  ConsoleWriteError(": ");
  ConsoleWriteError(Typed(concerned));
  ConsoleWriteError(": ");
  ConsoleWriteError(text);
  ConsoleWriteError("\n");
}

}  // namespace

void ParseCommandLine(int argc, char** argv) {
  job.failed = 0;
  ForgetMessages();
  FillJobFromArguments(argc, argv);
  // An argument that does not fit: nothing is opened or written.
  if (!job.failed) {
    // Learn the input's depth before the run; a file that cannot be opened is reported by
    // the run. A header the pre-read refused has had its message: the run would only repeat it.
    job.files.sourceHandle = FileOpen(job.inputPath, kOpenReadOnly);
    if (job.files.sourceHandle >= 0) {
      CodecFacts facts = {};  // the run reads the header again for itself
      ReadHeader(facts);
      FileClose(job.files.sourceHandle);
      job.files.sourceHandle = -1;
    }
    if (!job.failed) RunConversion();
  }
  if (job.failed) ReportFailure();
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
