target_link_libraries(vm_save_bench PRIVATE vm_documents_save vm_resources vm_imageio vm_platform)
add_dependencies(vm_save_bench VelmoraPro64 vm_noise_library vm_redeye_library vm_face_library)
vm_tree_paths(vm_save_bench
  VM_BENCH_PLUGIN_DIR "${VM_PLUGIN_DIR}"
  VM_BENCH_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
