# Runs a test's command and judges it as hst_expect_run (HstTesting.cmake) describes.
# Usage: cmake -DRUN=file.cmake -P ExpectRun.cmake, where the file sets COMMAND, STATUS, TIMEOUT,
# OUTPUT, ERRORS, MATCHES and ABSENT.
#
# The command writes into files beside RUN, not into pipes: a pipe is read until every process
# holding it has closed it, and a process the command started that lives on (under Wine, a
# service process started by the program's run) would hold the test until it ends. A file is
# read once the command itself has exited. After TIMEOUT seconds the command is ended and the
# test fails with what it had written by then.
include(${RUN})
set(output_file ${RUN}.stdout)
set(errors_file ${RUN}.stderr)
file(REMOVE ${output_file} ${errors_file})
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${output_file} ERROR_FILE ${errors_file} RESULT_VARIABLE status
                TIMEOUT ${TIMEOUT})
set(output "")
set(errors "")
if(EXISTS ${output_file})
  file(READ ${output_file} output)
endif()
if(EXISTS ${errors_file})
  file(READ ${errors_file} errors)
endif()
set(shown "exit ${status}\n--- standard output:\n${output}--- standard error:\n${errors}")
if(status MATCHES "timeout")
  message(FATAL_ERROR "the command did not exit within ${TIMEOUT} s (the test's TIMEOUT) and was ended: "
          "what it had written by then follows\ncommand: ${COMMAND}\n${shown}")
endif()
if(STATUS STREQUAL "nonzero")
  if(status STREQUAL "0")
    message(FATAL_ERROR "expected a failure, got exit 0:\n${shown}")
  endif()
elseif(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "expected exit ${STATUS}, got ${status}:\n${shown}")
endif()
foreach(text IN LISTS OUTPUT)
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the standard output does not say \"${text}\":\n${shown}")
  endif()
endforeach()
foreach(text IN LISTS ERRORS)
  string(FIND "${errors}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the standard error does not say \"${text}\":\n${shown}")
  endif()
endforeach()
foreach(pattern IN LISTS MATCHES)
  if(NOT "${output}${errors}" MATCHES "${pattern}")
    message(FATAL_ERROR "the output does not match \"${pattern}\":\n${shown}")
  endif()
endforeach()
foreach(text IN LISTS ABSENT)
  string(FIND "${output}${errors}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the output says \"${text}\", which it must not:\n${shown}")
  endif()
endforeach()
message(STATUS "${shown}")
