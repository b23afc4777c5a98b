# cmake -DSOURCE_DIR=<src folder> -P no_direct_json_parse.cmake
# Fails when a file under SOURCE_DIR outside core/ reads JSON text with nlohmann's own parse
# (Json::parse, json::parse, ordered_json::parse). Those calls have no depth limit, and a value nested
# 100,000 deep overflows the stack once it is copied or written; core::parse_json refuses it first.
set(pattern "[Jj]son::parse[ \t]*\\(|[Jj]son::parse[ \t]*$")

# The pattern must still catch the calls it is for, or the check would pass on anything.
foreach(sample "auto doc = core::Json::parse(text);" "const json doc = json::parse(text);"
               "nlohmann::ordered_json::parse (text)")
  if(NOT sample MATCHES "${pattern}")
    message(FATAL_ERROR "the pattern misses: ${sample}")
  endif()
endforeach()
if("core::Json::parse_event_t event" MATCHES "${pattern}")
  message(FATAL_ERROR "the pattern matches a name that is not a call")
endif()

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "no source folder at ${SOURCE_DIR}")
endif()
file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.cc" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp"
     "${SOURCE_DIR}/*.inc")
set(found "")
set(checked 0)
foreach(file IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
  if(relative MATCHES "^core/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${file}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "\n  src/${relative}: ${line}")
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no source files found under ${SOURCE_DIR}")
endif()
if(found)
  message(FATAL_ERROR "JSON text read without the depth limit; use core::parse_json (or parse_json_strict):${found}")
endif()
message(STATUS "${checked} files read JSON through core::parse_json only")
