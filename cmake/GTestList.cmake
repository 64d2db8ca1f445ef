# Writes the cases of a GoogleTest program, one "Suite.Test" a line, to OUTPUT, from which
# GTestBatches.cmake makes ctest's tests. Run after each link of the program (tests/CMakeLists.txt).
#   cmake -DPROGRAM=file -DOUTPUT=file -DWORKING_DIRECTORY=dir -DTIMEOUT=seconds
#         [-DEMULATOR=program] -P GTestList.cmake
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${output}${errors}")
endif()

# A row's printed parameter follows a '#' and may hold any character, a list separator too; the
# names themselves are identifiers joined by '/' and '.'.
string(REGEX REPLACE "[ \t]*#[^\n]*" "" output "${output}")
string(REGEX REPLACE "[][;\r]" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")

set(suite "")
set(cases "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)$")
    if(suite)
      string(APPEND cases "${suite}.${CMAKE_MATCH_1}\n")
    endif()
  elseif(line MATCHES "^([^ ]+)[.]$")
    set(suite "${CMAKE_MATCH_1}")
  else()
    # gtest_main's first line, "Running main() from ...".
    set(suite "")
  endif()
endforeach()
if(cases STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} lists no test:\n${output}")
endif()

# ctest reads the list whenever it runs: never half of one.
file(WRITE "${OUTPUT}.new" "${cases}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
