# Deterministic demo packages, made at configure time so that their digests can
# become the built-in fallback digests of the demo and test builds.
set(LAUNCHER_PACKAGE_ROOT ${CMAKE_BINARY_DIR}/packages)
set(_pkg_dir ${LAUNCHER_PACKAGE_ROOT}/release/velunari/v1.1.7)

find_program(OPENSSL_EXECUTABLE openssl REQUIRED)

# name, platform folder, size in bytes, seed
set(_demo_packages
  "mac_arm|Pellendor-v1.1.7-darwin-arm64.dmg|3145728|arm"
  "mac_intel|Pellendor-v1.1.7-darwin-x64.dmg|4194304|intel"
  "windows|Pellendor-v1.1.7-win32-x64.exe|2097152|windows")

foreach(_entry IN LISTS _demo_packages)
  string(REPLACE "|" ";" _fields "${_entry}")
  list(GET _fields 0 _platform)
  list(GET _fields 1 _file)
  list(GET _fields 2 _size)
  list(GET _fields 3 _seed)
  set(_path ${_pkg_dir}/${_platform}/${_file})
  if(NOT EXISTS ${_path})
    file(MAKE_DIRECTORY ${_pkg_dir}/${_platform})
    # AES-CTR over zeros with a fixed key: reproducible bytes that do not compress.
    string(MD5 _key "launcher-demo-${_seed}")
    execute_process(
      COMMAND sh -c "head -c ${_size} /dev/zero | '${OPENSSL_EXECUTABLE}' enc -aes-128-ctr -nosalt -K ${_key} -iv 00000000000000000000000000000000 > '${_path}.part' && mv '${_path}.part' '${_path}'"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the demo package ${_path}")
    endif()
  endif()
  file(MD5 ${_path} _md5)
  string(TOUPPER ${_platform} _upper)
  set(LAUNCHER_DEMO_MD5_${_upper} ${_md5})
endforeach()
