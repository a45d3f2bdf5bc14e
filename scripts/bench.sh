#!/usr/bin/env bash
# Reproduces the benchmark tables of docs/performance.md: the native benchmarks (median of 25 interleaved
# repetitions, ratios from bench/report.py) and the Windows benchmark under Wine.
# Pinning to one core steadies the figures: BENCH_CPU (default 2) picks it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cpu=${BENCH_CPU:-2}
pin=(taskset -c "$cpu")
command -v taskset >/dev/null || pin=()

cmake --preset native >/dev/null
cmake --build --preset native --target hst_bench >/dev/null
"${pin[@]}" build/native/bin/hst_bench --benchmark_min_time=0.05 --benchmark_repetitions=25 \
  --benchmark_enable_random_interleaving=true --benchmark_format=json > build/native/bench.json
echo "## native"
python3 bench/report.py build/native/bench.json

if command -v wine >/dev/null; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 --target hst_win32_bench >/dev/null
  echo
  echo "## Windows DLL under Wine"
  (cd build/win32/bin && env WINEPREFIX="$PWD/../wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
     "${pin[@]}" wine hst_win32_bench.exe 100000 61)
fi
