#include "colour/dither.h"

#include <cstdlib>

namespace {
// Entries beyond width + 1 are spare.
const int32_t kSpareEntries = 34;
}  // namespace

bool AllocateErrorRows(ErrorRows& rows, int32_t width) {
  if (width < 0) width = 0;
  const size_t entries = static_cast<size_t>(width) + kSpareEntries;
  rows.width = width;
  rows.current = static_cast<ErrorEntry*>(calloc(entries, sizeof(ErrorEntry)));
  rows.next = static_cast<ErrorEntry*>(calloc(entries, sizeof(ErrorEntry)));
  if (rows.current && rows.next) return true;
  FreeErrorRows(rows);
  return false;
}

void FreeErrorRows(ErrorRows& rows) {
  free(rows.current);
  free(rows.next);
  rows.current = rows.next = nullptr;
}

void NextErrorRow(ErrorRows& rows) {
  ErrorEntry* old = rows.current;
  rows.current = rows.next;
  rows.next = old;
  // The margins are never read; clearing them only keeps them from piling up over many rows.
  const ErrorEntry zero = {0, 0, 0};
  rows.next[0] = zero;
  rows.next[rows.width + 1] = zero;
}
