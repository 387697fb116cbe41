/*
 * Compares the index-row packing and unpacking routines with a slow bit-by-bit model over many
 * depths and widths, so errors at byte boundaries show up. It also pins which depth a stored depth
 * is held at and the grey ramps built for such pictures. The ramp test goes through the global
 * job, which it resets before each picture.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "formats/codecs.h"
#include "formats/index_rows.h"
#include "job/job.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The plain model: pixel x of a row of n-bit indexes occupies bits x*n .. x*n+n-1, counted
// from the most significant bit of byte 0.
Bytes ModelPack(const Bytes& indexes, int bits) {
  // Rounds up to whole bytes: 3 pixels of 4 bits are 12 bits and take 2 bytes. Spare low bits of
  // the last byte stay 0, and PackIndexes must leave them 0 too.
  Bytes row((indexes.size() * bits + 7) / 8, 0);
  for (size_t x = 0; x < indexes.size(); ++x)
    for (int b = 0; b < bits; ++b)
      if (indexes[x] >> (bits - 1 - b) & 1) {
        const size_t at = x * bits + b;
        row[at / 8] = static_cast<uint8_t>(row[at / 8] | 0x80 >> (at % 8));
      }
  return row;
}

}  // namespace

TEST(IndexRows, HeldDepths) {
  const int held[] = {0, 1, 4, 4, 4, 8, 8, 8, 8};
  for (int bits = 1; bits <= 8; ++bits) EXPECT_EQ(HeldBits(bits), held[bits]) << bits;
  for (int bits : {15, 16, 24, 32}) EXPECT_EQ(HeldBits(bits), bits);
}

TEST(IndexRows, UnpackAndPackAgreeWithTheModelAtEveryDepthAndWidth) {
  std::minstd_rand random(7);
  for (int bits = 1; bits <= 8; ++bits)
    for (int width : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 333}) {
      Bytes indexes(width);
      for (uint8_t& v : indexes) v = static_cast<uint8_t>(random() & ((1u << bits) - 1));
      const Bytes packed = ModelPack(indexes, bits);
      Bytes unpacked(width, 0xEE);
      UnpackIndexes(packed.data(), width, bits, unpacked.data());
      EXPECT_EQ(unpacked, indexes) << bits << " bits, width " << width;
      // Packing is checked just at the depths that HeldBits gives for 1 to 8 bits.
      if (bits == 1 || bits == 4 || bits == 8) {
        Bytes row(packed.size(), 0xEE);
        PackIndexes(indexes.data(), width, bits, row.data());
        EXPECT_EQ(row, packed) << bits << " bits, width " << width;
      }
    }
}

TEST(IndexRows, AHeldGreyPictureGetsTheRampOfItsStoredDepth) {
  ResetJob();
  job.image.bitsPerPixel = 4;
  job.image.storedBits = 2;
  job.image.paletteSource = kPaletteGrayRamp;
  BuildGrayPalette();
  const uint8_t levels[16] = {0, 85, 170, 255};  // then black
  for (int i = 0; i < 16; ++i) EXPECT_EQ(job.image.inputPalette[i][1], levels[i]) << i;

  ResetJob();
  job.image.bitsPerPixel = 8;
  job.image.storedBits = 5;
  job.image.paletteSource = kPaletteInvertedGrayRamp;
  BuildGrayPalette();
  EXPECT_EQ(job.image.inputPalette[0][0], 255);
  EXPECT_EQ(job.image.inputPalette[31][0], 0);
  // A 5-bit ramp has 32 levels, and 255 / 31 is 8 in whole numbers, so the second entry is 247.
  EXPECT_EQ(job.image.inputPalette[1][0], 255 - 255 / 31);
  EXPECT_EQ(job.image.inputPalette[32][0], 0);
}
