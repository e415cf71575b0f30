kv_add_test(utility_tests
  ${CMAKE_CURRENT_LIST_DIR}/UtilityEntryNameTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtilityArchiveTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParallelDeflateTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtilityCryptTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UtilityServiceTest.cpp
  LIBS kv_utility PkgConfig::MINIZIP ZLIB::ZLIB OpenSSL::Crypto)
# Entries above 4 GiB packed and unpacked: slow (see docs/archive.md for the time it takes),
# so a program of its own with a generous timeout, labelled for selection. It writes about
# 12 GiB, so it runs alone rather than beside the timing-sensitive interruption tests.
kv_add_test(utility_zip64_tests ${CMAKE_CURRENT_LIST_DIR}/UtilityZip64Test.cpp WHOLE LIBS kv_utility)
set_tests_properties(utility_zip64_tests PROPERTIES TIMEOUT 1200 LABELS slow RUN_SERIAL TRUE)
# The watchdog runs through the real command interpreter.
if(TARGET kvcmd)
  add_dependencies(utility_tests kvcmd)
endif()
