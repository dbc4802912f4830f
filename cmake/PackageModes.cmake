# Run by cpack after it has made the package: CPack writes the .deb's three members
# (debian-binary, control.tar.*, data.tar.*) with the modes its umask gave their files,
# so they are set to 0644 here, as dpkg-deb writes them. Only the ar headers' mode
# fields change; what dpkg unpacks is the same.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${_deb}" _size)
  file(READ "${_deb}" _magic LIMIT 8)
  if(NOT _magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${_deb} is not an ar archive")
  endif()
  set(_mode_file "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode")
  file(WRITE "${_mode_file}" "100644  ")
  set(_offset 8)
  while(_offset LESS _size)
    # 60-byte header: name 16, time 12, uid 6, gid 6, mode 8, size 10, "`\n".
    file(READ "${_deb}" _header OFFSET ${_offset} LIMIT 60)
    string(SUBSTRING "${_header}" 48 10 _member)
    string(STRIP "${_member}" _member)
    if(NOT _member MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${_deb}: no ar header at byte ${_offset}")
    endif()
    math(EXPR _at "${_offset} + 40")
    execute_process(COMMAND dd "of=${_deb}" bs=1 "seek=${_at}" conv=notrunc status=none
      INPUT_FILE "${_mode_file}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${_deb}: could not set the mode of the member at byte ${_offset}")
    endif()
    math(EXPR _offset "${_offset} + 60 + ${_member} + (${_member} % 2)")
  endwhile()
endforeach()
