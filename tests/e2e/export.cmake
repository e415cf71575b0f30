kv_add_test(export_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/ExportTest.cpp WHOLE)
