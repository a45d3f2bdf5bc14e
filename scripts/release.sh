#!/usr/bin/env bash
# Builds the release archives from a clean build tree into build/release/:
#   HighSpeedTimer-<version>-win32.zip          the module, SDK, demo and tools
#   HighSpeedTimer-<version>-win32-symbols.zip  their PDBs
# The archives' time stamps are the commit's time, so the same commit gives the same bytes
# wherever it is checked out and built.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/release.sh
  Builds the release preset from a fresh build tree (build/release/ is removed first) and writes
  the release archives into build/release/:
    HighSpeedTimer-<version>-win32.zip          the module, SDK, demo and tools
    HighSpeedTimer-<version>-win32-symbols.zip  their PDBs
  with the commit's time as every file's time stamp, and prints each archive's size and SHA-256.
  --help, -h  this text
EOF
}
for arg in "$@"; do
  case "$arg" in
    --help | -h) usage; exit 0 ;;
    *) echo "release: unknown option '$arg' (bash scripts/release.sh --help lists them)" >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if ! epoch=$(git log -1 --format=%ct 2>/dev/null); then
  echo "release: not a git checkout: the archives need the commit's time" >&2
  exit 1
fi
if [[ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]]; then
  echo "release: warning: the work tree has uncommitted changes; the archives are not the commit's" >&2
fi

out=build/release
rm -rf "$out"
cmake --preset release >/dev/null
cmake --build --preset release
export SOURCE_DATE_EPOCH="$epoch"
for config in CPackConfig.cmake CPackSymbolsConfig.cmake; do
  (cd "$out/build" && cpack --config "$config" -B "$PWD/.." >/dev/null)
done
rm -rf "$out/_CPack_Packages"
for archive in "$out"/*.zip; do
  printf '%s  %s bytes  sha256 %s\n' "$archive" "$(stat -c %s "$archive")" "$(sha256sum "$archive" | cut -d' ' -f1)"
done
