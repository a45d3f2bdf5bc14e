# The user's tools for Windows (hst_check.exe): ordinary C++20 on the standard library, built with
# Debian's mingw-w64 for 32-bit Windows (the posix thread model, for std::thread). libstdc++,
# libgcc and winpthread are linked into the program, so it is one file that needs only Windows'
# own DLLs. Doubles are computed with SSE2, so the comparison's rounding models give the same
# results here and in the native build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(HST_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${HST_MINGW_TRIPLE}-g++-posix NO_CACHE)
find_program(CMAKE_C_COMPILER NAMES ${HST_MINGW_TRIPLE}-gcc-posix NO_CACHE)
find_program(CMAKE_RC_COMPILER NAMES ${HST_MINGW_TRIPLE}-windres NO_CACHE)
find_program(HST_MINGW_OBJCOPY NAMES ${HST_MINGW_TRIPLE}-objcopy NO_CACHE)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "The Windows tools need mingw-w64's ${HST_MINGW_TRIPLE}-g++-posix, which is not on PATH: "
                      "bash scripts/install-deps.sh installs it (Debian package g++-mingw-w64-i686-posix)")
endif()

set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# --no-insert-timestamp: GNU ld would stamp the build time into the image; the same sources must
# give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

set(CMAKE_FIND_ROOT_PATH /usr/${HST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
