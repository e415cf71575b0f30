# The collect operation against a real PostgreSQL cluster (one for the whole program) and
# cameras served on loopback.
kv_add_test(collect_tests ${CMAKE_CURRENT_LIST_DIR}/InfoCollectTest.cpp WHOLE LIBS kv_collect kvcamerastub)
# The device-server library is loaded from the running program's folder, as the program
# loads it from its own.
foreach(dep ServerManager)
  add_dependencies(collect_tests ${dep})
  add_custom_command(TARGET collect_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dep}> $<TARGET_FILE_DIR:collect_tests>)
endforeach()
# The bounded pool that asks the cameras at once, built into its test directly.
kv_add_test(orderedpool_tests ${CMAKE_CURRENT_LIST_DIR}/OrderedPoolTest.cpp ${CMAKE_SOURCE_DIR}/src/OrderedPool.cpp
  LIBS Threads::Threads)
