# cmake -DBUILD_DIR=... -DGOOD=<target> -DBAD=<target> -DDIAGNOSTIC=<text> -P expect_compile_failure.cmake
# Builds GOOD, which must compile, then BAD, which must fail with DIAGNOSTIC in the compiler's output.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${GOOD}
                RESULT_VARIABLE good_result OUTPUT_VARIABLE good_output ERROR_VARIABLE good_output)
if(NOT good_result EQUAL 0)
  message(FATAL_ERROR "${GOOD} should compile:\n${good_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${BAD}
                RESULT_VARIABLE bad_result OUTPUT_VARIABLE bad_output ERROR_VARIABLE bad_output)
if(bad_result EQUAL 0)
  message(FATAL_ERROR "${BAD} compiled, but it must not")
endif()
string(FIND "${bad_output}" "${DIAGNOSTIC}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${BAD} failed without naming ${DIAGNOSTIC}:\n${bad_output}")
endif()
message(STATUS "${BAD} refused as expected")
