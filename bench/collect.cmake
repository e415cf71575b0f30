# Collect benchmark: a fixture station with 64 cameras on loopback, 8 of them dead, collected
# by the real program. Run by hand only (see README.md).
add_executable(collect_bench ${CMAKE_CURRENT_LIST_DIR}/CollectBench.cpp)
target_link_libraries(collect_bench PRIVATE kvtestcommon kvcamerastub)
set_target_properties(collect_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The fixture station copies the program folder, so it must be complete.
foreach(dep AdminUtility kvsecret ServerManager TarnLogUtl DBMSI_PostgreSQL)
  if(TARGET ${dep})
    add_dependencies(collect_bench ${dep})
  endif()
endforeach()
