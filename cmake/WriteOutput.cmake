# Runs COMMAND (a list) and writes its standard output to the file OUTPUT, whole or not at all.
#   cmake "-DCOMMAND=program;arg..." -DOUTPUT=file -P WriteOutput.cmake
execute_process(
  COMMAND ${COMMAND}
  OUTPUT_FILE "${OUTPUT}.new"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "${COMMAND} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
