# Database managers: the table list and the SQL Server manager with stand-in tools, and the
# PostgreSQL manager against a real server (one cluster for the whole program).
kv_add_test(dbmanager_tests
  ${CMAKE_CURRENT_LIST_DIR}/DBManagerInterfaceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SQLServerManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PgDataScriptTest.cpp
  LIBS kv_dbmanager)
kv_add_test(pgmanager_tests ${CMAKE_CURRENT_LIST_DIR}/PostgreSQLManagerTest.cpp WHOLE LIBS kv_dbmanager)
# The managers run their batch files through the real interpreter, and the tests read the
# program's log through the real logging library, which must lie beside the test program.
foreach(t dbmanager_tests pgmanager_tests)
  foreach(dep kvcmd TarnLogUtl)
    if(TARGET ${dep})
      add_dependencies(${t} ${dep})
    endif()
  endforeach()
  add_custom_command(TARGET ${t} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${KV_BIN_DIR}/libTarnLogUtl.so
            ${CMAKE_BINARY_DIR}/tests/bin/libTarnLogUtl.so)
endforeach()
