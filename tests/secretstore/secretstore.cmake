kv_add_test(secretstore_tests ${CMAKE_CURRENT_LIST_DIR}/SecretStoreTest.cpp LIBS secretstore)
