// The run-length coding of PCX scan lines: a count byte 0xC0 + n (n up to 63) and the
// byte repeated n times; any other byte stands for itself, so a lone byte of 0xC0..0xFF
// goes behind a count of 1.
#pragma once
#include <cstdint>

const int kPcxMaxRun = 63;  // a count byte holds up to 63, written runs stay below 64

// Codes n bytes into out (room for 2 n bytes); returns the bytes written.
typedef int32_t (*PcxEncoder)(const uint8_t* in, int32_t n, uint8_t* out);

// The plain version, a byte at a time.
int32_t EncodePcxBytesPlain(const uint8_t* in, int32_t n, uint8_t* out);
#if IMAGETOOLS_FAST_PATHS
// The fast version (pcx_encode_fast.cpp): the row is first marked 64 bytes to a word.
int32_t EncodePcxBytesMarked(const uint8_t* in, int32_t n, uint8_t* out);
#endif

struct PcxEncoderVersion {
  const char* name;
  PcxEncoder encode;
};
// Every version this build has, the plain one first; the writer uses the last.
extern const PcxEncoderVersion kPcxEncoderVersions[];
extern const int kPcxEncoderVersionCount;

// The version the writer uses.
int32_t EncodePcxBytes(const uint8_t* in, int32_t n, uint8_t* out);
