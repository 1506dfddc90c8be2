# Helpers shared by every folder's CMakeLists.txt.

# dms_gtest(NAME name SOURCES a.cpp ... LIBS lib ...)
# A GoogleTest executable whose tests are registered with CTest one by one, each named
# "NAME.Suite.Test" so that `ctest -R NAME` selects one program.
# Compiled with DMS_TESTBED_DIR (the source tree's testbed/), DMS_BIN_DIR (build/bin) and
# DMS_SOURCE_DIR as string macros, and with testbed/testsupport (the tests' shared dmstest.h)
# on the include path.
function(dms_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/testbed/testsupport)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    DMS_TESTBED_DIR="${PROJECT_SOURCE_DIR}/testbed"
    DMS_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    DMS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()

# dms_pytest(NAME name SCRIPT file.py [ENVIRONMENT VAR=value ...])
# A Python end-to-end test script (unittest) registered with CTest one class at a time: each
# class of the script that holds tests becomes the entry "NAME.Class", which runs that class
# alone, so that a failure names its group and `ctest -R NAME` selects the whole script. The
# classes are read from the script (testbed/pylib/testclasses.py) when CMake configures, and
# again once the script has changed. Each entry runs with TESTBED_DIR, BIN_DIR (build/bin),
# SOURCE_DIR and the ENVIRONMENT given (generator expressions allowed).
function(dms_pytest)
  cmake_parse_arguments(T "" "NAME;SCRIPT" "ENVIRONMENT" ${ARGN})
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${T_SCRIPT})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/testbed/pylib/testclasses.py ${script}
    OUTPUT_VARIABLE classes
    RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "dms_pytest: cannot list the test classes of ${script}")
  endif()
  string(STRIP "${classes}" classes)
  string(REPLACE "\n" ";" classes "${classes}")
  set(environment
    TESTBED_DIR=${PROJECT_SOURCE_DIR}/testbed
    BIN_DIR=${CMAKE_BINARY_DIR}/bin
    SOURCE_DIR=${PROJECT_SOURCE_DIR}
    ${T_ENVIRONMENT})
  foreach(class ${classes})
    add_test(NAME ${T_NAME}.${class} COMMAND ${Python3_EXECUTABLE} ${script} -v ${class})
    set_tests_properties(${T_NAME}.${class} PROPERTIES TIMEOUT 300 ENVIRONMENT "${environment}")
  endforeach()
endfunction()
