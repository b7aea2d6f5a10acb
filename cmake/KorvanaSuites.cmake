# Run after a test program is linked (cmake -P): lists its tests and writes
# the ctest file that registers one ctest test per test suite, named
# <program>.<suite> and running the program with --gtest_filter=<suite>.*.
# Inputs: EXE (the program), OUT (the file to write), WORKDIR, MODE (PLAIN,
# SERIAL or HEAVY), TIMEOUT.
execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${_rc}):\n${_out}\n${_err}")
endif()
get_filename_component(_prog "${EXE}" NAME)
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites)
foreach(_line IN LISTS _lines)
  # A suite's line starts in the first column and ends its name with "."
  # (a typed or parameterised suite adds a comment after it); its tests'
  # lines are indented.
  if(_line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    if(NOT _suite MATCHES "^DISABLED_" AND NOT _suite MATCHES "/DISABLED_")
      list(APPEND _suites "${_suite}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _suites)
set(_props "TIMEOUT;${TIMEOUT};ENVIRONMENT;KORVANA_TEST=1;WORKING_DIRECTORY;${WORKDIR}")
if(MODE STREQUAL "SERIAL")
  list(APPEND _props RUN_SERIAL TRUE)
elseif(MODE STREQUAL "HEAVY")
  # Started first: the longest runs, which would otherwise start last (ctest
  # goes by number without times of an earlier run) and leave the end of a
  # run of the suites to them alone.
  list(APPEND _props PROCESSORS 2 COST 1000)
endif()
set(_text "# Written when ${_prog} was linked.\n")
foreach(_suite IN LISTS _suites)
  set(_name "${_prog}.${_suite}")
  string(APPEND _text "add_test([=[${_name}]=] [=[${EXE}]=] [=[--gtest_filter=${_suite}.*]=])\n")
  set(_p "")
  foreach(_v IN LISTS _props)
    string(APPEND _p " [=[${_v}]=]")
  endforeach()
  string(APPEND _text "set_tests_properties([=[${_name}]=] PROPERTIES${_p})\n")
endforeach()
file(WRITE "${OUT}.new" "${_text}")
# Rewritten only when the list changed, so that ctest's test list stays put.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
