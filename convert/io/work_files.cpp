#include "io/work_files.h"

#include <cstring>

#include "job/job.h"
#include "job/messages.h"
#include "job/texts.h"
#include "platform/files.h"

namespace {
WorkFileMaker workFileMaker = nullptr;
}  // namespace

void SetWorkFileMaker(WorkFileMaker maker) { workFileMaker = maker; }

void NextWorkFile() {
  WorkFile& f = job.files;
  f.currentWorkFile = f.currentWorkFile == 1 ? 2 : 1;
  f.workHandle = workFileMaker ? workFileMaker(f.currentWorkFile) : FileCreateTemporary();
  if (f.workHandle < 0) ShowMessage(kErrorCreatingTempFile);
}

bool CheckedWrite(int16_t handle, const void* data, int32_t n) {
  if (FileWrite(handle, data, n) == n) return true;
  ShowMessage(kInsufficientDiskSpace);
  return false;
}

void HandOverWorkFile() {
  WorkFile& f = job.files;
  if (f.sourceHandle >= 0) FileClose(f.sourceHandle);
  f.sourceHandle = f.workHandle;
  f.workHandle = -1;
  FileSeek(f.sourceHandle, 0, kSeekSet);
}

void DiscardWorkFile() {
  WorkFile& f = job.files;
  if (f.workHandle >= 0) FileClose(f.workHandle);
  f.workHandle = -1;
  f.currentWorkFile = static_cast<int16_t>(3 - f.currentWorkFile);
}

void CloseJobFiles() {
  WorkFile& f = job.files;
  // The output takes its name only from a run that succeeded; closed uncommitted, it is
  // gone, and a file it was to replace stays as it was.
  if (f.outputHandle >= 0 && !job.failed && !FileCommit(f.outputHandle)) ShowMessage(kErrorCreatingOutputFile);
  if (f.sourceHandle >= 0) FileClose(f.sourceHandle);
  if (f.outputHandle >= 0) FileClose(f.outputHandle);
  if (f.workHandle >= 0) FileClose(f.workHandle);  // a stage that stopped half-way; closed, a work file is gone
  f.sourceHandle = f.outputHandle = f.workHandle = -1;
}

bool ReadFully(int16_t handle, void* buffer, int32_t n) {
  int32_t got = FileRead(handle, buffer, n);
  if (got < 0) got = 0;
  if (got < n) memset(static_cast<char*>(buffer) + got, 0, n - got);
  return got == n;
}

int32_t PackedRowBytes(int32_t width, int32_t bits) { return (width * bits + 7) / 8; }

bool RowBytesFit(int32_t bytes) {
  if (bytes >= 0 && bytes <= kMaxRowBytes) return true;
  ShowMessage(kImageTooWide);
  return false;
}
