# Compares the export table of the stand-in core library with the expected list.
# Usage: cmake -DREADOBJ=... -DLIBRARY=... -DEXPORTS=... -P
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CompareLists.cmake)
hst_read_exports(${READOBJ} ${LIBRARY} actual)
hst_compare_lists("exports of the stand-in Velkor.dll" actual ${EXPORTS})
