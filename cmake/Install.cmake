# What `cmake --install` puts on a machine, and so what the package holds: the program
# as pellendor-launcher, its desktop entry, and its logo where icon themes look for it.
include(GNUInstallDirs)

# The program is the launcher target under its installed name (install(TARGETS) cannot rename).
install(PROGRAMS $<TARGET_FILE:launcher> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME pellendor-launcher)
# --strip (and CPack's CPACK_STRIP_FILES) strip only install(TARGETS) files: this one by hand.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pellendor-launcher\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"could not strip pellendor-launcher\")
    endif()
  endif()")

install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/pellendor-launcher.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/pellendor-launcher.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
