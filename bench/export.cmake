# Export benchmark: a fixture station with a large database, exported by the real program
# and by hand with the tools. Run by hand only (see README.md).
add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/ExportBench.cpp ${CMAKE_CURRENT_LIST_DIR}/StationFill.cpp)
target_link_libraries(export_bench PRIVATE kvtestcommon)
set_target_properties(export_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The fixture station copies the program folder, so it must be complete.
add_dependencies(export_bench AdminUtility)
