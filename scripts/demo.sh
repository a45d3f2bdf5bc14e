#!/usr/bin/env bash
# The main job: builds the Windows DLL and the demo host, and runs the host under Wine: it loads
# F9388FDD-EEEA-459F-9246-E7AC017E0062.dll, prints the channel type record and drives timers
# through a few seconds of frames in both modes. Arguments go to the demo (try --help).
# Where Wine cannot be had, it says so and runs the native build instead.
set -euo pipefail
# The user's paths are relative to where they ran this; resolve them before changing folder.
args=()
expect_path=0
for arg in "$@"; do
  if (( expect_path )); then
    arg=$(realpath -m -- "$arg")
    expect_path=0
  elif [[ "$arg" == --module ]]; then
    expect_path=1
  elif [[ "$arg" == --module=* ]]; then
    arg="--module=$(realpath -m -- "${arg#--module=}")"
  fi
  args+=("$arg")
done
set -- "${args[@]+"${args[@]}"}"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if command -v wine >/dev/null; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 --target hst_demo
  cd build/win32/bin
  exec env WINEPREFIX="$PWD/../wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine hst_demo.exe "$@"
fi
echo "demo: Wine is not available here; running the native build of the module instead" >&2
cmake --preset native >/dev/null
cmake --build --preset native --target hst_demo
exec build/native/bin/hst_demo "$@"
