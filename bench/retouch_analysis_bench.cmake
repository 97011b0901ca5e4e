# Retouch kit core analysis: the analyse operation and its steps on large faces.
target_link_libraries(vm_retouch_analysis_bench PRIVATE vm_retouchkit vmsys_codecs)
vm_tree_paths(vm_retouch_analysis_bench VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
