# Retouch kit stages on a 24 MP photo beside the engine's automatic correction of the same photo.
target_link_libraries(vm_retouch_stages_bench PRIVATE vm_retouchkit vmsys_codecs vm_engine_pipeline vm_engine_core
  vm_platform_passes vm_presets vm_resources)
vm_tree_paths(vm_retouch_stages_bench VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
