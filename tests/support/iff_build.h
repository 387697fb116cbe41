// Test helpers for IFF pictures and plane rows, written pixel by pixel from the layout
// rules (independent of the program's own packing code).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline int PlaneLine(int width) { return (width + 15) / 16 * 2; }

// The pixel index at (x, y) of a small asymmetric test image of depth bits.
inline uint8_t TestPixel(int x, int y, int bits) {
  const int v = x * 7 + y * 13 + (x * y) % 5 + (x == 0 ? 3 : 0);
  return static_cast<uint8_t>(v & ((1 << bits) - 1));
}

// Plane line j of a row of pixel indexes: bit 7 - (x % 8) of byte x / 8 is bit j of pixel x.
inline Bytes PlaneOf(const std::vector<uint8_t>& pixels, int j) {
  Bytes line(PlaneLine(static_cast<int>(pixels.size())), 0);
  for (size_t x = 0; x < pixels.size(); ++x)
    if ((pixels[x] >> j) & 1) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return line;
}

// Pixel indexes packed at 1, 4 or 8 bits per pixel, leftmost in the high bits, padded with 0
// to rowBytes (a row of zeros at other depths).
inline Bytes PackedRow(const std::vector<uint8_t>& pixels, int bits, int rowBytes) {
  Bytes row(rowBytes, 0);
  if (bits > 8) return row;
  for (size_t x = 0; x < pixels.size(); ++x) {
    const size_t bit = x * bits;
    row[bit / 8] |= static_cast<uint8_t>(pixels[x] << (8 - bits - bit % 8));
  }
  return row;
}

inline std::vector<uint8_t> TestRow(int width, int y, int bits) {
  std::vector<uint8_t> pixels(width);
  for (int x = 0; x < width; ++x) pixels[x] = TestPixel(x, y, bits);
  return pixels;
}

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline void Put32(Bytes& to, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(v >> shift));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// One chunk: identifier, big-endian size, data, a pad byte after odd data.
inline Bytes Chunk(const std::string& id, const Bytes& data, uint32_t sizeField) {
  Bytes c(id.begin(), id.end());
  Put32(c, sizeField);
  Append(c, data);
  if (data.size() % 2) c.push_back(0);
  return c;
}
inline Bytes Chunk(const std::string& id, const Bytes& data) {
  return Chunk(id, data, static_cast<uint32_t>(data.size()));
}

inline Bytes Form(const std::string& type, const std::vector<Bytes>& chunks) {
  Bytes body(type.begin(), type.end());
  for (const Bytes& c : chunks) Append(body, c);
  Bytes f = {'F', 'O', 'R', 'M'};
  Put32(f, static_cast<uint32_t>(body.size()));
  Append(f, body);
  return f;
}

inline Bytes Bmhd(int width, int height, int planes, int masking, int compression) {
  return {static_cast<uint8_t>(width >> 8),
          static_cast<uint8_t>(width),
          static_cast<uint8_t>(height >> 8),
          static_cast<uint8_t>(height),
          0,
          0,
          0,
          0,
          static_cast<uint8_t>(planes),
          static_cast<uint8_t>(masking),
          static_cast<uint8_t>(compression),
          0,
          0,
          0,
          10,
          11,
          1,
          64,
          0,
          200};
}

// ByteRun1 decoding of one stream, the way the format defines it; stops at the end of the code.
inline Bytes UnpackByteRun1(const Bytes& code, size_t from = 0, size_t to = SIZE_MAX) {
  Bytes out;
  size_t i = from;
  const size_t end = to < code.size() ? to : code.size();
  while (i < end) {
    const int n = static_cast<int8_t>(code[i++]);
    if (n >= 0) {
      for (int k = 0; k <= n && i < end; ++k) out.push_back(code[i++]);
    } else if (n != -128 && i < end) {
      for (int k = 0; k < 1 - n; ++k) out.push_back(code[i]);
      ++i;
    }
  }
  return out;
}

// A deliberately plain ByteRun1 coder for fixtures: literal runs of at most 7 bytes,
// repeat runs for three or more equal bytes, and a -128 no-op now and then.
inline Bytes PackPlainly(const Bytes& data) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    size_t same = 1;
    while (i + same < data.size() && same < 100 && data[i + same] == data[i]) ++same;
    if (same >= 3) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(same)));
      out.push_back(data[i]);
      i += same;
    } else {
      size_t n = data.size() - i < 7 ? data.size() - i : 7;
      out.push_back(static_cast<uint8_t>(n - 1));
      out.insert(out.end(), data.begin() + i, data.begin() + i + n);
      i += n;
    }
    out.push_back(0x80);
  }
  return out;
}
