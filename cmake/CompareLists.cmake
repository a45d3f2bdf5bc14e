# hst_compare_lists(WHAT ACTUAL_VAR EXPECTED_FILE): fails when the list in ACTUAL_VAR and the lines
# of EXPECTED_FILE differ as sets of sorted entries; @HST_RUNTIME_DLL@ in the file stands for
# RUNTIME_DLL. Shared by the scripts that check a built module's symbol tables.
function(hst_compare_lists what actual_var expected_file)
  file(STRINGS ${expected_file} expected)
  if(DEFINED RUNTIME_DLL)
    list(TRANSFORM expected REPLACE "@HST_RUNTIME_DLL@" "${RUNTIME_DLL}")
  endif()
  set(actual ${${actual_var}})
  list(SORT actual)
  list(SORT expected)
  if(NOT actual STREQUAL expected)
    string(REPLACE ";" "\n  " a "${actual}")
    string(REPLACE ";" "\n  " e "${expected}")
    message(FATAL_ERROR "${what} differ\nactual:\n  ${a}\nexpected:\n  ${e}")
  endif()
  list(LENGTH actual count)
  message(STATUS "${count} ${what} as expected")
endfunction()
