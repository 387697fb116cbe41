// The LZW decoding of a GIF image's data sub-blocks, in a plain and a fast version.
#pragma once
#include <cstdint>

// Decodes the data sub-blocks, read through the buffered reader from sourceHandle (which
// stands just after the minimum code size byte), into workHandle through the buffered
// writer: exactly width x height pixels of job.image, a byte each, extra pixels dropped.
// A stream that ends (file end, missing end code or early end code) before every pixel
// is there, holds an undefined code or an index of colours or more, or is cut by the end
// of the file without an end code is "Error in Input File". Shows the progress and
// stops at a full disk or the user's abort. The caller flushes the writer.
typedef void (*GifLzwDecoder)(int32_t minimumCodeSize, int32_t colours);

// The plain version (gif_reader.cpp), a code at a time, each string through a stack.
void DecodeGifLzwPlain(int32_t minimumCodeSize, int32_t colours);
#if IMAGETOOLS_FAST_PATHS
// The fast version (gif_lzw_fast.cpp): strings written a word at a time straight into the
// writer's buffer, codes read from the gathered sub-blocks with one load.
void DecodeGifLzwWords(int32_t minimumCodeSize, int32_t colours);
#endif

struct GifLzwDecoderVersion {
  const char* name;
  GifLzwDecoder decode;
};
// Every version this build has, the plain one first; the reader uses the last.
extern const GifLzwDecoderVersion kGifLzwDecoderVersions[];
extern const int kGifLzwDecoderVersionCount;
