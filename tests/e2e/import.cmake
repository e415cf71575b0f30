kv_add_test(import_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/ImportTest.cpp WHOLE)
