// The old-scheme demangler's work state and the entries the dispatcher calls.
//
// The work state is a plain record: a zeroed (value-initialised) instance is
// a valid empty state, and everything it owns comes from the checked
// allocator and is released by internal_cplus_demangle (argument types,
// template arguments, last argument) and squangle_mop_up (class names and
// back-reference types).
#ifndef DEMANGLE_LEGACY_H
#define DEMANGLE_LEGACY_H

// A growable list of NUL-terminated strings; an entry may be null (a slot
// reserved but never filled).
struct string_list {
  char **items;
  int count;
  int capacity;
};

struct work_stuff {
  int options;              // the option word, style bits included
  string_list arg_types;    // mangled text of remembered types (T and N)
  string_list class_names;  // printed qualified-name prefixes (K)
  string_list back_types;   // printed types and classes (B)
  int ctor_state;           // odd: constructor pending; 2: global constructor
  int dtor_state;           // as ctor_state, for destructors
  int is_static;            // an S (static member function) was read
  int template_args_at;     // class-name length before its template arguments
  int member_quals;         // const 1, volatile 2, restrict 4
  int imported;             // the name had an import-stub prefix
  char **template_args;     // function-template arguments, or null
  int template_arg_count;
  int no_remember_depth;    // while above 0, types are not remembered
  char *last_arg;           // printed text of the latest argument, or null
  int repeats_left;         // repetitions of last_arg still to be emitted
};

// Demangles one name of the older C++ schemes with the options in work.
char *internal_cplus_demangle(work_stuff *work, const char *mangled);

// Releases the remembered class-name and back-reference tables of work.
void squangle_mop_up(work_stuff *work);

// Releases the remembered argument types, the template arguments and the
// last argument of work.
void delete_non_B_K_work_stuff(work_stuff *work);

// Makes to a deep copy of from, after releasing everything to owned.
void work_stuff_copy_to_from(work_stuff *to, const work_stuff *from);

#endif
