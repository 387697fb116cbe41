// Rows of separate bit planes to packed pixel rows; shared by the IFF and PCX readers.
#pragma once

// Reads job.image.height planar rows from sourceHandle at its position (plane lines of
// ((width + 15) / 16) * 2 bytes, plane 0 the lowest bit, then the mask line when
// maskPlane, which is skipped) and writes packed rows of rowBytes bytes to a new work
// file, which becomes the source. Converts 1, 4 and 8 planes; any other count is refused
// with "Unsupported Input Bit Depth", a short file with "Error in Input File".
void DeplanarizeRows(bool maskPlane);
