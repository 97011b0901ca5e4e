target_link_libraries(vm_codec_damage_bench PRIVATE vmsys_codecs)
vm_tree_paths(vm_codec_damage_bench VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
