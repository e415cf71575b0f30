# The host report, built from its own unit so that the rest of the collect area cannot hold it up.
kv_add_test(systeminfo_tests ${CMAKE_CURRENT_LIST_DIR}/SystemInfoCollectorTest.cpp
  ${CMAKE_SOURCE_DIR}/src/SystemInfoCollector.cpp LIBS support platform)
