# Read by ctest: the tests of one GoogleTest program, from the cases GTestList.cmake listed after
# its link. Starting a program is most of a short case's time under an emulator such as Wine, so
# the cases of a suite run as one test, one process: "<program>:<Suite>.*", run with
# --gtest_filter=<Suite>.*, whose output names each failing case. The program's name keeps apart
# suites of the same name in two programs. A suite of one case keeps that case's own name.
# Suites whose name ends in "Slow" keep a test per case, labelled "slow" too (`ctest -LE slow`
# leaves them out): they are long, and alone they spread over ctest's parallel jobs. Disabled
# cases stay disabled tests, as gtest_discover_tests lists them.
#
#   gtest_batches_add(NAME program PROGRAM file LIST_FILE file WORKING_DIRECTORY dir
#                     TIMEOUT seconds [EMULATOR command...] [ENVIRONMENT VAR=value...])
#
# TIMEOUT is a case's; a suite's test has it once, and 5 s more for each of its cases.

# One case alone, as gtest_discover_tests adds it.
function(gtest_batches_add_case case)
  string(REGEX REPLACE "(^|[./])DISABLED_" "\\1" name "${case}")
  add_test("${name}" ${arg_EMULATOR} "${arg_PROGRAM}" "--gtest_filter=${case}"
           --gtest_also_run_disabled_tests)
  set(added ${added} "${name}" PARENT_SCOPE)
  set(labels "${arg_NAME}")
  if(case MATCHES "^([^./]*/)?[^./]*Slow[.]")
    list(APPEND labels slow)
  endif()
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    TIMEOUT ${arg_TIMEOUT}
    LABELS "${labels}")
  if(arg_ENVIRONMENT)
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  if(NOT name STREQUAL case)
    set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
  endif()
endfunction()

# The enabled cases of SUITE, of which there are COUNT, FIRST being one of them.
function(gtest_batches_add_suite suite count first)
  if(count EQUAL 1)
    gtest_batches_add_case("${first}")
    set(added "${added}" PARENT_SCOPE)
    return()
  endif()
  set(name "${arg_NAME}:${suite}.*")
  # Without a skip pattern: one skipped case does not make the others' run a skipped test.
  add_test("${name}" ${arg_EMULATOR} "${arg_PROGRAM}" "--gtest_filter=${suite}.*")
  set(added ${added} "${name}" PARENT_SCOPE)
  math(EXPR timeout "${arg_TIMEOUT} + 5 * ${count}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}"
    TIMEOUT ${timeout}
    LABELS "${arg_NAME}")
  if(arg_ENVIRONMENT)
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()

function(gtest_batches_add)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;PROGRAM;LIST_FILE;WORKING_DIRECTORY;TIMEOUT"
                        "EMULATOR;ENVIRONMENT")
  if(NOT EXISTS "${arg_LIST_FILE}")
    # Not built yet: a test that fails, saying so.
    add_test("${arg_NAME}_NOT_BUILT" "${arg_NAME}_NOT_BUILT")
    return()
  endif()
  file(STRINGS "${arg_LIST_FILE}" cases)
  set(added "")
  # gtest lists a suite's cases together.
  set(suite "")
  set(count 0)
  set(first "")
  foreach(case IN LISTS cases)
    string(REGEX MATCH "^[^.]+" case_suite "${case}")
    string(REGEX MATCH "[^.]+$" case_test "${case}")
    if(case_suite MATCHES "(^|/)DISABLED_" OR case_test MATCHES "^DISABLED_")
      gtest_batches_add_case("${case}")
    elseif(case MATCHES "^([^./]*/)?[^./]*Slow[.]")
      gtest_batches_add_case("${case}")
    else()
      if(NOT case_suite STREQUAL suite)
        if(count GREATER 0)
          gtest_batches_add_suite("${suite}" ${count} "${first}")
        endif()
        set(suite "${case_suite}")
        set(count 0)
        set(first "${case}")
      endif()
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    gtest_batches_add_suite("${suite}" ${count} "${first}")
  endif()
  # The names of the tests added, as gtest_discover_tests leaves them in <program>_TESTS.
  set(${arg_NAME}_TESTS "${added}" PARENT_SCOPE)
endfunction()
