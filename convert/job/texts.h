// Every text the converter says to its user, each spelt here only: the messages (shown
// through ShowMessage, each of which fails the run), the questions, the status lines of
// the stages, the usage text and the start-up's refusals. Code uses them by name.
#pragma once

// Messages: the input file.
inline constexpr char kErrorOpeningInputFile[] = "Error Opening Input File";
// BadFile puts this up and then returns normally, so a reader still has to stop by itself.
inline constexpr char kErrorInInputFile[] = "Error in Input File";
inline constexpr char kReadError[] = "Read Error";
inline constexpr char kUnknownInputFileFormat[] = "Unknown Input File Format";
inline constexpr char kUnsupportedInputBitDepth[] = "Unsupported Input Bit Depth";
inline constexpr char kCgaNotSupported[] = "CGA Not Supported";
inline constexpr char kTgaCompressionNotSupported[] = "TGA Compression Not Supported";
inline constexpr char kTifCompressionNotSupported[] = "TIF Compression Not Supported.";
// Comes from RowBytesFit for a row above 32767 bytes or a negative count. At 24 bits a width of
// 10922 packs into 32766 bytes and passes, while 10923 needs 32769 and is refused.
inline constexpr char kImageTooWide[] = "Image Too Wide to Convert";
inline constexpr char kCannotOpenPaletteFile[] = "Cannot Open Palette File";

// Messages: the output and the settings.
inline constexpr char kUnknownOutputFileFormat[] = "Unknown Output File Format";
inline constexpr char kErrorCreatingOutputFile[] = "Error Creating Output File";
inline constexpr char kInputAndOutputSame[] = "Input and Output files must be different";
inline constexpr char kOutputBitsAllowed[] = "Output bits must be 1, 4, 8, or 24";
inline constexpr char kDeepOnlyAsBmp[] = "16 and 32 bit images can only be written as BMP";
inline constexpr char kNo24BitGif[] = "24 bit GIFs are not supported";
inline constexpr char kNo24BitLbm[] = "24 bit LBMs are not supported";
inline constexpr char kOnly256ColourPbm[] = "Only 256 color PBM files are supported";
inline constexpr char kNo2ColourTga[] = "2 color TGAs are not supported";
inline constexpr char kNo16ColourTga[] = "16 color TGAs are not supported";
inline constexpr char kResizeTooSmall[] = "Resize dimensions must be larger than 2";
inline constexpr char kRotationAllowed[] = "Rotation must be 90, 180, or 270.";
inline constexpr char kInvalidFilename[] = "Invalid Filename";
inline constexpr char kArgumentTooLong[] = "Argument Too Long";
inline constexpr char kInvalidPath[] = "Invalid Path";
inline constexpr char kNumberTooLarge[] = "Number Too Large";
inline constexpr char kTooManyFileNames[] = "Too Many File Names";

// Messages: the machine.
inline constexpr char kInsufficientBaseMemory[] = "Insufficient Base Memory";
// CheckedWrite shows this whenever FileWrite returns a count other than the one asked for, so a
// write that fails for another reason reads the same to the user.
inline constexpr char kInsufficientDiskSpace[] = "Insufficient Disk Space for Conversion";
// NextWorkFile shows this but returns nothing; its caller can tell only from job.failed or a
// negative workHandle. The work file number has already moved on by then.
inline constexpr char kErrorCreatingTempFile[] = "Error Creating Temp File";
inline constexpr char kDriveNotReady[] = "Drive Not Ready";

// Questions: Y answers yes, any other key no.
inline constexpr char kAskOverwrite[] = "Output File Already Exists.  Overwrite Output File (Y/N)?";
// The answer is the key ShowMessage returns. Ended input gives 0, which counts as no, so the
// conversion goes on.
inline constexpr char kAskAbort[] = "Abort This Conversion (Y/N)?";
inline constexpr char kAskExit[] = "Do you want to exit (Y/N)?";

// Status lines, in the order a run shows them.
inline constexpr char kStatusReadingInputFile[] = "Reading Input File";
// The status texts carry no line end, because ShowStatus adds three blanks and a newline on the
// console.
inline constexpr char kStatusReading[] = "Reading";                 // BMP stored rows
inline constexpr char kStatusUnCompressingBmp[] = "UnCompressing";  // BMP RLE
inline constexpr char kStatusUncompressing[] = "Uncompressing";     // IFF ByteRun1
inline constexpr char kStatusDeplanarizing[] = "Deplanarizing";
inline constexpr char kStatusSequentializing[] = "Sequentializing Data";
inline constexpr char kStatusClipping[] = "Clipping";
inline constexpr char kStatusPadding[] = "Padding";
inline constexpr char kStatusResizing[] = "Resizing";
inline constexpr char kStatusRotating90[] = "Rotating 90 Degrees";
inline constexpr char kStatusRotating180[] = "Rotating 180 Degrees";
inline constexpr char kStatusRotating270[] = "Rotating 270 Degrees";
inline constexpr char kStatusMirroringLeftRight[] = "Mirroring left to right";
inline constexpr char kStatusMirroringTopBottom[] = "Mirroring top to bottom";
inline constexpr char kStatusGettingPalette[] = "Getting the palette";
inline constexpr char kStatusMakingHistogram[] = "Making Histogram";
inline constexpr char kStatusRemapping[] = "Remapping";
inline constexpr char kStatusWritingOutputFile[] = "Writing Output File";
inline constexpr char kStatusPlanarizing[] = "Planarizing Output Data";
inline constexpr char kStatusCompressing[] = "Compressing Output Data";

// Standard error's lines, "imagetools-convert: <word or file>: <text>": words the command
// line passed over, and what a failed run that asked a question ended with.
inline constexpr char kProgramName[] = "imagetools-convert";
inline constexpr char kUnknownOptionIgnored[] = "Unknown Option Ignored";
inline constexpr char kUnknownValueIgnored[] = "Unknown Value Ignored";
inline constexpr char kNotANumber[] = "Not a Number";
inline constexpr char kNotOverwritten[] = "Output File Not Overwritten";
inline constexpr char kConversionAborted[] = "Conversion Aborted";
inline constexpr char kNoVgaHint[] =
    "To convert without a display: imagetools-convert infile outfile [options] (imagetools-convert -h for the "
    "options)\n";

// The console's refusals at start-up, and the usage text.
inline constexpr char kNoVga[] = "This program requires VGA graphics.\n";
inline constexpr char kNoMouse[] = "This program requires a mouse.\n";
// The usage text: the head, the infile and outfile lines (each with the type names before
// its end), the tail.
inline constexpr char kUsageHead[] =
    "Usage: convert [infile] [outfile] [options]\n\n"
    "Example: \"convert filename.tif filename.lbm bits 8 palette optimize\" means\n"
    "convert a TIFF image to a 256 color Quillmark image with optimized palette.\n\n"
    "The following options are available:\n";
inline constexpr char kUsageInfile[] = "\tinfile <filetype>\t(";
inline constexpr char kUsageOutfile[] = "\toutfile <filetype>\t(";
inline constexpr char kUsageTypesEnd[] = ")\n";
inline constexpr char kUsageTail[] =
    "\tclip <x offset> <y offset> <width> <height>\n"
    "\tpad <x offset> <y offset> <width> <height>\n"
    "\tresize <width> <height>\n"
    "\trotate <degrees>\t(90, 180, 270)\n"
    "\tmirror <axis>\t\t(left-right, top-bottom)\n"
    "\tbits <bits>\t\t(1, 4, 8, 24)\n"
    "\tpalette <type>\t\t(gray, VGA, optimize, file [filename])\n"
    "\tdither\n";
