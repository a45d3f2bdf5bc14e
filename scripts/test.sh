#!/usr/bin/env bash
# The whole test suite: the native build (unit tests on scripted clocks, the reference model on
# random sequences, the loaded module), the same under sanitizers with a bounded fuzzing run, the
# threads test under ThreadSanitizer, the native tests under valgrind, and the Windows build under
# Wine (loader, precision, soak, SDK consumer, binary tables, threads, benchmark smoke run).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/test.sh
  Runs the whole test suite, as CI does on a fresh clone, stage after stage: the native build and
  its tests; the same under AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzzers; the
  threads test under ThreadSanitizer; valgrind memcheck over the native tests; the Windows build
  under Wine; the release archives of two clones compared byte for byte. It installs what is
  missing first (scripts/install-deps.sh) and stops at the first stage that fails, naming the
  log and the command that runs the failed tests again.
  --help, -h  this text
One preset's tests alone: ctest --preset native (or sanitize, tsan, win32), after its build.
EOF
}
for arg in "$@"; do
  case "$arg" in
    --help | -h) usage; exit 0 ;;
    *) echo "test: unknown option '$arg' (bash scripts/test.sh --help lists them)" >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# Any stage's failure names the stage and the command; a preset's tests also name the log and
# the command that runs the failed ones again.
stage="set-up"
trap 'status=$?; echo "test: stage \"$stage\" failed (exit $status): $BASH_COMMAND" >&2' ERR
run_tests() {
  local preset=$1 dir=$2
  shift 2
  if ctest --preset "$preset" --output-on-failure "$@"; then
    return 0
  fi
  trap - ERR
  echo "test: tests of the $preset preset failed; each one's output is above" >&2
  if [[ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]]; then
    sed 's/^[0-9]*:/  failed: /' "$dir/Testing/Temporary/LastTestsFailed.log" >&2
  fi
  echo "  log of every test's output: $PWD/$dir/Testing/Temporary/LastTest.log" >&2
  echo "  run the failed ones again:  cd $PWD && ctest --preset $preset --rerun-failed --output-on-failure" >&2
  exit 1
}

stage="native build"; echo "== $stage"
cmake --preset native
cmake --build --preset native -j "$jobs"
run_tests native build/native -j "$jobs"

stage="native build under AddressSanitizer and UndefinedBehaviorSanitizer"; echo "== $stage"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
run_tests sanitize build/sanitize -j "$jobs" -LE fuzz
# The fuzzers run for a fixed time on a processor each: beside the stages that follow, not before
# them. Their result is waited for after the Windows stage.
fuzz_log=$(mktemp)
ctest --preset sanitize -L fuzz --output-on-failure >"$fuzz_log" 2>&1 &
fuzz=$!
trap 'kill "$fuzz" 2>/dev/null; rm -f "$fuzz_log"' EXIT

stage="channels on several threads under ThreadSanitizer"; echo "== $stage"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
run_tests tsan build/tsan -j "$jobs"

stage="native tests under valgrind memcheck"; echo "== $stage"
# The unit tests bring their own operator new (to play a runtime that yields null); valgrind must
# leave it alone and watch the malloc underneath.
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
          --soname-synonyms=somalloc=nouserintercepts)
"${memcheck[@]}" build/native/bin/hst_unit_tests --gtest_brief=1
HST_DIFF_COUNT=3000 "${memcheck[@]}" build/native/bin/hst_differential_tests --gtest_brief=1
"${memcheck[@]}" build/native/bin/hst_demo --duration 0.1 --frame-ms 10 >/dev/null
echo "valgrind memcheck: no errors"

stage="Windows build under Wine"; echo "== $stage"
if ! command -v wine >/dev/null; then
  echo "test: Wine is not available: the Windows suite cannot run" >&2
  exit 1
fi
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
run_tests win32 build/win32 -j "$jobs"

stage="fuzzing under AddressSanitizer and UndefinedBehaviorSanitizer"; echo "== $stage"
if ! wait "$fuzz"; then
  trap - ERR
  cat "$fuzz_log" >&2
  echo "test: the fuzz tests of the sanitize preset failed; their output is above" >&2
  echo "  run them again:  cd $PWD && ctest --preset sanitize -L fuzz --output-on-failure" >&2
  exit 1
fi
grep -E "tests passed|Total Test time" "$fuzz_log"
rm -f "$fuzz_log"
trap - EXIT

stage="release archives: two clones at different paths give the same bytes"; echo "== $stage"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both at once: neither build alone keeps every processor busy.
clones=("$work/first" "$work/second/at-a-longer-path")
builds=()
for clone in "${clones[@]}"; do
  mkdir -p "$(dirname "$clone")"
  (git clone -q . "$clone" && cd "$clone" && bash scripts/release.sh) >"$clone.log" 2>&1 &
  builds+=($!)
done
for i in "${!builds[@]}"; do
  if ! wait "${builds[$i]}"; then
    cat "${clones[$i]}.log" >&2
    echo "test: the release build in ${clones[$i]} failed; its output is above" >&2
    exit 1
  fi
  tail -n 2 "${clones[$i]}.log"
done
for archive in "$work"/first/build/release/*.zip; do
  cmp "$archive" "$work/second/at-a-longer-path/build/release/$(basename "$archive")"
done
echo "release archives: identical"
