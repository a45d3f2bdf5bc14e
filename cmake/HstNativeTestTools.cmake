# The Windows build's tests also run two programs of the host: the native engine check, on this
# build's module and engine folders (HST_NATIVE_CHECK), and the writer of the damaged and oversized
# engine libraries that no linker makes (HST_WRITE_BAD_ENGINES). This build makes them itself, as
# it makes hst_check.exe (HstTools.cmake): a build of the same sources with the host's compiler in
# native-tools/ (HST_TOOLS_ONLY, tests on so that the writer is defined; only the two programs are
# built), so that the Windows tests need no native build beside them.
if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_HOST_UNIX)
  message(STATUS "Not cross-building on a POSIX host: the Windows tests of the native engine check and "
                 "of the damaged engine libraries (hst_check_native_*, hst_check_bad_engines) are left out")
  return()
endif()
include(ExternalProject)
set(hst_native_tools ${CMAKE_BINARY_DIR}/native-tools)
set(HST_NATIVE_CHECK ${hst_native_tools}/tools/hst_check)
set(HST_WRITE_BAD_ENGINES ${hst_native_tools}/tools/hst_write_bad_engines)
# The host's compiler, with the native preset's build type (GCC 12 warns falsely at -O3 in the PE
# fixture).
ExternalProject_Add(hst_native_test_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${hst_native_tools}
  CMAKE_ARGS -DHST_TOOLS_ONLY=ON -DHST_BUILD_TESTS=ON -DHST_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DHST_WARNINGS_AS_ERRORS=${HST_WARNINGS_AS_ERRORS}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target hst_check hst_write_bad_engines
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${HST_NATIVE_CHECK} ${HST_WRITE_BAD_ENGINES})
