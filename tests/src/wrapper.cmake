# The wrapper is built into its test directly, so other collect units in progress cannot
# hold it up.
kv_add_test(wrapper_tests ${CMAKE_CURRENT_LIST_DIR}/ServerManagerWrapperTest.cpp
  ${CMAKE_SOURCE_DIR}/src/ServerManagerWrapper.cpp LIBS support platform kvcamerastub Threads::Threads)
# The wrapper loads the device-server library from the running program's directory, as the
# program does.
add_dependencies(wrapper_tests ServerManager)
add_custom_command(TARGET wrapper_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ServerManager> $<TARGET_FILE_DIR:wrapper_tests>)
