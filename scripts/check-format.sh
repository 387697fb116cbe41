#!/usr/bin/env bash
# Fails when a C++ file of the programs or the tests differs from clang-format's layout
# (.clang-format at the top): prints each such file, and how to mend it.
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find convert flipsplit tests \( -name '*.cpp' -o -name '*.h' \) | sort)
differ=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "format check: FAILED (${#differ[@]} of ${#files[@]} files differ from clang-format; clang-format -i FILE mends one)"
  exit 1
fi
echo "format check: all ${#files[@]} C++ files as clang-format lays them out"
