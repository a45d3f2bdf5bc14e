# Builds the archive's own examples/derived-channel from the unpacked release archive alone and runs
# it in the archive's demo host under the emulator, three ways: as the example's README says, with a
# user's CMAKE_CXX_FLAGS and linker flags (which add to the toolchain's, never replace them), and
# with the two plain command lines of the archive's docs/sdk.md ("Without CMake"). The archive is
# unpacked in a fresh folder outside the source and build trees, and the example is configured with
# the archive's toolchain file and package only, so nothing of either tree can be reached.
# Usage: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCPACK=... -DARGS=file -P
# where the ARGS file sets EMULATOR (the command that runs a Windows program).
include(${ARGS})
execute_process(COMMAND mktemp -d -t hst-derived-channel.XXXXXX OUTPUT_VARIABLE work
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
file(REAL_PATH "${SOURCE_DIR}" source_dir)
file(REAL_PATH "${BUILD_DIR}" build_dir)
if(NOT status EQUAL 0 OR work MATCHES "^${source_dir}/" OR work MATCHES "^${build_dir}/")
  message(FATAL_ERROR "no work folder outside the trees ('${work}')")
endif()
# The folder goes, whatever the outcome.
macro(fail text)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${text}")
endmacro()

execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${work}/cpack
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status OUTPUT_QUIET)
file(GLOB archive ${work}/cpack/HighSpeedTimer-*-win32.zip)
if(NOT status EQUAL 0 OR NOT archive)
  fail("cpack made no archive")
endif()
get_filename_component(top ${archive} NAME_WLE)
file(COPY ${archive} DESTINATION ${work})
file(REMOVE_RECURSE ${work}/cpack)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${work}/${top}.zip WORKING_DIRECTORY ${work} RESULT_VARIABLE status)
set(sdk ${work}/${top})
set(example ${sdk}/examples/derived-channel)
if(NOT status EQUAL 0 OR NOT EXISTS ${sdk}/lib/cmake/HighSpeedTimer/i686-windows-msvc.cmake)
  fail("the archive has no toolchain file")
endif()
foreach(file docs/sdk.md examples/derived-channel/README.md examples/derived-channel/CMakeLists.txt
        examples/derived-channel/derived_channel.cpp)
  if(NOT EXISTS ${sdk}/${file})
    fail("the archive has no ${file}")
  endif()
endforeach()

# No package registry, no HighSpeedTimer_DIR from the environment: the archive's package only.
# configure_example(BUILD_FOLDER [cmake arguments...])
function(configure_example build)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=HighSpeedTimer_DIR --unset=CMAKE_PREFIX_PATH
                    ${CMAKE_COMMAND} -S ${example} -B ${build} -G Ninja
                    -DCMAKE_BUILD_TYPE=Release
                    -DCMAKE_TOOLCHAIN_FILE=${sdk}/lib/cmake/HighSpeedTimer/i686-windows-msvc.cmake
                    -DCMAKE_PREFIX_PATH=${sdk}
                    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF ${ARGN}
                  WORKING_DIRECTORY ${work} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("configuring the example in ${build} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} WORKING_DIRECTORY ${work} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("building the example from the archive in ${build} failed")
  endif()
  # Whatever the build used is named in its cache and build files: none of it may lie in the trees.
  foreach(file CMakeCache.txt build.ninja CMakeFiles/rules.ninja)
    file(READ ${build}/${file} text)
    foreach(tree ${source_dir} ${build_dir})
      string(FIND "${text}" "${tree}/" at)
      if(NOT at EQUAL -1)
        fail("the example's ${file} names ${tree}")
      endif()
    endforeach()
  endforeach()
endfunction()
configure_example(${work}/build)
set(own_flags "-O1 -Wshadow -Wconversion -Wold-style-cast")
configure_example(${work}/build-own-flags "-DCMAKE_CXX_FLAGS=${own_flags}"
                  "-DCMAKE_SHARED_LINKER_FLAGS=-Xlinker /opt:ref")
file(STRINGS ${work}/build-own-flags/CMakeCache.txt cached REGEX "^CMAKE_CXX_FLAGS:")
if(NOT cached STREQUAL "CMAKE_CXX_FLAGS:STRING=${own_flags}")
  fail("the user's CMAKE_CXX_FLAGS did not reach the example's cache: '${cached}'")
endif()

# The archive's guide, without CMake: its two command lines, as they stand in the guide.
file(READ ${sdk}/docs/sdk.md guide)
string(REPLACE "\r" "" guide "${guide}")
string(FIND "${guide}" "\n### Without CMake" at)
if(at EQUAL -1)
  fail("the archive's docs/sdk.md has no section 'Without CMake'")
endif()
string(SUBSTRING "${guide}" ${at} -1 guide)
string(FIND "${guide}" "```sh\n" start)
string(SUBSTRING "${guide}" ${start} -1 guide)
string(SUBSTRING "${guide}" 6 -1 guide)
string(FIND "${guide}" "```" end)
string(SUBSTRING "${guide}" 0 ${end} commands)
file(COPY ${example}/ DESTINATION ${work}/plain)
execute_process(COMMAND ${CMAKE_COMMAND} -E env SDK=${sdk} sh -e -c "${commands}"
                WORKING_DIRECTORY ${work}/plain RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message("${commands}")  # not through fail(): a macro's text is code, and the lines hold quotes
  fail("the guide's command lines above failed (exit ${status})")
endif()

# A folder of its own, standing for an engine's: both modules, and the demo's stand-in core
# library in place of the engine's own; the archive's demo host run on the module from there.
set(module 026F43AA-5EF7-47F0-8F2C-43D6E31971C8.dll)
foreach(build IN ITEMS build build-own-flags plain)
  set(engine ${work}/engine-${build})
  file(MAKE_DIRECTORY ${engine})
  file(COPY ${work}/${build}/${module} ${sdk}/bin/F9388FDD-EEEA-459F-9246-E7AC017E0062.dll ${sdk}/demo/Velkor.dll
       DESTINATION ${engine})
  execute_process(COMMAND ${EMULATOR} ${sdk}/demo/hst_demo.exe --module ${engine}/${module} --duration 0.2
                  WORKING_DIRECTORY ${engine}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
  message("${build}:\n${output}")
  foreach(expected "name    \"HalfSpeedTimer\"" "GUID    026F43AA-5EF7-47F0-8F2C-43D6E31971C8" "numbers 0 and 1"
          "three channels created" "channels deleted, module unloaded")
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      fail("the demo's output on the ${build} module lacks '${expected}' (exit ${status})\n${errors}")
    endif()
  endforeach()
  if(NOT status EQUAL 0)
    fail("the demo failed on the ${build} module (exit ${status})\n${errors}")
  endif()
endforeach()
set(engine ${work}/engine-build)

# The archive's engine check on the example, a channel module of its own beside the HighSpeedTimer
# module it builds on: its imports from both, its own record (whose GUID names its file), a channel
# made and deleted; compatible. Without the HighSpeedTimer module beside it, the file it lacks is
# named.
execute_process(COMMAND ${EMULATOR} ${sdk}/tools/hst_check.exe --module ${engine}/${module} ${engine}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
message("${output}")
foreach(expected "ok        timer: the engine folder's F9388FDD-EEEA-459F-9246-E7AC017E0062.dll exports all "
        "ok        trial: GetType: the channel type \"HalfSpeedTimer\", GUID 026F43AA-5EF7-47F0-8F2C-43D6E31971C8, the module's file name"
        "ok        trial: InitDLL: a channel of that type, deleted through its virtual destructor"
        "verdict: compatible")
  string(FIND "${output}" "${expected}" at)
  if(NOT status EQUAL 0 OR at EQUAL -1)
    fail("the engine check on the example lacks '${expected}' (exit ${status})\n${errors}")
  endif()
endforeach()
# The archive's README.txt: its tool checks its module against the demo folder's stand-in, run from
# the archive's top folder as the README says.
execute_process(COMMAND ${EMULATOR} tools/hst_check.exe demo WORKING_DIRECTORY ${sdk}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
file(READ ${sdk}/README.txt readme)
string(REPLACE "\r" "" readme "${readme}")
if(NOT readme MATCHES "run tools.hst_check.exe demo" OR NOT status EQUAL 0 OR NOT output MATCHES "verdict: compatible")
  fail("the archive's tool on its demo folder, as README.txt says, is not compatible (exit ${status})\n${output}${errors}")
endif()

# The example against a copy of itself: the time it reads through the HighSpeedTimer module it
# builds on is scripted too, so the two behave the same.
set(copy ${work}/copy)
file(MAKE_DIRECTORY ${copy})
file(COPY ${engine}/${module} DESTINATION ${copy})
execute_process(COMMAND ${EMULATOR} ${sdk}/tools/hst_check.exe --module ${engine}/${module} --against ${copy}/${module}
                        --seed 7 --sessions 20 ${engine}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 300 RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "same behaviour on 20 sessions" OR NOT output MATCHES "verdict: same behaviour")
  fail("the example against a copy of itself is not the same behaviour (exit ${status})\n${errors}")
endif()
set(alone ${work}/engine-alone)
file(MAKE_DIRECTORY ${alone})
file(COPY ${engine}/${module} ${engine}/Velkor.dll DESTINATION ${alone})
execute_process(COMMAND ${EMULATOR} ${sdk}/tools/hst_check.exe --module ${alone}/${module} ${alone}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180 RESULT_VARIABLE status)
message("${output}")
string(FIND "${output}" "which is not in the engine folder (the one that holds Velkor.dll, where Windows' default search finds it; a folder of plug-ins below is not searched): copy bin\\F9388FDD-EEEA-459F-9246-E7AC017E0062.dll" at)
if(NOT status EQUAL 1 OR at EQUAL -1 OR NOT output MATCHES "verdict: not compatible")
  fail("the engine check did not name the HighSpeedTimer module the example lacks (exit ${status})\n${errors}")
endif()
file(REMOVE_RECURSE ${work})
