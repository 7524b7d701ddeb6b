// Itanium C++ ABI demangler: not built yet, so no name is accepted.
#include "demangle/demangle.h"

char *cplus_demangle_v3(const char *, int) { return nullptr; }

char *java_demangle_v3(const char *) { return nullptr; }

int d_demangle_callback(const char *, int, demangle_callbackref, void *) {
  return 0;
}
