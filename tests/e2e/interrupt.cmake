kv_add_test(interrupt_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/InterruptTest.cpp WHOLE)
