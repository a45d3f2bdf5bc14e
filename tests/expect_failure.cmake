# Runs COMMAND (arguments separated by |) and passes when it exits non-zero and its output
# contains MESSAGE. Usage: cmake -DCOMMAND=... -DMESSAGE=... -P expect_failure.cmake
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "expected a failure, got exit 0:\n${output}${errors}")
endif()
string(FIND "${output}${errors}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "exit ${status}, but the output does not say \"${MESSAGE}\":\n${output}${errors}")
endif()
message(STATUS "exit ${status}: ${output}")
