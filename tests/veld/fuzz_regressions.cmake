# Inputs on which fuzzing found a failure (see fuzz_regression_test.cc).
target_compile_definitions(veld_tests PRIVATE
  FUZZ_REGRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regressions")
