# Cross-build of 32-bit Windows binaries with the MSVC C++ ABI, using clang, lld-link and
# llvm-dlltool only: no MSVC, Windows SDK or MSVC runtime is needed. The images use our own
# start-up pieces (startup/) and import libraries made from our own .def files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(HST_TARGET_TRIPLE i686-pc-windows-msvc)
# LLVM 19: its lld-link writes the export directory as MSVC's linker does (ordinal base 1, no empty
# entry 0). Debian installs it under /usr/lib/llvm-19/bin, with -19 suffixed names in /usr/bin.
set(HST_LLVM_BIN /usr/lib/llvm-19/bin CACHE PATH "Where the LLVM 19 tools are")
macro(hst_find_llvm_tool var name)
  find_program(${var} NAMES ${name} ${name}-19 HINTS ${HST_LLVM_BIN} NO_CACHE REQUIRED)
endmacro()
hst_find_llvm_tool(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${HST_TARGET_TRIPLE})
hst_find_llvm_tool(CMAKE_LINKER lld-link)
hst_find_llvm_tool(HST_DLLTOOL llvm-dlltool)
hst_find_llvm_tool(CMAKE_AR llvm-ar)
hst_find_llvm_tool(CMAKE_RANLIB llvm-ranlib)
hst_find_llvm_tool(CMAKE_RC_COMPILER llvm-rc)
hst_find_llvm_tool(HST_READOBJ llvm-readobj)
hst_find_llvm_tool(HST_OBJDUMP llvm-objdump)
hst_find_llvm_tool(HST_PDBUTIL llvm-pdbutil)
hst_find_llvm_tool(HST_SYMBOLIZER llvm-symbolizer)

# There is no runtime to link a test program against while CMake probes the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No MSVC runtime: no standard headers, no exception or RTTI support code, no default libraries.
# Doubles are computed with SSE2, so results stay IEEE doubles whatever precision a host left
# the x87 unit in (3D APIs commonly set it to 24 bits).
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-sized-deallocation -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Xlinker /nodefaultlib -Xlinker /subsystem:console")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Xlinker /nodefaultlib")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
