kv_add_test(kvcmd_tests ${CMAKE_CURRENT_LIST_DIR}/KvcmdParseTest.cpp ${CMAKE_CURRENT_LIST_DIR}/KvcmdRunTest.cpp
  LIBS kvcmdparse support platform)
# The end-to-end cases run the real interpreter from the program directory.
add_dependencies(kvcmd_tests kvcmd)
