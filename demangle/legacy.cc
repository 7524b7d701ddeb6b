// Old C++ schemes: not built yet, so no name is accepted.
#include "demangle/legacy.h"

char *internal_cplus_demangle(work_stuff *, const char *) { return nullptr; }

void squangle_mop_up(work_stuff *) {}
