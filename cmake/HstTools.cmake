# The user's tools for Windows (hst_check.exe) are ordinary C++20 on the standard library, which the
# images of this build (no C++ runtime) cannot be: this build starts a build of the same sources with
# mingw-w64 (cmake/i686-w64-mingw32.cmake, HST_TOOLS_ONLY) in tools-mingw/, which puts the program
# into tools/, as the release lays it out. HST_CHECK_EXE names it for the tests and the install;
# HST_GATE_TEST_EXE and HST_GATE_BENCH_EXE the call gate's Windows test program and benchmark,
# HST_GATE_MODULE_TEST_EXE its program that calls two modules through it, which that build makes
# with the tests,
# and HST_SNAPSHOT_TEST_EXE the process snapshot's.
include(ExternalProject)
set(HST_TOOLS_DIR ${CMAKE_BINARY_DIR}/tools)
set(HST_CHECK_EXE ${HST_TOOLS_DIR}/hst_check.exe)
set(HST_GATE_TEST_EXE ${CMAKE_BINARY_DIR}/tools-mingw/bin/hst_gate_win32_test.exe)
set(HST_GATE_BENCH_EXE ${CMAKE_BINARY_DIR}/tools-mingw/bin/hst_gate_bench.exe)
set(HST_GATE_MODULE_TEST_EXE ${CMAKE_BINARY_DIR}/tools-mingw/bin/hst_gate_module_test.exe)
set(HST_SNAPSHOT_TEST_EXE ${CMAKE_BINARY_DIR}/tools-mingw/bin/hst_snapshot_win32_test.exe)
ExternalProject_Add(hst_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/tools-mingw
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake
             -DHST_TOOLS_ONLY=ON -DHST_BUILD_TESTS=${HST_BUILD_TESTS} -DHST_BUILD_BENCHMARKS=OFF
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DHST_WARNINGS_AS_ERRORS=${HST_WARNINGS_AS_ERRORS}
             -DHST_TOOLS_OUTPUT_DIR=${HST_TOOLS_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${HST_CHECK_EXE} ${HST_CHECK_EXE}.debug ${HST_GATE_TEST_EXE} ${HST_GATE_BENCH_EXE}
                   ${HST_GATE_MODULE_TEST_EXE}
                   ${HST_SNAPSHOT_TEST_EXE})
install(PROGRAMS ${HST_CHECK_EXE} DESTINATION tools COMPONENT Tools)
install(FILES ${HST_CHECK_EXE}.debug DESTINATION tools COMPONENT Symbols EXCLUDE_FROM_ALL)
