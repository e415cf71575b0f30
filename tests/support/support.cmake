kv_add_test(support_tests ${CMAKE_CURRENT_LIST_DIR}/BrambleTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LogTraceTest.cpp
  LIBS Threads::Threads)
# The log facade's cases load the logging library on purpose, from the test program's folder
# as the program loads it from its own.
add_dependencies(support_tests TarnLogUtl)
add_custom_command(TARGET support_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:TarnLogUtl> $<TARGET_FILE_DIR:support_tests>)
