kv_add_test(tarnlog_tests ${CMAKE_CURRENT_LIST_DIR}/TarnLogTest.cpp)
# The program's runs use the built program directory; the library cases load the library
# from the test program's folder, as the program loads it from its own.
add_dependencies(tarnlog_tests AdminUtility TarnLogUtl)
add_custom_command(TARGET tarnlog_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:TarnLogUtl> $<TARGET_FILE_DIR:tarnlog_tests>)
