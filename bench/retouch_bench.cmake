# Face retouching through the platform against the engine's own correction.
target_link_libraries(vm_retouch_bench PRIVATE vm_platform vm_engine_pipeline vm_engine_core vmsys_codecs)
vm_tree_paths(vm_retouch_bench VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
