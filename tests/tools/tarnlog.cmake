kv_add_test(tarnlog_tests ${CMAKE_CURRENT_LIST_DIR}/TarnLogTest.cpp)
