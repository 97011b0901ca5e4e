target_link_libraries(vm_looks_bench PRIVATE vm_catalogues vm_platform_qt vm_environment Qt5::Widgets)
vm_tree_paths(vm_looks_bench
  VM_BENCH_PLUGIN_DIR "${VM_PLUGIN_DIR}"
  VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  VM_BENCH_LOOKS_DIR "${CMAKE_BINARY_DIR}/bin/looks")
add_dependencies(vm_looks_bench vm_builtin_luts)
foreach(plugin VelmoraPro64 vm_noise_library vm_redeye_library vm_face_library)
  if(TARGET ${plugin})
    add_dependencies(vm_looks_bench ${plugin})
  endif()
endforeach()
