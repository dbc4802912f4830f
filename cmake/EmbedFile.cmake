# Writes a C++ file that holds one file's bytes, returned by a function declared in
# a header of the program. Run at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DFUNCTION=<name> -P EmbedFile.cmake
# The output depends only on the file's bytes and the names given, never on paths or times.
if(NOT INPUT OR NOT OUTPUT OR NOT HEADER OR NOT FUNCTION)
  message(FATAL_ERROR "EmbedFile: INPUT, OUTPUT, HEADER and FUNCTION must be given")
endif()

file(READ ${INPUT} _hex HEX)
file(SIZE ${INPUT} _size)
# 32 bytes per source line, each as a \x escape, so no character after one is taken into it.
string(REPEAT "[0-9a-f][0-9a-f]" 32 _line_of_bytes)
string(REGEX REPLACE "(${_line_of_bytes})" "\\1\n" _hex "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _hex "${_hex}")
string(REGEX REPLACE "\n$" "" _hex "${_hex}")
string(REPLACE "\n" "\"\n    \"" _hex "${_hex}")
get_filename_component(_name ${INPUT} NAME)
file(WRITE ${OUTPUT} "// Generated at build time by cmake/EmbedFile.cmake from ${_name}, ${_size} bytes.
#include \"${HEADER}\"

namespace {

const char kBytes[] =
    \"${_hex}\";

}  // namespace

std::string_view ${FUNCTION}() { return std::string_view(kBytes, ${_size}); }
")
