kv_add_test(sysinfo_platform_tests ${CMAKE_CURRENT_LIST_DIR}/SysInfoParseTest.cpp LIBS platform)
