// The two alternating work files, 1 and 2, that carry the raster from stage to stage,
// and the write that notices a full disk. They are private to the run: made in the
// current directory without a name anyone could share (so a file called "c2.$$1" is never
// touched), and gone as soon as they are closed.
#pragma once
#include <cstdint>

// Creates the next work file as workHandle ("Error Creating Temp File" when it cannot).
void NextWorkFile();
// Where NextWorkFile gets work file 1 or 2 from; null gives back the private file in the
// current directory. Tests hand out a full disk here.
typedef int16_t (*WorkFileMaker)(int16_t number);
void SetWorkFileMaker(WorkFileMaker maker);
// One write; false (after "Insufficient Disk Space for Conversion") when it came back short.
bool CheckedWrite(int16_t handle, const void* data, int32_t n);
// The end of every stage: closes the source, makes the work file the source at 0.
void HandOverWorkFile();
// Closes workHandle and takes back its number, so the old raster stays current.
void DiscardWorkFile();

// The end of every run: commits the output if the run succeeded, closes the input, the
// output and a work file a stage left open (which takes the work file away).
void CloseJobFiles();

// Reads exactly n bytes; false when fewer arrived (the rest of the buffer is zeroed).
bool ReadFully(int16_t handle, void* buffer, int32_t n);

// The byte length of rows of width pixels at bits per pixel, from a 32-bit product.
int32_t PackedRowBytes(int32_t width, int32_t bits);
// True when a row of this many bytes fits the 16-bit row arithmetic; otherwise says
// "Image Too Wide to Convert" (which sets failed).
bool RowBytesFit(int32_t bytes);
