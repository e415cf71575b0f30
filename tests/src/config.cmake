# Installation records, discovery and the configuration files.
kv_add_test(config_tests
  ${CMAKE_CURRENT_LIST_DIR}/ConfigRecordsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigFileManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigInfoCollectorTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigTestInstall.cpp
  LIBS kv_config)
# The drivers against a broken installation, run from a copy of the program directory.
kv_add_test(config_driver_tests
  ${CMAKE_CURRENT_LIST_DIR}/ConfigDriverTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigTestInstall.cpp
  LIBS secretstore)
add_dependencies(config_driver_tests AdminUtility)
