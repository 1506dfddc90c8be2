# dmssql: the database access layer and its SQL client over SQLite.
add_library(dmssql STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/sql_ora.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/sql_client.cpp)
target_include_directories(dmssql PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(dmssql PUBLIC dmscommon SQLite::SQLite3)

dms_gtest(NAME common_sql_client_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/sql_client_test.cpp LIBS dmssql)
dms_gtest(NAME common_sql_ora_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/sql_ora_test.cpp LIBS dmssql)
