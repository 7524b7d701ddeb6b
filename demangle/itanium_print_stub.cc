// Placeholder printer so that the demangler links before the real printer
// exists: it accepts no tree, so every demangling fails.
#include "demangle/itanium.h"

int cplus_demangle_print_callback(int, d_component *, demangle_callbackref,
                                  void *) {
  return 0;
}
