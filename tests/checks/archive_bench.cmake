# A benchmark of archive walking against llvm-ar and llvm-nm, built but not
# run by ctest.
add_executable(archive_bench ${CMAKE_CURRENT_SOURCE_DIR}/archive_bench.cc)
target_link_libraries(archive_bench PRIVATE veld support)
