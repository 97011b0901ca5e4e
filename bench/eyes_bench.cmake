target_link_libraries(vm_eyes_bench PRIVATE vm_engine_analysis vm_engine_core)
target_sources(vm_eyes_bench PRIVATE ${CMAKE_SOURCE_DIR}/facedetect/tests/support_counting_allocator.cpp)
target_include_directories(vm_eyes_bench PRIVATE ${CMAKE_SOURCE_DIR}/facedetect/src ${CMAKE_SOURCE_DIR}/facedetect/tests)
