kv_add_test(kvsecret_tests ${CMAKE_CURRENT_LIST_DIR}/KvSecretTest.cpp LIBS secretstore)
add_dependencies(kvsecret_tests kvsecret)
