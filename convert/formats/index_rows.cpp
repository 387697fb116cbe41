/*
 * Rows stored at 1 to 8 bits a pixel are spread to one index a byte, then packed again at 1, 4 or
 * 8 bits, the only depths HeldBits gives for that range.
 */
#include "formats/index_rows.h"

int16_t HeldBits(int32_t storedBits) {
  if (storedBits == 2 || storedBits == 3) return 4;
  if (storedBits >= 5 && storedBits <= 7) return 8;
  return static_cast<int16_t>(storedBits);
}

void UnpackIndexes(const uint8_t* packed, int32_t width, int32_t bits, uint8_t* indexes) {
  if (bits == 8) {
    for (int32_t x = 0; x < width; ++x) indexes[x] = packed[x];
    return;
  }
  const uint32_t mask = (1u << bits) - 1;
  int64_t bit = 0;
  for (int32_t x = 0; x < width; ++x, bit += bits) {
    // A pixel may straddle two bytes at 3, 5, 6 and 7 bits.
    const int64_t byte = bit >> 3;
    const int32_t offset = static_cast<int32_t>(bit & 7);
    uint32_t two = static_cast<uint32_t>(packed[byte]) << 8;
    // The next byte is read only when the pixel reaches into it, so a row ending on a byte
    // boundary is not overrun. At 3 bits, pixel 2 has offset 6: shift 7 joins two bits with one.
    if (offset + bits > 8) two |= packed[byte + 1];
    indexes[x] = static_cast<uint8_t>((two >> (16 - offset - bits)) & mask);
  }
}

void PackIndexes(const uint8_t* indexes, int32_t width, int32_t bits, uint8_t* row) {
  if (bits == 8) {
    for (int32_t x = 0; x < width; ++x) row[x] = indexes[x];
    return;
  }
  if (bits == 4) {
    for (int32_t x = 0; x + 1 < width; x += 2)
      row[x >> 1] = static_cast<uint8_t>((indexes[x] & 15) << 4 | (indexes[x + 1] & 15));
    if (width & 1) row[width >> 1] = static_cast<uint8_t>((indexes[width - 1] & 15) << 4);
    return;
  }
  // Width 10 gives two bytes, the second with pixels 8 and 9 in its top bits.
  for (int32_t x = 0; x < width; x += 8) {
    uint32_t byte = 0;
    for (int32_t k = 0; k < 8; ++k) byte = byte << 1 | (x + k < width ? indexes[x + k] & 1u : 0u);
    row[x >> 3] = static_cast<uint8_t>(byte);
  }
}
