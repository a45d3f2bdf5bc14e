#!/usr/bin/env bash
# The whole test suite: the native build (unit tests on scripted clocks, the reference model on
# random sequences, the loaded module), the same under sanitizers with a bounded fuzzing run, the
# threads test under ThreadSanitizer, the native tests under valgrind, and the Windows build under
# Wine (loader, precision, soak, SDK consumer, binary tables, threads, benchmark smoke run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build"
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

echo "== native build under AddressSanitizer and UndefinedBehaviorSanitizer, with fuzzing"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== channels on several threads under ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

echo "== native tests under valgrind memcheck"
# The unit tests bring their own operator new (to play a runtime that yields null); valgrind must
# leave it alone and watch the malloc underneath.
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
          --soname-synonyms=somalloc=nouserintercepts)
"${memcheck[@]}" build/native/bin/hst_unit_tests --gtest_brief=1
HST_DIFF_COUNT=3000 "${memcheck[@]}" build/native/bin/hst_differential_tests --gtest_brief=1
"${memcheck[@]}" build/native/bin/hst_demo --duration 0.1 --frame-ms 10 >/dev/null
echo "valgrind memcheck: no errors"

echo "== Windows build under Wine"
if ! command -v wine >/dev/null; then
  echo "test: Wine is not available: the Windows suite cannot run" >&2
  exit 1
fi
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32 -j "$jobs"

echo "== release archives: two clones at different paths give the same bytes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for clone in "$work/first" "$work/second/at-a-longer-path"; do
  git clone -q . "$clone"
  (cd "$clone" && bash scripts/release.sh | tail -n 2)
done
for archive in "$work"/first/build/release/*.zip; do
  cmp "$archive" "$work/second/at-a-longer-path/build/release/$(basename "$archive")"
done
echo "release archives: identical"
