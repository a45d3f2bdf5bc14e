# The same sources, checked out at two different paths and built in two different build
# directories, give byte-identical images and PDBs, and neither path appears in any of them.
# Usage: cmake -DSOURCE_DIR=... -DWORK=... -P
set(copies ${WORK}/first ${WORK}/second-checkout-at-a-longer-path)
set(products bin/F9388FDD-EEEA-459F-9246-E7AC017E0062.dll bin/F9388FDD-EEEA-459F-9246-E7AC017E0062.pdb
             bin/Velkor.dll bin/Velkor.pdb bin/hst_demo.exe bin/hst_demo.pdb
             tools/hst_check.exe tools/hst_check.exe.debug)
file(REMOVE_RECURSE ${WORK})
# Every top-level file and folder of the checkout but its build trees and git's own.
file(GLOB items RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(REMOVE_ITEM items build .git install)
foreach(copy IN LISTS copies)
  file(MAKE_DIRECTORY ${copy}/src)
  foreach(item IN LISTS items)
    file(COPY ${SOURCE_DIR}/${item} DESTINATION ${copy}/src)
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy}/src -B ${copy}/out -G Ninja
                    -DCMAKE_TOOLCHAIN_FILE=${copy}/src/cmake/i686-windows-msvc.cmake
                    -DCMAKE_BUILD_TYPE=Release -DHST_BUILD_TESTS=OFF -DHST_BUILD_BENCHMARKS=OFF
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring ${copy} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${copy}/out RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building ${copy} failed")
  endif()
endforeach()

list(GET copies 0 first)
list(GET copies 1 second)
foreach(product IN LISTS products)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first}/out/${product} ${second}/out/${product}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${product} differs between the two builds")
  endif()
  file(STRINGS ${first}/out/${product} leaked REGEX "${WORK}")
  if(leaked)
    message(FATAL_ERROR "${product} records a build path: ${leaked}")
  endif()
  file(SHA256 ${first}/out/${product} hash)
  file(SIZE ${first}/out/${product} size)
  message(STATUS "${product}: identical, ${size} bytes, SHA-256 ${hash}")
endforeach()
