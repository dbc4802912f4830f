# Release builds of one commit give the same bytes wherever they are built: the source
# and build folders are not recorded in the objects (the build folder's mapping, given
# last, wins for generated files inside it).
if(LAUNCHER_PROFILE STREQUAL "release")
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
endif()
