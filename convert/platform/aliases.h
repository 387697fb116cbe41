// How host names are seen through DOS: a name a DOS directory could hold as it is (in
// capitals), any other entry under an 8.3 alias, hidden entries not at all. Of names that
// differ only in case ("ROSE.BMP", "rose.bmp") the first in byte order is seen as it is and
// the others by aliases (ROSE~1.BMP): the program spells every name in capitals, so
// otherwise they could be neither told apart nor reached.
//
// An alias is made from the host name:
//   - the part before its last dot, blanks and dots dropped, letters in capitals, every
//     other character DOS does not allow turned into '_', cut to its first 6 characters;
//   - '~' and a number from 1;
//   - when the name has an extension (the part after the last dot, treated the same way)
//     a dot and its first 3 characters.
// So "holiday-photo.tiff" is HOLIDA~1.TIF and "Downloads" is DOWNLO~1. DOS allows the
// printable ASCII characters 33-126 less "*+,/:;<=>?[\]| and the dot; control bytes and
// every byte above 126 are not allowed. A well-formed UTF-8 sequence stands for one
// character and gives one '_' ("café.bmp" is CAF_~1.BMP); any other byte above 126 (a
// Latin-1 letter, a stray byte) gives one '_' of its own.
//
// Names of one directory that make the same base and extension are numbered 1, 2, ... in
// the byte order of their host names, so an alias stays the same while the directory
// holds the same names. From ~10 on the base is shortened to keep the alias within 8
// characters (HOLID~10), and a number whose alias some other entry of the directory
// already shows (a host file really named HOLIDA~1.TIF, or a shortened alias of another
// base) is passed over: every entry seen has a name of its own.
//
// Host names starting with a dot (other than "." and "..") are hidden: they are never
// listed, get no alias and take no number. A name that spells one is still found, so the
// program can stand in a hidden directory it was started in.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// True for a host name a DOS directory could hold (and for "." and "..").
bool IsDosHoldableName(const char* name);
// True for host names starting with a dot, other than "." and "..".
bool IsHiddenName(const char* name);

// One directory entry as the program sees it.
struct SeenEntry {
  std::string host;  // the host's own name
  std::string seen;  // the name in capitals, or its alias
};
// The names seen for the entries of one directory (any order), hidden ones left out;
// the result is in the order of hostNames.
std::vector<SeenEntry> SeeNames(const std::vector<std::string>& hostNames);
// The same for a host directory as it stands now; false when it cannot be read.
bool SeeDirectory(const std::string& hostDirectory, std::vector<SeenEntry>& entries);

// The entry of a host directory that a DOS name component stands for: the exact host
// name, else the first case-insensitive match in byte order, else the entry whose alias
// it is. Empty when there is none.
std::string FindHostEntry(const std::string& hostDirectory, const std::string& component);

// An absolute host path as DOS shows it: "\SRV\PICS\DOWNLO~1" ("\" for the root).
std::string DosPathOfHost(const std::string& hostPath);

// A path typed on the command line as the program is to see it: each part that names an
// existing host entry by a long name is replaced by that entry's alias; the rest, and
// everything from the first part that names nothing, stays as typed. A last part that
// names nothing in an existing directory is a new file: a name DOS could not hold is
// seen under an alias of its own that no entry of the directory shows, and the file is
// created under the name as typed (TypedNewName). False (out left alone) when the result
// does not fit in size bytes.
bool SeeTypedPath(const char* typed, char* out, size_t size);
// The host name typed for the new file that component (any case) stands for in
// hostDirectory; empty when none was typed there.
std::string TypedNewName(const std::string& hostDirectory, const std::string& component);
