# Landmark locator speed: the detector on a 24 MP photo and the locator process on its
# 1280-pixel grey copy.
if(TARGET vm_faceeval_lib AND TARGET vm_retouchlocator)
  target_link_libraries(vm_locator_bench PRIVATE vm_faceeval_lib vm_retouchlocator)
else()
  set_target_properties(vm_locator_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
