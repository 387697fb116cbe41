// The file formats the converter knows, one row each, indexed by FileFormat: the facts the
// command line, the screen and the pipeline ask of a format (its type name and button
// label, the extension written and the texts a name is recognised by, the depths its writer
// takes and what it says of the others). The readers and writers are in formats/codecs.cpp,
// in a table indexed by the same code.
#pragma once
#include <cstdint>

#include "job/texts.h"

enum FileFormat : int16_t {
  FormatUnknown = 0,
  FormatBmp = 1,
  FormatGif = 2,
  FormatLbm = 3,  // planar IFF (ILBM)
  FormatPbm = 4,  // chunky IFF ("PBM "), the format a ".LBM" name is taken for
  FormatPcx = 5,
  FormatTga = 6,
  FormatTif = 7,
  FormatPng = 8,
  FormatJpg = 9,
};

// A set of depths from 1 to 63 bits a pixel, one bit each.
typedef uint64_t DepthSet;
constexpr DepthSet Depth(int bits) { return DepthSet{1} << bits; }
constexpr bool HasDepth(DepthSet set, int32_t bits) { return bits >= 0 && bits < 64 && ((set >> bits) & 1) != 0; }

// What the colour stage makes and the "bits" option asks for.
constexpr DepthSet kOutputDepths = Depth(1) | Depth(4) | Depth(8) | Depth(24);

// The refusal of a depth that a writer has its own message for; it is said before any file
// is opened.
const int16_t kEveryDepthNotWritten = INT16_MIN;  // stands for every depth outside `writes`
struct DepthRefusal {
  int16_t bits;  // an entry without a message refuses nothing
  const char* message;
};

struct FormatFacts {
  FileFormat format;
  const char* typeName;   // the word after OUTFILE and INFILE, and the format button's label
  int16_t usagePlace;     // where the usage text lists the type name
  const char* extension;  // what SetOutputExtension writes
  // The texts DetectFormat finds in a name, looked for in table order; the file chooser
  // lists the names that hold one.
  const char* recognised[2];
  // How the names of such files end, without the dot: a stray word ending so on the
  // command line is taken for one more file name.
  const char* fileEnds[3];
  DepthSet writes;         // the depths the writer encodes
  DepthSet passesThrough;  // deeper rasters the writer copies as they are, at their own depth
  DepthRefusal refusals[2];
};

// clang-format off
inline constexpr FormatFacts kFileFormats[] = {
    {FormatUnknown, "",  -1, "",     {},               {},                    0, 0, {}},
    {FormatBmp,    "BMP", 0, ".BMP", {".BMP"},         {"BMP"},               kOutputDepths, Depth(16) | Depth(32), {}},
    {FormatGif,    "GIF", 1, ".GIF", {".GIF"},         {"GIF"},               Depth(1) | Depth(4) | Depth(8), 0,
     {{24, kNo24BitGif}}},
    {FormatLbm,    "LBM", 3, ".LBM", {},               {"LBM", "IFF"},        Depth(1) | Depth(4) | Depth(8), 0,
     {{24, kNo24BitLbm}}},
    {FormatPbm,    "PBM", 4, ".LBM", {".LBM"},         {"PBM"},               Depth(8), 0,
     {{kEveryDepthNotWritten, kOnly256ColourPbm}}},
    {FormatPcx,    "PCX", 2, ".PCX", {".PCX"},         {"PCX"},               kOutputDepths, 0, {}},
    {FormatTga,    "TGA", 5, ".TGA", {".TGA"},         {"TGA"},               Depth(8) | Depth(24), 0,
     {{1, kNo2ColourTga}, {4, kNo16ColourTga}}},
    {FormatTif,    "TIF", 6, ".TIF", {".TIF"},         {"TIF", "TIFF"},       kOutputDepths, 0, {}},
    // The two newer formats come last, so a name that also holds one of the older
    // extensions keeps its old meaning; ".JPE" covers ".JPEG" and the short alias of a
    // ".jpeg" name.
    {FormatPng,    "PNG", 7, ".PNG", {".PNG"},         {"PNG"},               kOutputDepths, 0, {}},
    {FormatJpg,    "JPG", 8, ".JPG", {".JPG", ".JPE"}, {"JPG", "JPEG", "JPE"}, kOutputDepths, 0, {}},
};
// clang-format on

// Rows, the unknown format's included; the known formats are 1 .. kFormatRows - 1.
constexpr int kFormatRows = sizeof kFileFormats / sizeof kFileFormats[0];
constexpr int kKnownFormats = kFormatRows - 1;

constexpr bool RowsInCodeOrder() {
  for (int i = 0; i < kFormatRows; ++i)
    if (kFileFormats[i].format != i) return false;
  return true;
}
static_assert(RowsInCodeOrder(), "the table is indexed by FileFormat");

FileFormat DetectFormat(char* name);             // upper-cases the name in place
const char* FormatExtension(FileFormat format);  // "" for FormatUnknown

// The row of a format; an unknown code gets the row of FormatUnknown.
const FormatFacts& FactsOf(FileFormat format);
// The format whose recognised text the name holds (the name as it is, in capitals), or
// FormatUnknown.
FileFormat FormatOfName(const char* name);
// The format of a type name ("BMP" ... "JPG"), or FormatUnknown.
FileFormat FormatOfTypeName(const char* word);
// The message a writer has for a depth asked of it, or null when it has none.
const char* DepthRefusalOf(FileFormat format, int16_t bits);
// The type names in usage order, in lower case, between ", ": "bmp, gif, pcx, ...".
const char* UsageTypeList();
