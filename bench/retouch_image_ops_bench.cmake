# Retouch kit whole-image operations: looks, face-guided correction and rating, strips, detection.
target_link_libraries(vm_retouch_image_ops_bench PRIVATE vm_retouchkit vmsys_codecs)
vm_tree_paths(vm_retouch_image_ops_bench VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
