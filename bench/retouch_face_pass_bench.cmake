# Retouch kit face pass: detection, analysis and recommendation on a 24 MP photo.
target_link_libraries(vm_retouch_face_pass_bench PRIVATE vm_retouchkit vmsys_codecs)
vm_tree_paths(vm_retouch_face_pass_bench VM_BENCH_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
