# hst_patched_copy(NAME DIRS folder... PATCH file ROOT_VAR variable): the *.cpp and *.h of the
# project's source folders DIRS (timer plugin, velkor_standin), copied at build time into
# <this binary dir>/sources/NAME with the patch applied; ROOT_VAR names that copy's root, whose
# files are the outputs of the step, so a target compiles them like any generated source.
# The patch is a unified diff with paths a/<folder>/<file>, b/<folder>/<file>, a comment line
# before it. A patch that no longer applies to today's sources fails the build and names itself.
find_program(HST_PATCH NAMES patch REQUIRED)

function(hst_patched_copy name)
  cmake_parse_arguments(COPY "" "PATCH;ROOT_VAR" "DIRS" ${ARGN})
  set(root ${CMAKE_CURRENT_BINARY_DIR}/sources/${name})
  set(originals "")
  set(copies "")
  foreach(dir IN LISTS COPY_DIRS)
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    foreach(file IN LISTS files)
      list(APPEND originals ${PROJECT_SOURCE_DIR}/${file})
      list(APPEND copies ${root}/${file})
    endforeach()
  endforeach()
  # One argument for the script: a CMake list would become several.
  list(JOIN COPY_DIRS "|" dirs)
  list(JOIN COPY_DIRS "/, " folders)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/apply_patch.cmake)
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${COPY_PATCH})
  add_custom_command(OUTPUT ${copies}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DDIRS=${dirs} -DCOPY=${root}
            -DPATCH=${COPY_PATCH} -DSHOWN=${shown} -DPATCH_PROGRAM=${HST_PATCH} -P ${script}
    DEPENDS ${originals} ${COPY_PATCH} ${script}
    COMMENT "Applying ${shown} to a copy of ${folders}/" VERBATIM)
  set(${COPY_ROOT_VAR} ${root} PARENT_SCOPE)
endfunction()
