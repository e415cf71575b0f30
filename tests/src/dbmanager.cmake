# Database managers: the table list and the SQL Server manager with stand-in tools, and the
# PostgreSQL manager against a real server (one cluster for the whole program).
kv_add_test(dbmanager_tests
  ${CMAKE_CURRENT_LIST_DIR}/DBManagerInterfaceTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SQLServerManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PgDataScriptTest.cpp
  LIBS kv_dbmanager)
kv_add_test(pgmanager_tests ${CMAKE_CURRENT_LIST_DIR}/PostgreSQLManagerTest.cpp WHOLE LIBS kv_dbmanager)
# The managers run their batch files through the real interpreter.
foreach(t dbmanager_tests pgmanager_tests)
  if(TARGET kvcmd)
    add_dependencies(${t} kvcmd)
  endif()
endforeach()
