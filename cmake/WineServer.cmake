# The Wine prefix and its server for the Windows tests (the fixtures of hst_wine_fixtures in
# HstTesting.cmake).
# Usage: cmake -DARGS=file -DACTION=prefix|start|stop -P WineServer.cmake, where the file sets
# WINE_ENVIRONMENT (NAME=value items: WINEPREFIX and the rest), WINE, WINESERVER, LOG (the start of
# the log files' names) and TIMEOUT (seconds for each step).
#   prefix  makes the prefix, or brings it up to date, with wineboot --init; the server that did
#           it, and any left by an earlier run, is ended, so the next one can start to stay;
#   start   starts the server to stay (wineserver -p) and Wine's service processes with it, their
#           output into the log rather than any test's;
#   stop    ends the server and every process of the prefix.
# Each step's output goes into LOG-ACTION.out and .err, printed when the step fails.
cmake_minimum_required(VERSION 3.25)
include(${ARGS})
foreach(item IN LISTS WINE_ENVIRONMENT)
  string(FIND "${item}" "=" at)
  string(SUBSTRING "${item}" 0 ${at} name)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${item}" ${at} -1 value)
  set(ENV{${name}} "${value}")
endforeach()

# step(WHAT OK_STATUSES COMMAND...): runs the command; fails the fixture unless its exit status is
# one of OK_STATUSES.
function(step what ok)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${LOG}-${ACTION}.out ERROR_FILE ${LOG}-${ACTION}.err
                  RESULT_VARIABLE status TIMEOUT ${TIMEOUT})
  if(NOT status IN_LIST ok)
    file(READ ${LOG}-${ACTION}.out output)
    file(READ ${LOG}-${ACTION}.err errors)
    message(FATAL_ERROR "${what} failed: ${status} (${ARGN})\n--- standard output:\n${output}--- standard error:\n${errors}")
  endif()
  message(STATUS "${what}: exit ${status}")
endfunction()

if(ACTION STREQUAL "prefix")
  # 1: no server was running.
  step("ending a server left running" "0;1" ${WINESERVER} -k)
  step("wineboot --init" "0" ${WINE} wineboot --init)
  step("ending the server of wineboot --init" "0;1" ${WINESERVER} -k)
  step("waiting for it to end" "0" ${WINESERVER} -w)
elseif(ACTION STREQUAL "start")
  step("wineserver -p" "0" ${WINESERVER} -p)
  step("starting Wine's services" "0" ${WINE} wineboot)
elseif(ACTION STREQUAL "stop")
  step("wineserver -k" "0;1" ${WINESERVER} -k)
  step("waiting for it to end" "0" ${WINESERVER} -w)
else()
  message(FATAL_ERROR "ACTION must be prefix, start or stop, not '${ACTION}'")
endif()
