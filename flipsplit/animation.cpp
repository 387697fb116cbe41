// Reads the animation files flipsplit splits: a big-endian header, a 256-entry palette
// stored red, blue, green (often with 6-bit components) and raw 8-bit frames. Refuses
// a width or height of 0 and stops at the first frame the file does not hold whole.
#include "animation.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "frame_files.h"
#include "gif_frame_writer.h"

namespace {

// Offset 0 signature (12 bytes, text), 12 frame count (16 bits), 14 height (8 bits),
// 15 width (8 bits), 16 delay in ms (16 bits), 18 five reserved bytes; the palette
// follows at 23 and the frames at 791.
const int kHeaderBytes = 23;
const int kScaleBelow = 200;  // a palette whose largest byte is below this is brightened

bool ReadBytes(std::FILE* file, uint8_t* destination, int n) {
  for (int i = 0; i < n; ++i) {
    const int c = std::fgetc(file);
    if (c == EOF) return false;
    destination[i] = static_cast<uint8_t>(c);
  }
  return true;
}

uint16_t BigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

}  // namespace

bool ReadAnimationHeader(std::FILE* file, AnimationHeader& header) {
  uint8_t raw[kHeaderBytes];
  if (!ReadBytes(file, raw, kHeaderBytes)) return false;
  std::memcpy(header.signature, raw, kSignatureBytes);
  header.signature[kSignatureBytes] = '\0';
  header.frameCount = BigEndian16(raw + 12);
  header.height = raw[14];
  header.width = raw[15];
  header.delay = BigEndian16(raw + 16);
  return true;
}

void BuildPalette(const uint8_t stored[kPaletteBytes], uint32_t palette[256]) {
  int largest = 0;
  for (int i = 0; i < kPaletteBytes; ++i) {
    if (stored[i] > largest) largest = stored[i];
  }
  const int factor = (largest > 0 && largest < kScaleBelow) ? 255 / largest : 1;
  for (int i = 0; i < 256; ++i) {
    uint32_t rgb[3];
    for (int k = 0; k < 3; ++k) {
      const int scaled = stored[3 * i + k] * factor;
      rgb[k] = static_cast<uint32_t>(scaled > 255 ? 255 : scaled);
    }
    // Stored order: red, blue, green.
    palette[i] = (rgb[0] << 16) | (rgb[2] << 8) | rgb[1];
  }
}

bool ReadFrame(std::FILE* file, const AnimationHeader& header, const uint32_t palette[256], uint32_t* image) {
  const int doubledWidth = 2 * header.width;
  for (int y = 0; y < header.height; ++y) {
    uint32_t* top = image + static_cast<int32_t>(2 * y) * doubledWidth;
    uint32_t* bottom = top + doubledWidth;
    for (int x = 0; x < header.width; ++x) {
      const int index = std::fgetc(file);
      if (index == EOF) return false;
      const uint32_t colour = palette[index & 0xFF];
      top[2 * x] = top[2 * x + 1] = colour;
      bottom[2 * x] = bottom[2 * x + 1] = colour;
    }
  }
  return true;
}

namespace {

// A failure's line: on standard output with the rest, and on standard error, so that it is
// seen when standard output goes nowhere.
__attribute__((format(printf, 1, 2))) void Report(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  std::vprintf(format, args);
  std::printf("\n");
  std::fflush(stdout);
  std::fprintf(stderr, "flipsplit: ");
  std::vfprintf(stderr, format, again);
  std::fprintf(stderr, "\n");
  va_end(again);
  va_end(args);
}

// Writes one frame file; false (with the message printed) when it could not be created
// or written. The file appears under its name only whole (see frame_files.h).
bool WriteFrameFile(int frame, const uint32_t* image, const AnimationHeader& header, const uint32_t palette[256]) {
  char name[32];
  std::snprintf(name, sizeof name, "frame%d.gif", frame);
  FrameFile out;
  if (BeginFrameFile(name, out) != FrameStarted) {
    Report("Couldn't open file for writing: %s", name);
    return false;
  }
  bool written = WriteGifFrame(out.file, image, static_cast<uint16_t>(2 * header.width),
                               static_cast<uint16_t>(2 * header.height), palette);
  if (written) {
    written = CommitFrameFile(out);
  } else {
    AbandonFrameFile(out);
  }
  if (!written) Report("Couldn't write file: %s", name);
  return written;
}

int Split(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    Report("Couldn't open input file: %s", path);
    return 1;
  }
  AnimationHeader header;
  if (!ReadAnimationHeader(in, header)) {
    Report("Error in Input File: %s ends inside its header", path);
    std::fclose(in);
    return 1;
  }

  std::printf("This program removes frames from Cinemorph V1.0 files\n\n");
  std::printf("CMF HEADER\n");
  std::printf("---------------------------\n");
  std::printf("Signature: %s\n", header.signature);
  std::printf("Frames: %d\n", header.frameCount);
  std::printf("Width: %d\n", header.width);
  std::printf("Height: %d\n", header.height);
  std::printf("Delay: %d ms\n", header.delay);
  std::printf("\n\n");

  if (header.width == 0 || header.height == 0) {
    Report("Error in Input File: width and height must be at least 1");
    std::fclose(in);
    return 1;
  }
  uint8_t stored[kPaletteBytes];
  if (!ReadBytes(in, stored, kPaletteBytes)) {
    Report("Error in Input File: the file ends inside its palette");
    std::fclose(in);
    return 1;
  }
  uint32_t palette[256];
  BuildPalette(stored, palette);

  const int32_t values = 4 * static_cast<int32_t>(header.width) * header.height;
  uint32_t* image = new (std::nothrow) uint32_t[values];
  if (image == nullptr) {
    Report("Not enough memory for a frame of %d x %d pixels", 2 * header.width, 2 * header.height);
    std::fclose(in);
    return 1;
  }

  int status = 0;
  for (int frame = 0; frame < header.frameCount; ++frame) {
    // A frame count larger than the file holds ends here, at the end of the file.
    if (!ReadFrame(in, header, palette, image)) {
      Report("Error in Input File: the file holds only %d of its %d frames", frame, header.frameCount);
      status = 1;
      break;
    }
    if (!WriteFrameFile(frame, image, header, palette)) {
      status = 1;
      break;
    }
  }

  delete[] image;
  std::fclose(in);
  return status;
}

}  // namespace

int RunFlipsplit(int argc, char** argv) {
  int status;
  if (argc >= 2 && argv && argv[1] && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("Usage: flipsplit <animation file>\n");
    status = 0;
  } else if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    Report("Couldn't open input file: %s", "(no file named)");
    std::printf("Usage: flipsplit <animation file>\n");
    status = 1;
  } else {
    status = Split(argv[1]);
  }
  std::fflush(stdout);
  return status;
}
