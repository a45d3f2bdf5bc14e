# Warning flags shared by every target of the project.
add_library(hst_warnings INTERFACE)
if(MSVC AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(hst_warnings INTERFACE /W4 $<$<BOOL:${HST_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(hst_warnings INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${HST_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# Sanitizers for the whole native build, e.g. -DHST_SANITIZERS=address,undefined.
set(HST_SANITIZERS "" CACHE STRING "Comma-separated -fsanitize= list for every target (native builds)")
if(HST_SANITIZERS)
  add_compile_options(-fsanitize=${HST_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HST_SANITIZERS})
endif()

# Fuzz targets (clang): every object carries libFuzzer's coverage instrumentation.
option(HST_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
if(HST_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
