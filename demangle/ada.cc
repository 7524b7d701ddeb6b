// Ada names: not built yet, so no name is accepted.
#include "demangle/demangle.h"

char *ada_demangle(const char *, int) { return nullptr; }
