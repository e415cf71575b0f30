kv_add_test(xml_tests ${CMAKE_CURRENT_LIST_DIR}/GenericXmlParserTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigManagerTest.cpp LIBS kvxml)
