// A diagnostic printer for tests: collects what the library prints, one
// diagnostic per line, instead of writing it to standard error.
#ifndef TESTS_VELD_DIAGNOSTIC_CAPTURE_H
#define TESTS_VELD_DIAGNOSTIC_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace diagnostic_capture {

inline std::string &text() {
  static std::string collected;
  return collected;
}

// Formats plainly (no %B or %A: the tests that use it print neither).
inline void handler(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text() += line;
  text() += '\n';
}

}  // namespace diagnostic_capture

#endif
