# Export and import benchmarks: a fixture station with a large database, exported or
# imported by the real program and by hand with the tools. Run by hand only (README.md).
add_library(kvbench STATIC ${CMAKE_CURRENT_LIST_DIR}/BenchCommon.cpp ${CMAKE_CURRENT_LIST_DIR}/StationFill.cpp)
target_link_libraries(kvbench PUBLIC kvtestcommon)
add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/ExportBench.cpp)
add_executable(import_bench ${CMAKE_CURRENT_LIST_DIR}/ImportBench.cpp)
foreach(bench export_bench import_bench)
  target_link_libraries(${bench} PRIVATE kvbench)
  set_target_properties(${bench} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # The fixture station copies the program folder, so it must be complete.
  add_dependencies(${bench} AdminUtility)
endforeach()
