# Station database access and the database interfaces, against one PostgreSQL cluster.
kv_add_test(stationdb_tests
  ${CMAKE_CURRENT_LIST_DIR}/StationPg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DBMSITest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainDBTest.cpp
  WHOLE LIBS stationdb)
