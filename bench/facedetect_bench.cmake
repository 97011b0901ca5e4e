# Face detection speed: the still-image call and the scene pieces of the evaluation tool.
if(TARGET vm_faceeval_lib)
  target_link_libraries(vm_facedetect_bench PRIVATE vm_faceeval_lib vm_engine_core)
else()
  set_target_properties(vm_facedetect_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
