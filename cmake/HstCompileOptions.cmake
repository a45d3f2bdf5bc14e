# Warning flags shared by every target of the project.
add_library(hst_warnings INTERFACE)
if(MSVC AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(hst_warnings INTERFACE /W4 $<$<BOOL:${HST_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(hst_warnings INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${HST_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# Sanitizers for the whole native build, e.g. -DHST_SANITIZERS=address,undefined.
if(HST_SANITIZERS)
  add_compile_options(-fsanitize=${HST_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HST_SANITIZERS})
endif()

# Link-time optimisation (the native preset turns it on): the POSIX stand-ins' clock reads are then
# inlined into the timer's readers, as a direct clock_gettime would be, while the unit tests still
# link the same timer objects with the scripted clocks. GCC's LTO compares every declaration of a
# symbol; the readers name the class's own vtable under its linker name on purpose (see
# timer/OwnVtable.h), which it reports as an ODR violation.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-Wno-odr)
endif()

# Fuzz targets (clang): every object carries libFuzzer's coverage instrumentation.
if(HST_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Windows images built with clang and lld-link: a PDB for every image, and the same bytes for the
# same sources wherever they are checked out and built.
# - -gcodeview/-g with /debug makes the PDB; /opt:ref and /opt:icf keep the code the release build's
#   (/debug alone would turn them off).
# - /Brepro replaces the time stamps with a hash of the image; the path maps, the compilation
#   directory and leaving out the compiler's command line keep build paths out of both files;
#   /pdbaltpath:%_PDB% records the PDB by file name only.
# - /cetcompat marks the image compatible with CET shadow stacks. /GS is left out on purpose: it
#   would guard the counter's 64-bit out-parameter, which is no buffer, at about 3 ns a reading.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "GNU")
  # Not for resource scripts: their compile line goes to llvm-rc.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-g;-gcodeview;-gno-codeview-command-line;-fdebug-compilation-dir=.>"
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build;-ffile-prefix-map=${PROJECT_SOURCE_DIR}=src>")
  add_link_options(LINKER:/debug LINKER:/opt:ref LINKER:/opt:icf LINKER:/Brepro
    LINKER:/pdbaltpath:%_PDB% LINKER:/pdbsourcepath:C:/HighSpeedTimer LINKER:/cetcompat)
endif()
