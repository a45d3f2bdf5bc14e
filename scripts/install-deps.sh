#!/usr/bin/env bash
# Installs what the builds and tests need from Debian's packages; does nothing for what is there.
#   scripts/install-deps.sh            native and Windows (cross, LLVM 19, mingw-w64) toolchains, Wine
#   scripts/install-deps.sh --native   only what the native build needs
# Exit status 0 when the native toolchain is there; a missing Wine is reported, not fatal, so
# callers can fall back to the native build where Wine cannot be had.
set -uo pipefail

# patch: the engine check's Windows tests build modules from patched copies of the sources.
native_packages=(cmake ninja-build g++ binutils libgtest-dev libgmock-dev libbenchmark-dev valgrind
                 clang lld llvm libclang-rt-14-dev patch)
# The Windows build: clang, lld-link, llvm-dlltool, llvm-rc and llvm's readers, version 19; and
# mingw-w64 for the user's tools, which are ordinary C++ on the standard library.
cross_packages=(clang-19 lld-19 llvm-19 g++-mingw-w64-i686-posix)
wine_packages=(wine wine32:i386)

want_wine=1
[[ "${1:-}" == "--native" ]] && want_wine=0

missing=()
for package in "${native_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if (( want_wine )); then
  for package in "${cross_packages[@]}" "${wine_packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
fi
(( ${#missing[@]} == 0 )) && exit 0

if ! command -v apt-get >/dev/null; then
  echo "install-deps: missing ${missing[*]}, and this is not a Debian system: install them by hand" >&2
  exit 1
fi
sudo=""
if (( EUID != 0 )); then
  command -v sudo >/dev/null || { echo "install-deps: need root to install ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if (( want_wine )) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q >/dev/null || echo "install-deps: apt-get update failed" >&2
native_missing=()
wine_missing=()
for package in "${missing[@]}"; do
  case "$package" in wine*) wine_missing+=("$package") ;; *) native_missing+=("$package") ;; esac
done
if (( ${#native_missing[@]} )); then
  $sudo apt-get install -y -q --no-install-recommends "${native_missing[@]}" >/dev/null || {
    echo "install-deps: could not install ${native_missing[*]}" >&2; exit 1; }
fi
if (( ${#wine_missing[@]} )); then
  $sudo apt-get install -y -q "${wine_missing[@]}" >/dev/null ||
    echo "install-deps: could not install ${wine_missing[*]}; the Windows programs cannot run here" >&2
fi
exit 0
