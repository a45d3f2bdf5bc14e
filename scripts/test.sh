#!/usr/bin/env bash
# The whole test suite: the native build (unit tests on scripted clocks, the loaded module) and
# the Windows build under Wine (loader, precision, SDK consumer, binary tables).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build"
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

echo "== Windows build under Wine"
if ! command -v wine >/dev/null; then
  echo "test: Wine is not available: the Windows suite cannot run" >&2
  exit 1
fi
cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32 -j "$jobs"
