cmake_policy(SET CMP0007 NEW)
# Compares the dynamic symbols a shared object defines with an expected list (demangled, sorted,
# duplicates folded: the Itanium ABI emits several constructor and destructor variants).
# Usage: cmake -DNM=... -DCXXFILT=... -DMODULE=... -DEXPECTED=... -DWORK=build-folder -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX REPLACE " [A-Za-z] [0-9a-fA-F]+( [0-9a-fA-F]+)?\n" "\n" names "${symbols}")
file(WRITE ${WORK}/module-symbols.txt "${names}")
execute_process(COMMAND ${CXXFILT} INPUT_FILE ${WORK}/module-symbols.txt
                OUTPUT_VARIABLE demangled)
string(REPLACE "\n" ";" actual "${demangled}")
list(FILTER actual EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES actual)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CompareLists.cmake)
hst_compare_lists("exported symbols" actual ${EXPECTED})
