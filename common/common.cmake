# dmscommon: trace and error log, ini reader, time stamps, string helpers, quoting, tables.
add_library(dmscommon STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ini.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/date.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/util.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/dmsutils.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/table.cpp)
target_include_directories(dmscommon PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

dms_gtest(NAME common_log_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/log_test.cpp LIBS dmscommon)
dms_gtest(NAME common_ini_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/ini_test.cpp LIBS dmscommon)
dms_gtest(NAME common_date_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/date_test.cpp LIBS dmscommon)
dms_gtest(NAME common_util_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/util_test.cpp LIBS dmscommon)
dms_gtest(NAME common_dmsutils_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/dmsutils_test.cpp LIBS dmscommon)
dms_gtest(NAME common_table_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/table_test.cpp LIBS dmscommon)
