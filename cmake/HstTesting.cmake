# How a test of a program is judged: by its exit status and by the lines that show it worked.
#
# hst_expect_run(NAME STATUS status [LABELS label...] [TIMEOUT seconds] [OUTPUT text...]
#                [ERRORS text...] [MATCHES regex...] [ABSENT text...] COMMAND command...)
#   passes when COMMAND exits with STATUS (a number, or "nonzero") and its standard output holds
#   every OUTPUT text, its standard error every ERRORS text, the two together match every MATCHES
#   regular expression and hold no ABSENT text. The command may use generator expressions.
#   TIMEOUT (default HST_TEST_TIMEOUT) is how long the command may run; then ExpectRun.cmake ends
#   it and the test fails with what it had written. ctest's own limit is HST_TEST_TIMEOUT_MARGIN
#   more, so that ExpectRun.cmake, not ctest, stops a command that hangs and shows its output.
#
# Labels: unit (native tests on scripted clocks and images in memory), wine (Windows programs run
# under Wine), slow (minutes, not seconds), fuzz (libFuzzer runs); the test presets select by them.
#
# The limits are sized for a loaded machine: a test that takes 2 or 3 s alone has been seen to
# take more than 20 s on two busy cores; the limit is for a program that hangs, not for one that
# is slow.
set(HST_TEST_TIMEOUT 180 CACHE STRING "Seconds a test's command may run unless the test sets its own limit")
set(HST_TEST_TIMEOUT_MARGIN 30)
function(hst_expect_run name)
  cmake_parse_arguments(RUN "" "STATUS;TIMEOUT" "LABELS;OUTPUT;ERRORS;MATCHES;ABSENT;COMMAND" ${ARGN})
  if(NOT DEFINED RUN_STATUS OR NOT RUN_COMMAND)
    message(FATAL_ERROR "hst_expect_run(${name}): STATUS and COMMAND are needed")
  endif()
  if(NOT RUN_TIMEOUT)
    set(RUN_TIMEOUT ${HST_TEST_TIMEOUT})
  endif()
  set(content "")
  foreach(list IN ITEMS COMMAND OUTPUT ERRORS MATCHES ABSENT)
    string(APPEND content "set(${list}")
    foreach(item IN LISTS RUN_${list})
      string(APPEND content " [==[${item}]==]")
    endforeach()
    string(APPEND content ")\n")
  endforeach()
  string(APPEND content "set(STATUS [==[${RUN_STATUS}]==])\nset(TIMEOUT ${RUN_TIMEOUT})\n")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/expect/${name}.cmake)
  file(GENERATE OUTPUT ${script} CONTENT "${content}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DRUN=${script} -P ${PROJECT_SOURCE_DIR}/cmake/ExpectRun.cmake)
  math(EXPR ctest_limit "${RUN_TIMEOUT} + ${HST_TEST_TIMEOUT_MARGIN}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ctest_limit})
  if(RUN_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${RUN_LABELS}")
  endif()
endfunction()

# Windows programs under Wine (the win32 build's CMAKE_CROSSCOMPILING_EMULATOR) run in the prefix
# build/win32/wineprefix with one Wine server, kept for the whole run by two fixtures:
#   hst_wine_prefix     (sets up wine_prefix) makes or updates the prefix, and waits for the
#                       server that did it to end;
#   hst_wine_server     (sets up wine_server) starts the prefix's server to stay (wineserver -p)
#                       and, with it, Wine's service processes (services.exe, winedevice.exe,
#                       plugplay.exe, svchost.exe, rpcss.exe); its output goes to a log file;
#   hst_wine_server_stop (cleans up wine_server) ends the server and its processes.
# A service process holds the output of whatever started it: started by a test, it would keep
# that test's output open long after the test's program exited (and a pipe from ending). Started
# here, no test starts one. ExpectRun.cmake also writes each command's output into files, so that
# a process that outlives the command cannot hold the test.
function(hst_wine_fixtures)
  get_property(defined GLOBAL PROPERTY HST_WINE_FIXTURES)
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY HST_WINE_FIXTURES ON)
  find_program(HST_WINESERVER NAMES wineserver)
  if(NOT HST_WINESERVER)
    message(FATAL_ERROR "Wine is found (${HST_WINE}), its wineserver is not: the Windows tests need both")
  endif()
  # The environment is a list: written into a file that the script reads.
  set(args ${CMAKE_BINARY_DIR}/wine_server.args.cmake)
  file(WRITE ${args} "set(WINE_ENVIRONMENT [==[${HST_WINE_ENVIRONMENT}]==])\nset(WINE [==[${HST_WINE}]==])\n"
       "set(WINESERVER [==[${HST_WINESERVER}]==])\nset(LOG [==[${CMAKE_BINARY_DIR}/wine_server]==])\n"
       "set(TIMEOUT ${HST_TEST_TIMEOUT})\n")
  set(wine_server ${CMAKE_COMMAND} -DARGS=${args})
  add_test(NAME hst_wine_prefix COMMAND ${wine_server} -DACTION=prefix -P ${PROJECT_SOURCE_DIR}/cmake/WineServer.cmake)
  add_test(NAME hst_wine_server COMMAND ${wine_server} -DACTION=start -P ${PROJECT_SOURCE_DIR}/cmake/WineServer.cmake)
  add_test(NAME hst_wine_server_stop COMMAND ${wine_server} -DACTION=stop -P ${PROJECT_SOURCE_DIR}/cmake/WineServer.cmake)
  math(EXPR limit "3 * ${HST_TEST_TIMEOUT} + ${HST_TEST_TIMEOUT_MARGIN}")
  set_tests_properties(hst_wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT ${limit})
  set_tests_properties(hst_wine_server PROPERTIES FIXTURES_REQUIRED wine_prefix FIXTURES_SETUP wine_server
                       LABELS wine TIMEOUT ${limit})
  set_tests_properties(hst_wine_server_stop PROPERTIES FIXTURES_CLEANUP "wine_prefix;wine_server" LABELS wine
                       TIMEOUT ${limit})
endfunction()

# hst_wine_test(NAME [hst_expect_run arguments]): a Windows program's run under Wine (its COMMAND
# starts with CMAKE_CROSSCOMPILING_EMULATOR), judged by hst_expect_run, labelled wine, in the
# prefix with its server running.
function(hst_wine_test name)
  hst_wine_fixtures()
  hst_expect_run(${name} LABELS wine ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_server)
endfunction()

# hst_wine_requires(TEST...): tests that start Windows programs some other way (a script of their
# own) need the same prefix and server.
function(hst_wine_requires)
  hst_wine_fixtures()
  foreach(test IN LISTS ARGN)
    get_test_property(${test} FIXTURES_REQUIRED needed)
    if(NOT needed)
      set(needed "")
    endif()
    list(APPEND needed wine_server)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${needed}")
  endforeach()
endfunction()
