# A benchmark of recognition, built but not run by ctest.
add_executable(veld_format_bench ${CMAKE_CURRENT_SOURCE_DIR}/format_bench.cc)
target_link_libraries(veld_format_bench PRIVATE veld support)
