# Builds the SDK consumer against an installed package only, and runs it under the emulator. The
# package is either a fresh install of the built project or, with ARCHIVE, the unpacked release
# archive.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DARGS=file
#              [-DCPACK=... -DPACKAGE_CONFIG=CPackConfig.cmake] -P
# where the ARGS file sets EMULATOR (the command that runs a Windows program).
include(${ARGS})
file(REMOVE_RECURSE ${WORK})
if(PACKAGE_CONFIG)
  execute_process(COMMAND ${CPACK} --config ${PACKAGE_CONFIG} -B ${WORK}/package
                  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status OUTPUT_QUIET)
  file(GLOB ARCHIVE ${WORK}/package/HighSpeedTimer-*-win32.zip)
  if(NOT status EQUAL 0 OR NOT ARCHIVE)
    message(FATAL_ERROR "cpack made no archive")
  endif()
  file(MAKE_DIRECTORY ${WORK}/unpacked)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ARCHIVE} WORKING_DIRECTORY ${WORK}/unpacked
                  RESULT_VARIABLE status)
  get_filename_component(top ${ARCHIVE} NAME_WLE)
  set(prefix ${WORK}/unpacked/${top})
else()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix
                  RESULT_VARIABLE status OUTPUT_QUIET)
  set(prefix ${WORK}/prefix)
endif()
if(NOT status EQUAL 0 OR NOT EXISTS ${prefix}/lib/cmake/HighSpeedTimer)
  message(FATAL_ERROR "no package at ${prefix}")
endif()
# Nothing in the package can overwrite an engine's files: bin/ is the module alone, the stand-in
# core library is only in demo/, and every header is in the package's own include folder.
file(GLOB_RECURSE files RELATIVE ${prefix} ${prefix}/*)
file(GLOB in_bin RELATIVE ${prefix} ${prefix}/bin/*)
set(misplaced "")
foreach(file IN LISTS files)
  if((file MATCHES "(^|/)Velkor\\.dll$" AND NOT file STREQUAL "demo/Velkor.dll")
     OR (file MATCHES "\\.h$" AND NOT file MATCHES "^include/HighSpeedTimer/[^/]+$"))
    list(APPEND misplaced ${file})
  endif()
endforeach()
if(NOT in_bin STREQUAL "bin/F9388FDD-EEEA-459F-9246-E7AC017E0062.dll" OR misplaced)
  message(FATAL_ERROR "package layout: bin/ holds '${in_bin}'; misplaced: '${misplaced}'")
endif()
# Without the toolchain file (the machine's own compiler, 64-bit) the package is refused, with the
# toolchain file to use.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/win32/sdk_consumer -B ${WORK}/build_without_toolchain
                  -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT "${output}${errors}" MATCHES
   "32-bit Windows \\(x86\\) SDK, and this build is not 32-bit: configure with its toolchain file, -DCMAKE_TOOLCHAIN_FILE=[^ ]*/lib/cmake/HighSpeedTimer/i686-windows-msvc.cmake")
  message(FATAL_ERROR "without the toolchain file (exit ${status}) the package gave no hint:\n${output}${errors}")
endif()
# The consumer takes everything from the package, the toolchain file included.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/win32/sdk_consumer -B ${WORK}/build -G Ninja
                  -DCMAKE_TOOLCHAIN_FILE=${prefix}/lib/cmake/HighSpeedTimer/i686-windows-msvc.cmake
                  -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_PREFIX_PATH=${prefix}
                  -DHST_STANDIN_CORE_LIBRARY=${prefix}/demo/Velkor.dll
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer failed")
endif()
execute_process(COMMAND ${EMULATOR} ${WORK}/build/sdk_consumer.exe WORKING_DIRECTORY ${WORK}/build
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "[1-9][0-9]* passed, 0 failed")
  message(FATAL_ERROR "the consumer failed (exit ${status})\n${errors}")
endif()

# The package's engine check, run where the package put it: it finds the module in ../bin/ and
# passes the demo folder's stand-in.
execute_process(COMMAND ${EMULATOR} ${prefix}/tools/hst_check.exe ${prefix}/demo
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "bin.F9388FDD-EEEA-459F-9246-E7AC017E0062\\.dll"
   OR NOT output MATCHES "verdict: compatible")
  message(FATAL_ERROR "the package's engine check failed (exit ${status})\n${output}${errors}")
endif()
message("${output}")

# The package's demo, started from outside its folder, as a user in the archive's top folder
# would: it finds the module in ../bin/ and the stand-in beside itself.
execute_process(COMMAND ${EMULATOR} ${prefix}/demo/hst_demo.exe --duration 0.05 --frame-ms 10
                WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "channels deleted, module unloaded")
  message(FATAL_ERROR "the package's demo failed from outside its folder (exit ${status})\n${output}${errors}")
endif()
message("${output}")
