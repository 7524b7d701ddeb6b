// Helpers shared by the old-scheme and Ada demangler tests.
#ifndef TESTS_DEMANGLE_LEGACY_TEST_SUPPORT_H
#define TESTS_DEMANGLE_LEGACY_TEST_SUPPORT_H

#include "demangle/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// What the filter passes by default: parameter lists and qualifiers.
inline constexpr int kDefaultOptions = DEM_PARAMS | DEM_ANSI;

// Demangles under a given current style; nullopt for a null result.
inline std::optional<std::string> demangle_as(demangling_style style,
                                              const std::string &name,
                                              int options = kDefaultOptions) {
  const demangling_style previous = current_demangling_style;
  cplus_demangle_set_style(style);
  char *result = cplus_demangle(name.c_str(), options);
  cplus_demangle_set_style(previous);
  if (result == nullptr)
    return std::nullopt;
  std::string text(result);
  std::free(result);
  return text;
}

struct demangle_case {
  const char *mangled;
  const char *expected;  // null: the name must not decode
};

inline void expect_table(demangling_style style,
                         const std::vector<demangle_case> &cases,
                         int options = kDefaultOptions) {
  for (const demangle_case &c : cases) {
    SCOPED_TRACE(c.mangled);
    const std::optional<std::string> result =
        demangle_as(style, c.mangled, options);
    if (c.expected == nullptr)
      EXPECT_EQ(result, std::nullopt);
    else
      EXPECT_EQ(result, std::optional<std::string>(c.expected));
  }
}

#endif
