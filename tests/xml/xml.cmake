kv_add_test(xml_tests ${CMAKE_CURRENT_LIST_DIR}/GenericXmlParserTest.cpp LIBS kvxml)
