// Test helpers shared by the Itanium demangler's tests: one demangling as a
// std::string, and names nested to a chosen depth.
#ifndef TESTS_DEMANGLE_ITANIUM_DEMANGLE_SUPPORT_H
#define TESTS_DEMANGLE_ITANIUM_DEMANGLE_SUPPORT_H

#include "demangle/demangle.h"

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

namespace itanium_test {

// The longest name the filter hands to the demangler.
inline constexpr size_t max_input = 32766;

inline std::optional<std::string>
demangle_text(const std::string &mangled,
              int options = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE) {
  char *result = cplus_demangle_v3(mangled.c_str(), options);
  if (result == nullptr)
    return std::nullopt;
  std::string text(result);
  std::free(result);
  return text;
}

// Well-formed names nested `levels` deep: head, `levels` copies of open,
// core, `levels` copies of close, tail.
struct nesting_pattern {
  const char *head, *open, *core, *close, *tail;
};

inline std::string nested(const nesting_pattern &p, size_t levels) {
  std::string out = p.head;
  for (size_t i = 0; i < levels; ++i)
    out += p.open;
  out += p.core;
  for (size_t i = 0; i < levels; ++i)
    out += p.close;
  out += p.tail;
  return out;
}

} // namespace itanium_test

#endif
