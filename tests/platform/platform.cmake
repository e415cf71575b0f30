kv_add_test(platform_tests
  ${CMAKE_CURRENT_LIST_DIR}/RegFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TextFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileSystemTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceGuardTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InterruptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplaceFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResourceTest.cpp
  LIBS platform)
# Running a command line goes through the real interpreter.
if(TARGET kvcmd)
  add_dependencies(platform_tests kvcmd)
endif()
