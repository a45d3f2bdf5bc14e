# Warning flags shared by every target of the project.
add_library(hst_warnings INTERFACE)
if(MSVC AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(hst_warnings INTERFACE /W4 $<$<BOOL:${HST_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(hst_warnings INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${HST_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
