// The two alternating work files "c2.$$1" and "c2.$$2" that carry the raster from
// stage to stage, and the write that notices a full disk.
#pragma once
#include <cstdint>

extern const char kWorkFileName1[];
extern const char kWorkFileName2[];

// Creates the next work file as workHandle ("Error Creating Temp File" when it cannot).
void NextWorkFile();
// One write; false (after "Insufficient Disk Space for Conversion") when it came back short.
bool CheckedWrite(int16_t handle, const void* data, int32_t n);
// The end of every stage: closes the source, makes the work file the source at 0.
void HandOverWorkFile();
// Closes workHandle and takes back the name it used, so the old raster stays current.
void DiscardWorkFile();
void DeleteWorkFiles();

// Reads exactly n bytes; false when fewer arrived (the rest of the buffer is zeroed).
bool ReadFully(int16_t handle, void* buffer, int32_t n);
