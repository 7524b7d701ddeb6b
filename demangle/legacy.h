// The old-scheme demangler's work state and the entries the dispatcher calls.
//
// A zeroed (value-initialised) work state is a valid empty state.  Its
// strings and lists come from the checked allocator and release themselves;
// internal_cplus_demangle empties the argument types, template arguments and
// last argument before it returns, and squangle_mop_up the class names and
// back-reference types.
#ifndef DEMANGLE_LEGACY_H
#define DEMANGLE_LEGACY_H

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "support/xmalloc.h"

namespace legacy {

// Every string and table of the demangler allocates through the checked
// allocator.
template <class T> struct checked_allocator {
  using value_type = T;
  checked_allocator() = default;
  template <class U> checked_allocator(const checked_allocator<U> &) {}
  T *allocate(std::size_t n) {
    return static_cast<T *>(xmalloc(n * sizeof(T)));
  }
  void deallocate(T *block, std::size_t) { std::free(block); }
  friend bool operator==(const checked_allocator &, const checked_allocator &) {
    return true;
  }
};

struct text_free {
  void operator()(char *text) const { std::free(text); }
};
// A NUL-terminated string of the checked allocator, or null.  The text
// stays where it is while the lists holding it grow, so that readers may
// keep a view of a remembered entry.
using owned_text = std::unique_ptr<char, text_free>;

}  // namespace legacy

// A growable list of owned strings; an entry may be null (a slot reserved
// but never filled).
class string_list {
public:
  // Copies are made entry by entry, charged to the work of the name.
  string_list() = default;
  string_list(const string_list &) = delete;
  string_list &operator=(const string_list &) = delete;
  string_list(string_list &&) = default;
  string_list &operator=(string_list &&) = default;

  int count() const { return static_cast<int>(items_.size()); }
  // The entry at index (below count()), or null for an unfilled slot.
  const char *operator[](int index) const {
    return items_[static_cast<std::size_t>(index)].get();
  }
  void push(legacy::owned_text item) { items_.push_back(std::move(item)); }
  void set(int index, legacy::owned_text item) {
    items_[static_cast<std::size_t>(index)] = std::move(item);
  }
  // Releases the entries; the list keeps its room.
  void clear() { items_.clear(); }
  // Releases the entries and the room.
  void release() { items_ = decltype(items_)(); }

private:
  std::vector<legacy::owned_text, legacy::checked_allocator<legacy::owned_text>>
      items_;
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
  // Function-template arguments, or none.
  std::optional<string_list> template_args;
  int no_remember_depth;    // while above 0, types are not remembered
  legacy::owned_text last_arg;  // printed text of the latest argument, or null
  int repeats_left;         // repetitions of last_arg still to be emitted

  int template_arg_count() const {
    return template_args ? template_args->count() : 0;
  }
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
