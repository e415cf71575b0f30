kv_add_test(tampered_dump_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/TamperedDumpTest.cpp WHOLE)
