# Retouch kit core analysis: the analyse operation and its steps on large faces.
target_link_libraries(vm_retouch_analysis_bench PRIVATE vm_retouchkit vmsys_codecs)
target_compile_definitions(vm_retouch_analysis_bench PRIVATE VM_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
