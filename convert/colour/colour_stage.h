// The colour stage: sets the raster's depth to job.outputBits and settles outputPalette.
// The geometry stages also call it, with outputBits 8, to widen 1- and 4-bit rasters.
#pragma once

void ColourStage();
