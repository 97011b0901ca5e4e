target_link_libraries(vm_views_bench PRIVATE vm_image_views)
target_include_directories(vm_views_bench PRIVATE ${PROJECT_SOURCE_DIR}/views/tests
  ${PROJECT_SOURCE_DIR}/documents/tests/support ${PROJECT_SOURCE_DIR}/cmake)
