# A benchmark of the pool and the hash table, built but not run by ctest.
add_executable(support_bench ${CMAKE_CURRENT_SOURCE_DIR}/support_bench.cc)
target_link_libraries(support_bench PRIVATE support)
