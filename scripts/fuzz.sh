#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers, replays the kept regression inputs
# of every target, then fuzzes every target for the given number of seconds (default 60),
# all at once, starting from the corpus in build-fuzz/corpus (made from small images that
# independent tools wrote; it grows from run to run). Fails on any crash, sanitizer report,
# leak, timeout or out-of-memory; inputs that broke a target are kept in build-fuzz/crashes.
# Prints one line per target: executions, coverage at the start and at the end, corpus
# size, crashes. A second argument limits the run to the targets named (e.g. "gif tif").
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
only=${2:-}
out=$PWD/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$out" -DIMAGETOOLS_FUZZ=ON -DIMAGETOOLS_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$out" -j"${JOBS:-$(nproc)}" >/dev/null || exit 1
corpus=$out/corpus
crashes=$out/crashes
logs=$out/logs
rm -rf "$crashes" "$logs"
mkdir -p "$crashes" "$logs" "$corpus"
tests/fuzz/make_corpus.sh "$corpus" >"$logs/make_corpus.log" 2>&1
options=(-max_len=16384 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1)
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

names=()
for target in "$out"/tests/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  if [ -n "$only" ] && [[ " $only " != *" $name "* ]]; then continue; fi
  names+=("$name")
done
if [ ${#names[@]} -eq 0 ]; then echo "no fuzz targets built"; exit 1; fi

status=0
# Inputs that once broke a target are replayed first, every one of them.
declare -A replayed
for name in "${names[@]}"; do
  dir=tests/fuzz/regressions/$name
  replayed[$name]=0
  [ -d "$dir" ] || continue
  count=$(find "$dir" -type f | wc -l)
  [ "$count" -gt 0 ] || continue
  if "$out/tests/fuzz/fuzz_$name" "${options[@]}" -runs=0 "$dir" >"$logs/$name.regressions.log" 2>&1; then
    replayed[$name]=$count
  else
    echo "fuzz_$name fails on a kept regression input:"
    tail -40 "$logs/$name.regressions.log"
    status=1
  fi
done

pids=()
for name in "${names[@]}"; do
  mkdir -p "$corpus/$name" "$crashes/$name"
  "$out/tests/fuzz/fuzz_$name" "$corpus/$name" "${options[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$crashes/$name/" >"$logs/$name.log" 2>&1 &
  pids+=($!)
done

printf '%-10s %12s %10s %10s %8s %12s %8s\n' target executions 'cov start' 'cov end' corpus regressions crashes
total_runs=0
total_crashes=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  log=$logs/$name.log
  wait "${pids[$i]}"
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  start=$(grep -o 'INITED cov: [0-9]*' "$log" | grep -o '[0-9]*$' | head -1)
  end=$(grep -o ' cov: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  size=$(find "$corpus/$name" -type f | wc -l)
  found=$(find "$crashes/$name" -type f | wc -l)
  if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  printf '%-10s %12s %10s %10s %8s %12s %8s\n' "$name" "${runs:-0}" "${start:-?}" "${end:-?}" "$size" \
    "${replayed[$name]}" "$found"
  total_runs=$((total_runs + ${runs:-0}))
  total_crashes=$((total_crashes + found))
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "--- fuzz_$name stopped (exit $rc); the input is in $crashes/$name/"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
  elif [ -z "$start" ] || [ -z "$end" ] || [ "${runs:-0}" -eq 0 ]; then
    status=1
    echo "--- fuzz_$name did not run (see $log)"
  fi
done
printf '%-10s %12s %10s %10s %8s %12s %8s\n' total "$total_runs" '' '' '' '' "$total_crashes"
exit $status
