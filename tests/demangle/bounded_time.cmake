# Names that once took seconds or more to demangle, in a program of their own
# so that each case carries a time limit: far above what the cases need (a
# few milliseconds of processor time per name in a release build, a few
# seconds per case under the sanitizers, more on a loaded machine), far below
# the old blow-up (minutes per case).
add_executable(demangle_bounded_time_tests bounded_time_regressions.cc)
target_link_libraries(demangle_bounded_time_tests PRIVATE demangle support
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(demangle_bounded_time_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT 120)
