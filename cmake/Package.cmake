# The Debian package pellendor-launcher, made by CPack from a release build
# (`cpack --preset release`); other profiles have local hosts built in and make none.
if(NOT LAUNCHER_PROFILE STREQUAL "release")
  return()
endif()

# The release build preset builds the program alone; packaging must not build the rest
# (the local services, the benchmarks) through the install target's dependency on all.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellendor-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pellendor")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Downloads the Pellendor client and starts its installation")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The launcher is the first program a user runs to get the Pellendor client\n"
  "onto a machine. It asks the version service for the current package,\n"
  "downloads it over HTTPS, checks its digest and hands it to the system's opener.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pellendor launcher developers <launcher@pellendor.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # pellendor-launcher_1.8.6_amd64.deb
# Libraries from what the program links (dpkg-shlibdeps), plus the commands it runs: the
# opener, and libproxy's proxy command with its GSettings plugin (the desktop's proxy
# settings); its PAC runner is recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libproxy-tools, libproxy1-plugin-gsettings")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libproxy1-plugin-webkit")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Reproducible: times from the commit, modes that do not depend on the umask, one
# compression thread (xz's output depends on the thread count).
set(CPACK_LAUNCHER_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageTimes.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_THREADS 1)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageModes.cmake)

include(CPack)
