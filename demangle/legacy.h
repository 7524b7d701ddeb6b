// The old-scheme demangler's work state and the entries the dispatcher calls.
#ifndef DEMANGLE_LEGACY_H
#define DEMANGLE_LEGACY_H

struct work_stuff {
  int options;
};

// Demangles one name of the older C++ schemes with the options in work.
char *internal_cplus_demangle(work_stuff *work, const char *mangled);

// Releases the remembered class-name and back-reference tables of work.
void squangle_mop_up(work_stuff *work);

#endif
