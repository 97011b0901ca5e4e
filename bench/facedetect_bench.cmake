# Face detection speed: the still-image call and the scene pieces of the evaluation tool.
if(TARGET vm_faceeval_lib)
  target_link_libraries(vm_facedetect_bench PRIVATE vm_faceeval_lib vm_engine_core)
  # The tracking case makes its frames with the tracking test's sequence generator and runs them
  # through the editors' build of the detector, in a file of its own that does not take the
  # engine build's definition (the engine's libraries pass it on to the whole target).
  target_include_directories(vm_facedetect_bench PRIVATE ${CMAKE_SOURCE_DIR}/facedetect/tests)
  target_sources(vm_facedetect_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/facedetect_sequence_runner.cpp)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/facedetect_sequence_runner.cpp
                              PROPERTIES COMPILE_OPTIONS "-UVM_FACEDETECT_ENGINE_BUILD")
else()
  set_target_properties(vm_facedetect_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
