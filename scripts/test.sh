#!/usr/bin/env bash
# Installs what is missing, then runs, one after the other:
#   0. the include check (scripts/check-includes.py: every #include against the rules of
#      docs/architecture.md, no circles) and the format check (scripts/check-format.sh:
#      every C++ file of convert/, flipsplit/ and tests/ as clang-format lays it out);
#   1. the normal build, the include check once more over its objects (no circle of calls
#      between files), and every test (unit and end-to-end, the interoperability matrix,
#      the fault tests and the truncation tables among them), the unit-test binaries once
#      more as one process each, and the install and package checks (scripts/check-install.sh);
#   2. the build with every fast version switched off (-DIMAGETOOLS_FAST_PATHS=OFF), and
#      every test again against the plain versions, which the differential tests of the
#      normal build hold the fast ones to;
#   3. the same build with AddressSanitizer and UndefinedBehaviorSanitizer, and every test
#      again against those binaries;
#   4. the tests of code that runs threads (label threads) built with ThreadSanitizer;
#   5. every fuzz target for FUZZ_SECONDS seconds (default 60), all at once.
# Ends with the figures: matrix cells passed, tests that ran, passed, failed and were
# skipped in each build with every skip's reason, fuzz executions and crashes per target.
# Fails when any of them fails, and when a test skipped that this machine can run
# (scripts/test-figures.py says which).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}  # JOBS limits the parallel build and test jobs
fuzz_seconds=${FUZZ_SECONDS:-60}
logs=build-logs
mkdir -p "$logs"
scripts/install-deps.sh test || exit 1
status=0

run_suite() {  # build directory, label, extra cmake options...
  local dir=$1 label=$2
  shift 2
  echo "== $label: build"
  if ! scripts/build.sh "$dir" -DIMAGETOOLS_TESTS=ON -DIMAGETOOLS_WERROR=ON "$@" >"$logs/$label.build.log" 2>&1; then
    tail -40 "$logs/$label.build.log"
    echo "$label: BUILD FAILED"
    return 1
  fi
  if grep -q "warning:" "$logs/$label.build.log"; then
    grep "warning:" "$logs/$label.build.log" | head -20
    echo "$label: the build has warnings"
    return 1
  fi
  if [ "$label" = normal ]; then
    echo "== $label: calls between files"
    if ! scripts/check-includes.py --objects "$dir" >"$logs/calls.log" 2>&1; then
      cat "$logs/calls.log"
      echo "$label: files call each other in a circle"
      return 1
    fi
    tail -1 "$logs/calls.log"
  fi
  echo "== $label: tests"
  rm -f "$dir/junit.xml"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 1800 --output-junit junit.xml) >"$logs/$label.test.log" 2>&1
  local rc=$?
  grep -E "tests passed|\*\*\*|Not Run|The following tests FAILED|^\s+[0-9]+ - " "$logs/$label.test.log" | tail -20
  # CTest starts a process per test; the binaries must also pass as one process each.
  echo "== $label: unit tests as one process"
  for binary in unit_tests flipsplit_tests; do
    # A binary that ends early with status 0 has no summary line: that is no pass.
    if (cd "$dir" && "tests/$binary") >"$logs/$label.$binary.log" 2>&1 &&
      grep -qE '^\[  PASSED  \]' "$logs/$label.$binary.log"; then
      echo "$binary as one process: $(grep -E '^\[  PASSED  \]' "$logs/$label.$binary.log")"
    else
      tail -20 "$logs/$label.$binary.log"
      echo "$binary as one process: FAILED (see $logs/$label.$binary.log)"
      rc=1
    fi
  done
  return $rc
}

echo "== include check"
scripts/check-includes.py >"$logs/includes.log" 2>&1 || status=1
cat "$logs/includes.log"
echo "== format check"
scripts/check-format.sh >"$logs/format.log" 2>&1 || status=1
cat "$logs/format.log"
run_suite build normal || status=1
echo "== install and package"
scripts/check-install.sh build >"$logs/install.log" 2>&1 || status=1
cat "$logs/install.log"
run_suite build-plain plain -DIMAGETOOLS_FAST_PATHS=OFF || status=1
run_suite build-sanitize sanitize -DIMAGETOOLS_SANITIZE=ON || status=1

# ThreadSanitizer: only the tests labelled threads are built and run.
echo "== threads: build"
if scripts/build.sh build-tsan -DIMAGETOOLS_TESTS=ON -DIMAGETOOLS_WERROR=ON -DIMAGETOOLS_TSAN=ON \
    >"$logs/threads.build.log" 2>&1 && ! grep -q "warning:" "$logs/threads.build.log"; then
  echo "== threads: tests"
  rm -f build-tsan/junit.xml
  (cd build-tsan && ctest --output-on-failure -j"$jobs" -L threads --timeout 1800 --output-junit junit.xml) \
    >"$logs/threads.test.log" 2>&1 || status=1
  grep -E "tests passed|The following tests FAILED|^\s+[0-9]+ - " "$logs/threads.test.log" | tail -20
else
  grep "warning:" "$logs/threads.build.log" | head -20
  tail -40 "$logs/threads.build.log"
  echo "threads: BUILD FAILED"
  status=1
fi

echo "== fuzzing, $fuzz_seconds s per target"
scripts/fuzz.sh "$fuzz_seconds" >"$logs/fuzz.log" 2>&1 || status=1

echo
echo "================ figures ================"
[ -f build/interop-matrix.txt ] && cat build/interop-matrix.txt
sanitize_ok=1
for label in normal plain sanitize threads; do
  summary=$(grep -E "tests passed" "$logs/$label.test.log" 2>/dev/null | tail -1)
  echo "$label build: ${summary:-no test summary}"
done
# Every test that ran, passed, failed or skipped, and why each skip happened.
scripts/test-figures.py build normal || status=1
scripts/test-figures.py build-plain plain || status=1
scripts/test-figures.py build-sanitize sanitize || status=1
scripts/test-figures.py build-tsan threads || status=1
for label in normal plain sanitize; do
  for binary in unit_tests flipsplit_tests; do
    line=$(grep -E '^\[  (PASSED|FAILED)  \]' "$logs/$label.$binary.log" 2>/dev/null | head -1)
    echo "$label $binary as one process: ${line:-did not run}"
  done
done
echo "install and package: $(tail -1 "$logs/install.log")"
echo "$(tail -1 "$logs/includes.log")"
echo "calls between files: $(tail -1 "$logs/calls.log" 2>/dev/null)"
for dir in build build-plain build-sanitize; do
  [ -f $dir/interop-matrix.txt ] && echo "$dir: $(tail -1 $dir/interop-matrix.txt)"
  [ -f $dir/truncation.txt ] && sed "s|^|$dir: |" $dir/truncation.txt
done
if ! grep -q "100% tests passed" "$logs/sanitize.test.log" 2>/dev/null \
    || grep -qE "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" "$logs/sanitize.test.log" \
      "$logs"/sanitize.*_tests.log; then
  sanitize_ok=0
fi
if grep -q "100% tests passed" "$logs/threads.test.log" 2>/dev/null \
    && ! grep -q "WARNING: ThreadSanitizer" "$logs/threads.test.log"; then
  echo "thread sanitizer run: clean (every test labelled threads passed; no ThreadSanitizer report)"
else
  echo "thread sanitizer run: NOT CLEAN (see $logs/threads.test.log)"
  status=1
fi
if [ $sanitize_ok -eq 1 ]; then
  echo "sanitizer run: clean (every test passed; no AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report)"
else
  echo "sanitizer run: NOT CLEAN (see $logs/sanitize.test.log)"
  status=1
fi
echo "fuzzing ($fuzz_seconds s per target):"
sed -n '/^target/,$p' "$logs/fuzz.log"
if [ $status -eq 0 ]; then echo "ALL PASSED"; else echo "FAILED (logs in $logs/)"; fi
exit $status
