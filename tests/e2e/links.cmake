# Links planted in the folders a station's services may write, against the real program on
# a fixture station with a real PostgreSQL cluster.
kv_add_test(planted_link_tests ${CMAKE_CURRENT_LIST_DIR}/PlantedLinkTest.cpp WHOLE)
