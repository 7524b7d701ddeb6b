# The unit tests read the names clang++ gave the C++20/23 sources in
# modern/ (see modern/make_names.sh).
target_compile_definitions(demangle_tests PRIVATE
  MODERN_NAMES_FILE="${CMAKE_CURRENT_SOURCE_DIR}/modern/names.txt")
