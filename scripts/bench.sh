#!/usr/bin/env bash
# Reproduces the benchmark tables of docs/performance.md: the native benchmarks (median of 25 interleaved
# repetitions, ratios from bench/report.py) and the Windows benchmark under Wine. --short is a quick
# look with fewer and shorter repetitions. Pinning to one core steadies the figures: BENCH_CPU
# (default 2) picks it.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/bench.sh [--short]
  Builds the benchmarks and prints the tables of docs/performance.md: the native benchmarks
  (median of 25 randomly interleaved repetitions, ratios from bench/report.py), then the
  Windows benchmark under Wine where Wine is installed, and the side-by-side comparison's times
  and peak memory beside the engine check's. The full run takes about three minutes.
  --short     a quick look in about ten seconds: 3 shorter repetitions natively, a smaller batch
              under Wine; rougher figures than the documented ones
  --help, -h  this text
The runs are pinned to one core, BENCH_CPU (default 2), where taskset is installed.
EOF
}

short=0
for arg in "$@"; do
  case "$arg" in
    --short) short=1 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "bench: unknown option '$arg' (bash scripts/bench.sh --help lists them)" >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cpu=${BENCH_CPU:-2}
pin=(taskset -c "$cpu")
command -v taskset >/dev/null || pin=()
if (( short )); then
  native=(--benchmark_min_time=0.01 --benchmark_repetitions=3)
  windows=(20000 7)  # calls per batch, rounds
  comparison=(1 2000)  # runs of the check and the default run, then the long runs' sessions
else
  native=(--benchmark_min_time=0.05 --benchmark_repetitions=25)
  windows=(100000 61)
  comparison=(5 2000 20000)
fi

cmake --preset native >/dev/null
cmake --build --preset native --target hst_bench >/dev/null
"${pin[@]}" build/native/bin/hst_bench "${native[@]}" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json > build/native/bench.json
echo "## native"
python3 bench/report.py build/native/bench.json

if command -v wine >/dev/null; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 --target hst_win32_bench >/dev/null
  # Wine says on its standard error when it makes or updates a prefix; made beforehand, with that
  # said into a log, the prefix keeps it out of the tables.
  wine_env=(env WINEPREFIX="$PWD/build/win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
  if ! "${wine_env[@]}" wineboot --init >build/win32/wineprefix-bench.log 2>&1; then
    echo "bench: Wine could not make its prefix build/win32/wineprefix:" >&2
    cat build/win32/wineprefix-bench.log >&2
    exit 1
  fi
  echo
  echo "## Windows DLL under Wine"
  (cd build/win32/bin && "${wine_env[@]}" "${pin[@]}" wine hst_win32_bench.exe "${windows[@]}")
  echo
  echo "## The side-by-side comparison under Wine (hst_check --against, on all cores)"
  cmake --build --preset win32 >/dev/null
  bash bench/compare_bench.sh build/win32 "${comparison[@]}"
fi
