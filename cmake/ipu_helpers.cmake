# ipu_test(NAME SOURCES a_test.cc ... LIBS lib ...)
# One test executable per directory; in the host tree each GoogleTest case
# becomes its own CTest test, in the arm32 tree the executable runs once under
# qemu-arm.
function(ipu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                        ${CMAKE_BINARY_DIR}/tests)
  if(IPU_ARM32)
    add_test(NAME ${name} COMMAND ${name})
  else()
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "IPU_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()
