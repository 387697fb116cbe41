// DOS file, drive and directory services on this host.
//
// Names are DOS names: an optional drive letter (only C:, the host's root, exists),
// directories separated by '\' or '/', resolved case-insensitively component by
// component (an exact match wins, otherwise the first case-insensitive match in byte
// order, otherwise the entry whose alias it is; platform/aliases.h says how long host
// names are seen). A new file takes the spelling the program gives it unless an existing
// entry matches it, and is only ever created under a name a DOS directory could hold;
// a new file named on the command line takes the name as typed (aliases.h).
// Files are always binary.
#pragma once
#include <cstdint>

#include "platform/file_handles.h"

const int16_t kOpenReadOnly = 0;
const int16_t kOpenReadWrite = 2;

const uint8_t kAttributeDirectory = 0x10;

// Handles are small non-negative numbers; -1 means the call failed. Reading, writing and
// seeking them: file_handles.h.
int16_t FileOpen(const char* name, int16_t mode);
// Read/write, truncating an existing file; mode 0666 less the umask.
int16_t FileCreate(const char* name);
// Closing a replacement that was never committed removes it (see FileCommit).
void FileClose(int16_t handle);
bool FileDelete(const char* name);

// A new work file private to this run, read/write, in the current directory: anonymous
// where the file system allows, otherwise created exclusively under a unique hidden name
// (never through a symlink) and unlinked at once. No other process or file can share it,
// and it is gone once closed. -1 when the directory takes no new file.
int16_t FileCreateTemporary();

// The output file, written into a new file in the directory of name (anonymous where
// possible, else under a unique hidden name) that takes name's place only through
// FileCommit: so no partial file ever stands under the name, and the file it replaces
// stays as it was until then. The name resolves as for FileCreate; a symlink is followed to
// the file it ends at, which need not exist yet (a loop gives -1). The permission bits are
// those of the file replaced, or 0666 less the umask. An existing file that the directory
// cannot replace by rename (the directory takes no new file, the file has other hard links,
// or is another user's in a sticky directory) is written aside in a work file and copied
// into on commit, keeping its inode. An existing file that is no regular file (a device such
// as /dev/null) is written in place as FileCreate would. -1 when the file cannot be created
// nor written aside, before anything is touched. Making a hidden name also removes those
// that runs killed before they could (see private_files.cpp).
int16_t FileCreateReplacement(const char* name);
// Puts a replacement in place under its name (nothing to do for other handles), synced
// first when it replaces a file; false when that failed, and then the old file is as it
// was. Closing a replacement that was never committed removes it.
bool FileCommit(int16_t handle);
// Tests switch anonymous files off to try the unique names of file systems without them.
void UseAnonymousFiles(bool allowed);

// Drives: 'C' is the only one present; selecting another leaves C current.
char GetCurrentDrive();
void SelectDrive(char letter);
// The current directory as DOS shows it, "C:\SRV\PICS" ("C:\" at the root), in capitals,
// long host names by their aliases ("C:\HOME\ANN\DOWNLO~1").
// False when it does not fit in size bytes.
bool GetCurrentDirectory(char* out, int16_t size);
// The current directory of a drive without the drive, "\SRV\PICS"; false for a drive that is absent.
bool GetDriveDirectory(char letter, char* out, int16_t size);
bool ChangeDirectory(const char* path);

// Find first / find next over "*.*". With kAttributeDirectory in the attributes,
// directories (and "." and "..") are listed as well as files. Every entry but the hidden
// ones is listed by the name seen: in capitals, or by its alias.
struct FindData {
  char name[13];
  uint8_t attributes;
};
bool FindFirst(const char* pattern, uint8_t attributes, FindData& found);
bool FindNext(FindData& found);

// The host path a DOS name stands for; false when it cannot name anything here.
// With forCreate, the last component need not exist yet.
bool HostPathOf(const char* name, bool forCreate, char* out, int32_t size);

// True when both names stand for one existing host file (through links or spelling).
bool SameFile(const char* a, const char* b);
