kv_add_test(support_tests ${CMAKE_CURRENT_LIST_DIR}/BrambleTest.cpp)
