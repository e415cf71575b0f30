# AdminUtility -collect from a copy of the program folder, against a real PostgreSQL
# cluster (one for the whole program) and cameras served on loopback.
kv_add_test(collect_run_tests ${CMAKE_CURRENT_LIST_DIR}/CollectRunTest.cpp WHOLE LIBS kvcamerastub)
# The program folder must be complete: the program and everything it runs and loads.
foreach(dep AdminUtility kvsecret ServerManager TarnLogUtl DBMSI_PostgreSQL)
  if(TARGET ${dep})
    add_dependencies(collect_run_tests ${dep})
  endif()
endforeach()
