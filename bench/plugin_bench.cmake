# The plug-in run by the test host against ImageMagick and the codec floor (child processes).
find_package(JPEG REQUIRED)
target_link_libraries(vm_plugin_bench PRIVATE vmsys_codecs vm_platform_geometry JPEG::JPEG)
add_dependencies(vm_plugin_bench vm_filter_host VelmoraTrovane VelmoraPro64 vm_noise_library vm_redeye_library
  vm_face_library)
vm_tree_paths(vm_plugin_bench
  VM_BENCH_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  VM_BENCH_FILTER_HOST "$<TARGET_FILE:vm_filter_host>"
  VM_BENCH_PLUGIN "${CMAKE_BINARY_DIR}/bin/VelmoraTrovane.so")
