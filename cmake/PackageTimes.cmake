# Read by cpack before it makes the package: unless SOURCE_DATE_EPOCH is set already,
# every time in the package is the time of the commit being packaged, so packages of
# one commit are equal byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_LAUNCHER_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND _epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  else()
    message(WARNING "${CPACK_LAUNCHER_SOURCE_DIR} is not a git checkout: the package's times are the current time")
  endif()
endif()
