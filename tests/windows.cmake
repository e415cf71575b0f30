# The tests the Windows build runs under Wine: the same test files as on Linux, where their
# cases hold for Windows. Left out so far: files whose cases check POSIX behaviour (permission
# bits, signals, fork, symbolic links) or start Linux programs (the PostgreSQL cluster, the
# fixture station's openssl and zip, kvcmd).
set(d ${CMAKE_CURRENT_SOURCE_DIR})
kv_add_test(platform_tests ${d}/platform/RegFileTest.cpp ${d}/platform/TextFileTest.cpp ${d}/platform/PathTest.cpp
  ${d}/platform/ResourceTest.cpp LIBS platform)
kv_add_test(xml_tests ${d}/xml/GenericXmlParserTest.cpp ${d}/xml/ConfigManagerTest.cpp LIBS kvxml)
kv_add_test(xml_fuzz_corpus ${d}/fuzz/XmlBinderFuzz.cpp ${d}/fuzz/XmlFuzzCorpusTest.cpp LIBS kvxml)
kv_add_test(kvcmd_parse_tests ${d}/tools/KvcmdParseTest.cpp LIBS kvcmdparse support platform)
kv_add_test(utility_tests ${d}/src/UtilityEntryNameTest.cpp LIBS kv_utility)
kv_add_test(kvsecret_tests ${d}/tools/KvSecretTest.cpp LIBS secretstore)
add_dependencies(kvsecret_tests kvsecret)
kv_add_test(dbmanager_tests ${d}/src/PgDataScriptTest.cpp LIBS kv_dbmanager)
# The log is read back from runs of the real program in a copy of the program folder.
kv_add_test(tarnlog_tests ${d}/tools/TarnLogTest.cpp)
add_dependencies(tarnlog_tests AdminUtility TarnLogUtl)
# The library tests load the log library from their own folder, as the program does: a
# copy kept in step with every rebuild of the library.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tests/bin/TarnLogUtl.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:TarnLogUtl> ${CMAKE_BINARY_DIR}/tests/bin/
  DEPENDS TarnLogUtl)
add_custom_target(tarnlog_tests_library ALL DEPENDS ${CMAKE_BINARY_DIR}/tests/bin/TarnLogUtl.dll)
add_dependencies(tarnlog_tests tarnlog_tests_library)
kv_add_test(pipeline_tests ${d}/src/PipelineTest.cpp LIBS kv_pipeline)
kv_add_test(orderedpool_tests ${d}/src/OrderedPoolTest.cpp ${CMAKE_SOURCE_DIR}/src/OrderedPool.cpp LIBS Threads::Threads)
# The watchdog the end-to-end runs under Wine put in the station (tests/e2e/wine_roundtrip.sh).
add_executable(watchdog_standin ${d}/e2e/WatchdogStandIn.cpp)
target_link_libraries(watchdog_standin PRIVATE platform)
set_target_properties(watchdog_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
kv_add_test(secretstore_tests ${d}/secretstore/SecretStoreTest.cpp LIBS secretstore)
