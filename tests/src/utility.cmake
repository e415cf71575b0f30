kv_add_test(utility_tests
  ${CMAKE_CURRENT_LIST_DIR}/UtilityEntryNameTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtilityArchiveTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtilityCryptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtilityServiceTest.cpp
  LIBS kv_utility PkgConfig::MINIZIP OpenSSL::Crypto)
# The log is read back in the tests: the logging library is loaded from the test program's
# folder, and the watchdog runs through the real command interpreter.
foreach(dep TarnLogUtl kvcmd)
  if(TARGET ${dep})
    add_dependencies(utility_tests ${dep})
  endif()
endforeach()
if(TARGET TarnLogUtl)
  add_custom_command(TARGET utility_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:TarnLogUtl> $<TARGET_FILE_DIR:utility_tests>)
endif()
