// Rows of separate bit planes to packed pixel rows; shared by the IFF and PCX readers.
#pragma once
#include <cstdint>

// What the planes of a pixel make.
enum PlanarPixels : uint8_t {
  kPlanarIndexes,  // a palette index, plane 0 its lowest bit
  kPlanarHam,      // hold-and-modify: two control bits above planes - 2 data bits
  kPlanarDeep,     // red, green and blue, a third of the planes each, plane 0 red's lowest bit
  kPlanarGrey,     // a grey level of 9 to 16 bits
};

struct PlaneLayout {
  int16_t planes;  // colour planes: 1 to 8 for indexes, 5 to 8 for hold-and-modify, 9 to 48 deep
  bool maskPlane;  // a mask line follows the colour planes; it is skipped
  PlanarPixels pixels;
  int16_t colours;  // indexes: an index at or above it is a damaged file
};

// Reads job.image.height planar rows from sourceHandle at its position (plane lines of
// ((width + 15) / 16) * 2 bytes, the leftmost pixel in the top bit) and writes rows of
// rowBytes bytes to a new work file, which becomes the source: indexes packed at
// bitsPerPixel (1, 4 or 8), hold-and-modify, deep and grey pixels as 24-bit red, green,
// blue (a sample of 16 bits by its top byte, other widths scaled and rounded). One planar
// row and one packed row are held.
// "Error in Input File" for a short file or an index beyond the colours.
void DeplanarizeRows(const PlaneLayout& rows);
// Indexes of job.image.storedBits planes (bitsPerPixel where none is recorded), all of
// them colours.
void DeplanarizeRows(bool maskPlane);
