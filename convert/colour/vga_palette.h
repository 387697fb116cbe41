// The built-in VGA tables: the 256-colour default palette of the VGA BIOS (6-bit values
// times 4) and the index of its nearest entry for every colour key.
#pragma once
#include <cstdint>

#include "job/job.h"

extern const Palette& VgaPalette;

// 4096 entries: for key k the VgaPalette index nearest to (17*r4, 17*g4, 17*b4) by the
// sum of squared differences, the lowest index on ties. Built on first use.
const uint8_t* VgaIndexTable();
