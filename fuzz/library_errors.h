// The object-file library's diagnostics in a fuzz target.  They are not
// what a run looks at, with one exception: an internal error ends the
// process with _exit(1) right after its message, which libFuzzer cannot
// see, so the run would stop without a reproducer and without saying why.
// The handler turns that message into abort(), a crash libFuzzer reports
// and saves.
#ifndef FUZZ_LIBRARY_ERRORS_H
#define FUZZ_LIBRARY_ERRORS_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "veld/veld.h"

namespace fuzz {

inline void abort_on_internal_error(const char *format, ...) {
  if (std::string_view(format).find("internal error") == std::string_view::npos) return;
  std::va_list ap;
  va_start(ap, format);
  std::fputs("VELD: ", stderr);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::abort();
}

// Called from each target's LLVMFuzzerInitialize.
inline void quiet_library_errors() { veld_set_error_handler(abort_on_internal_error); }

}  // namespace fuzz

#endif
