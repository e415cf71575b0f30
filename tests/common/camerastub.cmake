# The camera stand-in's launcher, for every test that talks to cameras.
add_library(kvcamerastub STATIC ${CMAKE_CURRENT_LIST_DIR}/CameraStub.cpp)
target_link_libraries(kvcamerastub PUBLIC kvtestcommon)
