kv_add_test(driver_tests ${CMAKE_CURRENT_LIST_DIR}/DriverTest.cpp)
# The cases run the real program from a copy of the program directory.
add_dependencies(driver_tests AdminUtility)
