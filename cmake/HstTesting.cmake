# How a test of a program is judged: by its exit status and by the lines that show it worked.
#
# hst_expect_run(NAME STATUS status [LABELS label...] [OUTPUT text...] [ERRORS text...]
#                [MATCHES regex...] [ABSENT text...] COMMAND command...)
#   passes when COMMAND exits with STATUS (a number, or "nonzero") and its standard output holds
#   every OUTPUT text, its standard error every ERRORS text, the two together match every MATCHES
#   regular expression and hold no ABSENT text. The command may use generator expressions.
#
# Labels: unit (native tests on scripted clocks and images in memory), wine (Windows programs run
# under Wine), slow (minutes, not seconds), fuzz (libFuzzer runs); the test presets select by them.
function(hst_expect_run name)
  cmake_parse_arguments(RUN "" "STATUS" "LABELS;OUTPUT;ERRORS;MATCHES;ABSENT;COMMAND" ${ARGN})
  if(NOT DEFINED RUN_STATUS OR NOT RUN_COMMAND)
    message(FATAL_ERROR "hst_expect_run(${name}): STATUS and COMMAND are needed")
  endif()
  set(content "")
  foreach(list IN ITEMS COMMAND OUTPUT ERRORS MATCHES ABSENT)
    string(APPEND content "set(${list}")
    foreach(item IN LISTS RUN_${list})
      string(APPEND content " [==[${item}]==]")
    endforeach()
    string(APPEND content ")\n")
  endforeach()
  string(APPEND content "set(STATUS [==[${RUN_STATUS}]==])\n")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/expect/${name}.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "${content}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DRUN=${script} -P ${PROJECT_SOURCE_DIR}/cmake/ExpectRun.cmake)
  if(RUN_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${RUN_LABELS}")
  endif()
endfunction()
