#include "job/job.h"

#include <cctype>
#include <cstring>

ConversionJob job;

namespace {

struct FormatName {
  FileFormat format;
  const char* extension;  // as written; also what DetectFormat looks for, except LBM
};
const FormatName kExtensions[] = {
    {FormatBmp, ".BMP"}, {FormatGif, ".GIF"}, {FormatLbm, ".LBM"}, {FormatPbm, ".LBM"}, {FormatPcx, ".PCX"},
    {FormatTga, ".TGA"}, {FormatTif, ".TIF"}, {FormatPng, ".PNG"}, {FormatJpg, ".JPG"},
};

// DetectFormat's search order; ".LBM" names are taken as PBM. The two newer formats come
// last, so a name that also holds one of the older extensions keeps its old meaning;
// ".JPE" covers ".JPEG" and the short alias of a ".jpeg" name.
const FormatName kRecognised[] = {
    {FormatBmp, ".BMP"}, {FormatGif, ".GIF"}, {FormatPbm, ".LBM"}, {FormatPcx, ".PCX"}, {FormatTga, ".TGA"},
    {FormatTif, ".TIF"}, {FormatPng, ".PNG"}, {FormatJpg, ".JPG"}, {FormatJpg, ".JPE"},
};

}  // namespace

void ResetJob() {
  memset(&job, 0, sizeof job);
  job.paletteKind = PaletteOriginal;
  job.commandLineMode = 1;
  job.paletteFileHandle = -1;
  job.files.sourceHandle = -1;
  job.files.workHandle = -1;
  job.files.outputHandle = -1;
}

FileFormat DetectFormat(char* name) {
  for (char* c = name; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  for (const FormatName& f : kRecognised)
    if (strstr(name, f.extension)) return f.format;
  return FormatUnknown;
}

const char* FormatExtension(FileFormat format) {
  for (const FormatName& f : kExtensions)
    if (f.format == format) return f.extension;
  return "";
}

bool IsShortName(const char* name) {
  int run = 0;
  for (const char* c = name; *c; ++c) {
    if (*c == '\\' || *c == '/' || *c == '.') {
      run = 0;
    } else if (++run > 8) {
      return false;
    }
  }
  return true;
}

void SetOutputExtension() {
  const char* extension = FormatExtension(job.outputFormat);
  if (!*extension) return;
  char* name = job.outputPath;
  int length = static_cast<int>(strlen(name));
  int look = length < 5 ? length : 4;
  int cut = length;  // no "." found: append
  for (int i = length - 1; i >= length - look; --i) {
    if (name[i] == '\\' || name[i] == '/') break;
    if (name[i] == '.') {
      cut = i;
      break;
    }
  }
  name[cut] = 0;
  if (cut + static_cast<int>(strlen(extension)) < kPathSize) strcat(name, extension);
}

int16_t TextToNumber(const char* text) {
  // As the 16-bit C library did it: the value wraps at 16 bits instead of overflowing.
  const char* c = text;
  while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f') ++c;
  bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  uint16_t value = 0;
  for (; *c >= '0' && *c <= '9'; ++c) value = static_cast<uint16_t>(value * 10 + (*c - '0'));
  if (negative) value = static_cast<uint16_t>(0 - value);
  return static_cast<int16_t>(value);
}

void CopyText(char* field, int size, const char* text) {
  if (size <= 0) return;
  strncpy(field, text ? text : "", size - 1);
  field[size - 1] = 0;
}
