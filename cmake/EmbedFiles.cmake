# Script mode: writes a C++ source that holds every file under ROOT as a byte string, so the web
# interface ships inside the executable.
#   cmake -DROOT=<dir> -DOUT=<file.cpp> -DVERSION=<x.y.z> -P EmbedFiles.cmake
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*")
list(FILTER files EXCLUDE REGEX "(^|/)CMakeLists\\.txt$")
list(SORT files)

set(body "// Generated from web/ by cmake/EmbedFiles.cmake; do not edit.\n")
string(APPEND body "#include \"platform/embedded_files.h\"\n\nnamespace platform {\nnamespace {\n\n")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "constexpr char kFile${index}[] = \"${escaped}\";\n")
  string(APPEND entries "    {\"${rel}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
# The version the build carries, for the pages to show.
string(APPEND body "constexpr char kVersionJs[] = \"export const version = \\\"${VERSION}\\\";\\n\";\n")
string(APPEND entries "    {\"version.js\", std::string_view(kVersionJs, sizeof kVersionJs - 1)},\n")

string(APPEND body "\nconstexpr EmbeddedFile kFiles[] = {\n${entries}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const EmbeddedFile> web_files() { return kFiles; }\n\n}  // namespace platform\n")

# Only touch the output when it changed, so an unchanged web/ rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
