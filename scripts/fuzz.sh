#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers and runs each for the given
# number of seconds (default 60), all at once. Fails on any crash, sanitizer report,
# leak, timeout or out-of-memory. Inputs that broke a target are kept in build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DIMAGETOOLS_FUZZ=ON -DIMAGETOOLS_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
corpus=$PWD/build-fuzz/corpus
crashes=$PWD/build-fuzz/crashes
rm -rf "$corpus" "$crashes"
mkdir -p "$crashes"
tests/fuzz/make_corpus.sh "$corpus" >/dev/null 2>&1
status=0
pids=()
names=()
for target in build-fuzz/tests/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  mkdir -p "$corpus/$name" "$crashes/$name"
  # Regression inputs found earlier run first, as part of the corpus.
  [ -d "tests/fuzz/regressions/$name" ] && cp tests/fuzz/regressions/$name/* "$corpus/$name/" 2>/dev/null
  "$target" "$corpus/$name" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/$name/" -print_final_stats=1 >"build-fuzz/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
printf '%-10s %12s %8s\n' target executions result
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$name.log" | grep -o '[0-9]*$' || echo 0)
  printf '%-10s %12s %8s\n' "$name" "${runs:-0}" "$result"
  [ "$result" = FAILED ] && tail -40 "build-fuzz/$name.log"
done
exit $status
