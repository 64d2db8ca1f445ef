# Fails when an object file that the shipped updater is built from calls for an environment
# variable: a player's environment must not change how the updater installs (one that turned
# the flush off would leave installs that a power cut can undo). Only the objects built from
# this project are read, not the system's libraries, which may read the environment for their
# own ends. `environ` is left out: the game is started with the updater's environment, which
# passes it on without reading it.
#
#   cmake -DNM=<nm> -DOBJECT_LIST=<file with one object path a line> -P reads_no_environment.cmake
if(NOT NM OR NOT OBJECT_LIST)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECT_LIST=<file> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
file(STRINGS "${OBJECT_LIST}" objects)
if(NOT objects)
  message(FATAL_ERROR "${OBJECT_LIST} names no object files")
endif()
# getenv, secure_getenv, _wgetenv (and their __imp_ entries), _dupenv_s, _wdupenv_s,
# GetEnvironmentVariableA/W, GetEnvironmentStrings(W).
set(environment_reads "getenv|dupenv_s|GetEnvironment")
# One run over all of them; --print-file-name starts each line with the object's path.
execute_process(COMMAND "${NM}" --undefined-only --print-file-name ${objects}
  OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_error RESULT_VARIABLE nm_status)
if(NOT nm_status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read the objects: ${nm_error}")
endif()
string(REGEX MATCHALL "[^\n]*(${environment_reads})[^\n]*" found "${symbols}")
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "The shipped updater reads the environment:\n  ${found}")
endif()
list(LENGTH objects count)
message(STATUS "${count} objects of the shipped updater read no environment variable")
