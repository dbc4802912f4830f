# Writes a C++ file that holds every picture file of a folder as bytes, with the table
# builtInPictures() (ui/pictures.h) naming them by name and type (<name>.<type>). Run at
# build time, on the folder the picture baker filled:
#   cmake -DPICTURE_DIR=<folder> -DPICTURE_TYPES=<type>,<type> -DOUTPUT=<file.cpp> -P EmbedPictures.cmake
# The output depends only on the files' names and bytes, never on paths or times.
if(NOT PICTURE_DIR OR NOT PICTURE_TYPES OR NOT OUTPUT)
  message(FATAL_ERROR "EmbedPictures: PICTURE_DIR, PICTURE_TYPES and OUTPUT must be given")
endif()

string(REPLACE "," ";" _types "${PICTURE_TYPES}")
set(_pictures "")
foreach(_type IN LISTS _types)
  file(GLOB _of_type RELATIVE ${PICTURE_DIR} ${PICTURE_DIR}/*.${_type})
  list(APPEND _pictures ${_of_type})
endforeach()
list(SORT _pictures)

# 32 bytes of the file per source line, each byte as a \x escape: every byte is
# escaped, so no following character can be taken into an escape.
string(REPEAT "[0-9a-f][0-9a-f]" 32 _line_of_bytes)

set(_arrays "")
set(_entries "")
set(_index 0)
foreach(_file IN LISTS _pictures)
  string(REGEX MATCH "^([^.]*)\\.([^.]*)$" _parts "${_file}")
  set(_name "${CMAKE_MATCH_1}")
  set(_type "${CMAKE_MATCH_2}")
  if(NOT _name MATCHES "^[A-Za-z0-9_]+$" OR NOT _type MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "EmbedPictures: '${_file}' is not a plain resource name")
  endif()
  file(READ ${PICTURE_DIR}/${_file} _hex HEX)
  file(SIZE ${PICTURE_DIR}/${_file} _size)
  string(REGEX REPLACE "(${_line_of_bytes})" "\\1\n" _hex "${_hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _hex "${_hex}")
  string(REGEX REPLACE "\n$" "" _hex "${_hex}")
  string(REPLACE "\n" "\"\n    \"" _hex "${_hex}")
  string(APPEND _arrays "// ${_file}, ${_size} bytes\nconst char kPicture${_index}[] =\n    \"${_hex}\";\n\n")
  string(APPEND _entries "        {\"${_name}\", \"${_type}\", std::string_view(kPicture${_index}, ${_size})},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

set(_text "// Generated from resources/*.png at build time by tools/picture_baker and cmake/EmbedPictures.cmake.
#include \"ui/pictures.h\"

namespace {

${_arrays}}  // namespace

const PictureSet& builtInPictures() {
    static const PictureSet pictures(std::vector<Picture>{
${_entries}    });
    return pictures;
}
")
file(WRITE ${OUTPUT} "${_text}")
