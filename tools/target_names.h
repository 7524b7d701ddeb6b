// What the programs built on the object-file library say about targets: the
// names for their help texts, taken from the library's own list, and the
// report of a target name the library does not know.
#ifndef TOOLS_TARGET_NAMES_H
#define TOOLS_TARGET_NAMES_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "veld/veld.h"

namespace tools {

// The names of the build's targets in list order, separated by spaces.
inline std::string target_names() {
  std::string names;
  for (const veld_target *const *t = veld_target_vector; *t != nullptr; ++t) {
    if (!names.empty()) names += ' ';
    names += (*t)->name;
  }
  return names;
}

// Whether the library knows `target` (null: the one DAZIZODIRO names, else
// the default).  If not, reports the library's error and the valid names on
// standard error, each line prefixed with `program`.
inline bool check_target(const char *program, const char *target) {
  if (veld_find_target(target, nullptr) != nullptr) return true;
  const char *name = target != nullptr ? target : std::getenv("DAZIZODIRO");
  std::fprintf(stderr, "%s: %s: %s\n%s: valid targets: %s\n", program, name,
               veld_errmsg(veld_get_error()), program, target_names().c_str());
  return false;
}

}  // namespace tools

#endif
