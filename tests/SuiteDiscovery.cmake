# Run by CTest before the tests (from the include file each test binary registers): lists the
# binary's GoogleTest suites and writes one CTest test per suite, run as a filter of that one
# binary. A process per suite rather than per case: starting a sanitized test process costs most
# of a second, which over some 1,500 cases was most of the test run's time on a small machine.
#
# Inputs: OSTREL_SUITES_EXECUTABLE, OSTREL_SUITES_WORKING_DIR, OSTREL_SUITES_CTEST_FILE,
# OSTREL_SUITES_ENVIRONMENT (a list), OSTREL_SUITES_TIMEOUT.
execute_process(
  COMMAND "${OSTREL_SUITES_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${OSTREL_SUITES_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${OSTREL_SUITES_EXECUTABLE} failed (${listing_result}):\n"
                      "${listing}\n${listing_errors}")
endif()

# Suite lines start in the first column and end in a dot, optionally followed by a comment
# ("Cases/Suite.  # TypeParam = …"); case lines are indented. No name holds a semicolon, so
# removing them keeps the split into lines intact.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ #][^ #]*)\\.")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  if(suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  string(APPEND script
    "add_test([==[${suite}]==] [==[${OSTREL_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${OSTREL_SUITES_WORKING_DIR}]==]"
    " ENVIRONMENT [==[${OSTREL_SUITES_ENVIRONMENT}]==] TIMEOUT ${OSTREL_SUITES_TIMEOUT})\n")
endforeach()
file(WRITE "${OSTREL_SUITES_CTEST_FILE}" "${script}")
