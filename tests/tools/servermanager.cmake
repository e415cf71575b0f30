kv_add_test(servermanager_tests ${CMAKE_CURRENT_LIST_DIR}/ServerManagerTest.cpp LIBS ServerManager kvcamerastub
  Threads::Threads)
