/*
 * Answers questions about a format from kFileFormats, by index when the code is known and by
 * scanning when only text is. FactsOf sends codes outside the table to row 0, so DepthRefusalOf
 * and FormatExtension need no check of their own.
 */
#include "job/file_formats.h"

#include <cctype>
#include <cstring>

FileFormat DetectFormat(char* name) {
  for (char* c = name; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  return FormatOfName(name);
}

const char* FormatExtension(FileFormat format) { return FactsOf(format).extension; }

const FormatFacts& FactsOf(FileFormat format) {
  return format > FormatUnknown && format < kFormatRows ? kFileFormats[format] : kFileFormats[FormatUnknown];
}

FileFormat FormatOfName(const char* name) {
  // The text may stand anywhere in the name, and the earliest row wins: "A.GIF.BMP" is a BMP.
  for (const FormatFacts& f : kFileFormats)
    for (const char* text : f.recognised)
      if (text && strstr(name, text)) return f.format;
  return FormatUnknown;
}

FileFormat FormatOfTypeName(const char* word) {
  for (int i = 1; i < kFormatRows; ++i)
    if (strcmp(word, kFileFormats[i].typeName) == 0) return kFileFormats[i].format;
  return FormatUnknown;
}

const char* DepthRefusalOf(FileFormat format, int16_t bits) {
  const FormatFacts& f = FactsOf(format);
  for (const DepthRefusal& r : f.refusals) {
    if (!r.message) continue;
    // PBM's kEveryDepthNotWritten entry refuses 4 and 24 because only 8 is in writes; GIF's entry
    // refuses 24 alone.
    if (r.bits == kEveryDepthNotWritten ? !HasDepth(f.writes, bits) : r.bits == bits) return r.message;
  }
  return nullptr;
}

const char* UsageTypeList() {
  // Built on the first call; a non-zero first character marks it done.
  static char list[kKnownFormats * 8];
  if (list[0]) return list;
  size_t n = 0;
  auto append = [&](const char* text) {
    for (; *text && n + 1 < sizeof list; ++text)
      list[n++] = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
  };
  for (int place = 0; place < kKnownFormats; ++place)
    for (int i = 1; i < kFormatRows; ++i) {
      if (kFileFormats[i].usagePlace != place) continue;
      if (place > 0) append(", ");
      append(kFileFormats[i].typeName);
    }
  list[n] = 0;
  return list;
}
