# Installs the built project into a fresh prefix, builds the SDK consumer against that install only,
# and runs it under the emulator.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DTOOLCHAIN=... -DWORK=... -DEMULATOR=... -DSUPPORT_LIBS=... -P
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(support_sources
  ${SOURCE_DIR}/platform/win32/exe_entry.cpp
  ${SOURCE_DIR}/platform/win32/static_initialisers.cpp
  ${SOURCE_DIR}/platform/win32/fltused.cpp
  ${SOURCE_DIR}/demo/host_runtime_win32.cpp)
string(REPLACE "|" ";" support_libs "${SUPPORT_LIBS}")
set(support_includes ${SOURCE_DIR}/platform/win32 ${SOURCE_DIR}/tests/win32 ${SOURCE_DIR}/demo)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/win32/sdk_consumer -B ${WORK}/build -G Ninja
                  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_PREFIX_PATH=${WORK}/prefix
                  "-DHST_PROGRAM_SUPPORT_SOURCES=${support_sources}"
                  "-DHST_PROGRAM_SUPPORT_INCLUDES=${support_includes}"
                  "-DHST_PROGRAM_SUPPORT_LIBRARIES=${support_libs}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer failed")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${WORK}/build/sdk_consumer.exe WORKING_DIRECTORY ${WORK}/build
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "[1-9][0-9]* passed, 0 failed")
  message(FATAL_ERROR "the consumer failed (exit ${status})\n${errors}")
endif()
