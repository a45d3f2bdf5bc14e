# Compares the export table of the stand-in core library with the expected list.
# Usage: cmake -DREADOBJ=... -DLIBRARY=... -DEXPORTS=... -P
execute_process(COMMAND ${READOBJ} --coff-exports ${LIBRARY} OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "llvm-readobj failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Name: [^\n]+" lines "${text}")
set(actual "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Name: " "" name "${line}")
  list(APPEND actual "${name}")
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CompareLists.cmake)
hst_compare_lists("exports of the stand-in Velkor.dll" actual ${EXPORTS})
