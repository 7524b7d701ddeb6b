// Names of current compilers: every name clang++ gives the C++20/23
// fixture sources demangles, and those names cut short or mutated, and
// deep nestings of the newer forms, fail cleanly.
#include "demangle/demangle.h"
#include "tests/demangle/itanium_demangle_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kDefault = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;

using itanium_test::max_input;
using itanium_test::nested;
using itanium_test::nesting_pattern;

std::optional<std::string> demangle(const std::string &mangled,
                                    int options = kDefault) {
  return itanium_test::demangle_text(mangled, options);
}

std::vector<std::string> fixture_names() {
  std::ifstream in(MODERN_NAMES_FILE);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("_Z", 0) == 0)
      names.push_back(line);
  return names;
}

// clang 14 writes module-attached names in a form that predates the one
// the ABI settled on; no demangler of the machine reads it.
bool is_early_module_form(const std::string &name) {
  return name.rfind("_ZW", 0) == 0 && name.find('E') != std::string::npos;
}

TEST(ItaniumModern, EveryFixtureNameDemangles) {
  const std::vector<std::string> names = fixture_names();
  ASSERT_GT(names.size(), 150u) << MODERN_NAMES_FILE;
  for (const std::string &name : names) {
    if (is_early_module_form(name)) {
      EXPECT_FALSE(demangle(name).has_value()) << name;
      continue;
    }
    const std::optional<std::string> text = demangle(name);
    ASSERT_TRUE(text.has_value()) << name;
    EXPECT_NE(*text, name);
    EXPECT_EQ(text->find('\0'), std::string::npos) << name;
    // Without parameters too.
    EXPECT_TRUE(demangle(name, DEM_VERBOSE).has_value()) << name;
  }
}

TEST(ItaniumModern, PrefixesAndMutationsFailCleanly) {
  constexpr char kAlphabet[] = "_0159ACDEFIJKLNOPQRSTUWXZabcdfilnoprsuvwxyz";
  const int option_sets[] = {kDefault, DEM_VERBOSE, DEM_PARAMS | DEM_TYPES,
                             DEM_JAVA | DEM_PARAMS | DEM_RET_POSTFIX};
  size_t demangled = 0;
  size_t tried = 0;
  for (const std::string &name : fixture_names()) {
    for (size_t cut = 0; cut < name.size(); ++cut) {
      const std::string prefix = name.substr(0, cut);
      for (int options : option_sets) {
        ++tried;
        if (demangle(prefix, options))
          ++demangled;
      }
    }
    for (size_t at = 2; at < name.size(); ++at) {
      for (size_t k = 0; k < 3; ++k) {
        std::string mutated = name;
        mutated[at] = kAlphabet[(at * 7 + k * 13) % (sizeof kAlphabet - 1)];
        ++tried;
        if (demangle(mutated))
          ++demangled;
        mutated = name;
        mutated.erase(at, 1);
        if (k == 0 && demangle(mutated))
          ++demangled;
      }
    }
  }
  // Some prefixes and mutations are names of their own; most are not.
  EXPECT_GT(demangled, 0u);
  EXPECT_LT(demangled, tried);
}

constexpr nesting_pattern kNewForms[] = {
    {"_Z1f", "PDoF", "vv", "vE", ""},               // noexcept functions
    {"_Z1f", "PDOLb1EEF", "vv", "vE", ""},          // computed noexcept
    {"_Z1f", "Dk1CI", "i", "E", ""},                // constrained auto
    {"_Z1f", "Ts1AI", "i", "E", ""},                // elaborated types
    {"_Z1f", "u1qI", "i", "E", ""},                 // vendor types
    {"_Z1f", "DBszL", "i", "0E_", ""},              // _BitInt widths
    {"_Z1fIiEDT", "flpl", "fp_", "", "ET_"},        // unary folds
    {"_Z1fIiEDT", "fLplLi1E", "fp_", "", "ET_"},    // binary folds
    {"_Z1fIiEDT", "sr1xIX", "fp_", "EEE1y", "ET_"}, // unresolved names
    {"_Z1fIiEDT", "nx", "fp_", "", "ET_"},          // noexcept operator
    {"_Z1fIiEDT", "u1gX", "fp_", "EE", "ET_"},      // vendor expressions
};

TEST(ItaniumModern, DeepNestingOfNewFormsFailsCleanly) {
  for (const nesting_pattern &p : kNewForms) {
    // Far deeper than real names, within the bounds: demangles.
    const std::string moderate = nested(p, 60);
    EXPECT_TRUE(demangle(moderate).has_value()) << moderate.substr(0, 40);
    // As deep as the longest input allows: fails.
    size_t levels = 60;
    while (nested(p, levels * 2).size() <= max_input)
      levels *= 2;
    const std::string deepest = nested(p, levels);
    EXPECT_FALSE(demangle(deepest).has_value()) << p.open;
  }
}

TEST(ItaniumModern, AmbiguousScopesDoNotMultiplyTheWork) {
  // Every "sr" with an identifier after it may be read two ways; nested
  // ones that fail deep inside must not be retried at every level.
  std::string name = "_Z1fIiEDT";
  for (int i = 0; i < 200; ++i)
    name += "sr1xIX";
  name += "fp_";
  for (int i = 0; i < 200; ++i)
    name += "EE1y"; // one 'E' short at each level: never fits
  name += "ET_";
  EXPECT_FALSE(demangle(name).has_value());
}

} // namespace
