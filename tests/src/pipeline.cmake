kv_add_test(pipeline_tests ${CMAKE_CURRENT_LIST_DIR}/PipelineTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ResultFileTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PipelineStepTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ConfigTestInstall.cpp
  LIBS kv_pipeline)
