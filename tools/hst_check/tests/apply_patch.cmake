# cmake -DSOURCE_DIR=dir -DDIRS=folder|folder -DCOPY=dir -DPATCH=file -DSHOWN=name
#       -DPATCH_PROGRAM=patch -P apply_patch.cmake
# A fresh copy of the *.cpp and *.h of SOURCE_DIR's folders DIRS in COPY, with PATCH applied to it.
# Every hunk must find its context unchanged (moved is fine, fuzz is not): otherwise the copy is
# removed and the build fails, naming the patch and showing what patch said.
string(REPLACE "|" ";" DIRS "${DIRS}")
file(REMOVE_RECURSE ${COPY})
foreach(dir IN LISTS DIRS)
  file(GLOB files ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
  file(COPY ${files} DESTINATION ${COPY}/${dir})
endforeach()
execute_process(
  COMMAND ${PATCH_PROGRAM} --batch --forward --fuzz=0 --no-backup-if-mismatch --reject-file=- -p1
          --directory=${COPY} --input=${PATCH}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${COPY})
  list(JOIN DIRS "/, " folders)
  # Indented, CMake shows patch's lines as they are.
  string(STRIP "${said}" said)
  string(REPLACE "\n" "\n    " said "    ${said}")
  message(FATAL_ERROR "${SHOWN} no longer applies to ${folders}/: make it again from today's sources, "
          "its first line kept. patch said:\n${said}")
endif()
# The copies keep the originals' times, older than the patch: a build tool would copy again at
# every build.
file(GLOB_RECURSE copied ${COPY}/*)
file(TOUCH_NOCREATE ${copied})
