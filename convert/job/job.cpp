/*
 * Holds the global job and the text helpers that fill its fixed-size fields. ResetJob gives the
 * state the other stages start from.
 */
#include "job/job.h"

#include <cstring>

ConversionJob job;

void ResetJob() {
  // Zeroing suits most fields, but 0 counts as an open handle, so the handles are set to -1 below.
  memset(&job, 0, sizeof job);
  job.paletteKind = PaletteOriginal;
  job.commandLineMode = 1;
  job.paletteFileHandle = -1;
  job.files.sourceHandle = -1;
  job.files.workHandle = -1;
  job.files.outputHandle = -1;
}

bool IsShortName(const char* name) {
  int run = 0;
  for (const char* c = name; *c; ++c) {
    // Each part between separators or dots may have 8 characters, an extension included.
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
  // Only the last four characters are searched: "PIC.GIF" is cut at 3. A separator ends the
  // search, so a dot in a directory name is never cut.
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
  // "40000" gives -25536.
  for (; *c >= '0' && *c <= '9'; ++c) value = static_cast<uint16_t>(value * 10 + (*c - '0'));
  if (negative) value = static_cast<uint16_t>(0 - value);
  return static_cast<int16_t>(value);
}

void CopyText(char* field, int size, const char* text) {
  if (size <= 0) return;
  // strncpy leaves no terminator when the text fills the field.
  strncpy(field, text ? text : "", size - 1);
  field[size - 1] = 0;
}
