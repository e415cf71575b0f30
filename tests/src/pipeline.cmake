kv_add_test(pipeline_tests ${CMAKE_CURRENT_LIST_DIR}/PipelineTest.cpp LIBS kv_pipeline)
