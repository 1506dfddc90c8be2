# dmscli: the message layer and the client error texts. The client library adds its own
# sources to this target; common/src is exported for its headers.
add_library(dmscli STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/dms_net.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/error.cpp)
target_include_directories(dmscli PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(dmscli PUBLIC dmscommon)

dms_gtest(NAME common_net_msg_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/net_test.cpp
  LIBS dmscli)
dms_gtest(NAME common_net_tcp_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/net_tcp_test.cpp
  LIBS dmscli)
dms_gtest(NAME common_net_error_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test/error_test.cpp
  LIBS dmscli)
