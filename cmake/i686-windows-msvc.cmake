# Cross-build of 32-bit Windows binaries with the MSVC C++ ABI, using clang, lld-link and
# llvm-dlltool only: no MSVC, Windows SDK or MSVC runtime is needed. The images use our own
# start-up pieces (startup/) and import libraries made from our own .def files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(HST_TARGET_TRIPLE i686-pc-windows-msvc)
# LLVM 19: its lld-link writes the export directory as MSVC's linker does (ordinal base 1, no empty
# entry 0), and the build uses its flags (-gno-codeview-command-line). Debian installs it under
# /usr/lib/llvm-19/bin, with -19 suffixed names in /usr/bin. Each tool is looked for there
# (HST_LLVM_BIN) and beside the clang found, then on the PATH under its -19 name, then under its
# plain name: a plain clang++ on the PATH is the system's default LLVM, of whatever version, so the
# compiler's version is checked, and configure stops before a compile fails on a flag an older
# clang lacks.
# Where Debian puts LLVM 19 (HST_LLVM_BIN_DEFAULT moves it, for the tests of a machine without it).
set(hst_llvm_bin_default /usr/lib/llvm-19/bin)
if(DEFINED HST_LLVM_BIN_DEFAULT)
  set(hst_llvm_bin_default ${HST_LLVM_BIN_DEFAULT})
endif()
set(HST_LLVM_BIN ${hst_llvm_bin_default} CACHE PATH "Where the LLVM 19 tools are")
# A folder named by the user is the one to take the tools from: a mistyped one must not quietly
# give another LLVM from the PATH.
if(NOT HST_LLVM_BIN STREQUAL hst_llvm_bin_default AND NOT IS_DIRECTORY "${HST_LLVM_BIN}")
  message(FATAL_ERROR "  HST_LLVM_BIN names ${HST_LLVM_BIN}, which is no folder: name the folder that holds "
                      "LLVM 19's clang++ and lld-link, or leave HST_LLVM_BIN out to find them on the PATH.")
endif()
# Messages of preformatted lines (each starts with spaces), so CMake does not rewrap them.
set(hst_llvm_needed "  The Windows cross build needs LLVM 19 (clang, lld-link, llvm-dlltool and the llvm tools).\n")
set(hst_llvm_install "  Install it (Debian, Ubuntu) with\n    sudo apt-get install clang-19 lld-19 llvm-19\n  (in the project's sources: bash scripts/install-deps.sh),\n  or name the folder that holds it with -DHST_LLVM_BIN=FOLDER.")
macro(hst_find_llvm_tool var name)
  find_program(${var} NAMES ${name} PATHS ${HST_LLVM_BIN} ${hst_clang_folder} NO_DEFAULT_PATH NO_CACHE)
  if(NOT ${var} AND NOT HST_LLVM_BIN STREQUAL hst_llvm_bin_default)
    message(FATAL_ERROR "${hst_llvm_needed}  ${name} is not in ${HST_LLVM_BIN}, the folder HST_LLVM_BIN names.\n${hst_llvm_install}")
  endif()
  find_program(${var} NAMES ${name}-19 NO_CACHE)
  find_program(${var} NAMES ${name} NO_CACHE)
  if(NOT ${var})
    message(FATAL_ERROR "${hst_llvm_needed}  ${name} is neither in ${HST_LLVM_BIN} (HST_LLVM_BIN) nor on the PATH (as ${name}-19 or ${name}).\n${hst_llvm_install}")
  endif()
endmacro()
set(hst_clang_folder "")
hst_find_llvm_tool(CMAKE_CXX_COMPILER clang++)
# The first item when a previous configure left the compiler and its flags in the cache.
list(GET CMAKE_CXX_COMPILER 0 hst_clang)
execute_process(COMMAND ${hst_clang} --version OUTPUT_VARIABLE hst_clang_version ERROR_QUIET)
if(NOT hst_clang_version MATCHES "clang version ([0-9]+)\\." OR NOT CMAKE_MATCH_1 EQUAL 19)
  string(REGEX REPLACE "\n.*" "" hst_clang_version "${hst_clang_version}")
  message(FATAL_ERROR "${hst_llvm_needed}  ${hst_clang} is not clang 19: it says '${hst_clang_version}'.\n  It was looked for in ${HST_LLVM_BIN} (HST_LLVM_BIN), then on the PATH (as clang++-19 or clang++).\n${hst_llvm_install}")
endif()
# The other tools from the same LLVM: the folder the compiler really is in (/usr/bin/clang++-19 is
# a link into /usr/lib/llvm-19/bin).
get_filename_component(hst_clang_folder ${hst_clang} REALPATH)
get_filename_component(hst_clang_folder ${hst_clang_folder} DIRECTORY)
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
# the x87 unit in (3D APIs commonly set it to 24 bits). Without these flags an image needs what no
# start-up library here gives (type_info's vftable, the sized operator delete, the exception and
# thread-safe static helpers): they go into the compiler's command, as items after its path,
# so that a user's CMAKE_CXX_FLAGS adds to them instead of replacing them, as it would replace
# CMAKE_CXX_FLAGS_INIT. Flags given later (a target's own, the user's) still win where they differ.
set(CMAKE_CXX_COMPILER ${hst_clang} -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-sized-deallocation -msse2 -mfpmath=sse)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Xlinker /nodefaultlib -Xlinker /subsystem:console")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Xlinker /nodefaultlib")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
