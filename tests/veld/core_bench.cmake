# A benchmark of the library core, built but not run by ctest.
add_executable(veld_core_bench ${CMAKE_CURRENT_SOURCE_DIR}/core_bench.cc)
target_link_libraries(veld_core_bench PRIVATE veld support)
