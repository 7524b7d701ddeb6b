// The training run of the demangler's profile-guided build: demangles every
// name of the files named on the command line, so that the compiler learns
// which branches real names take.  A line is a mangled name, or a style
// name, a space and a name for the other schemes ("arm foo__3Bar").
#include "demangle/demangle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// untwist's default option word, the one nearly every name is read with.
constexpr int kFilterWord = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;

int style_word(const std::string &line, std::string *name) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) {
    *name = line;
    return DEM_AUTO;
  }
  *name = line.substr(space + 1);
  const demangling_style style =
      cplus_demangle_name_to_style(line.substr(0, space).c_str());
  return style == style_unknown || style == style_none ? DEM_AUTO : style;
}

}  // namespace

int main(int argc, char **argv) {
  size_t names = 0;
  size_t demangled = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::fprintf(stderr, "demangle_trainer: cannot read %s\n", argv[i]);
      return 1;
    }
    for (std::string line; std::getline(in, line);) {
      if (line.empty())
        continue;
      std::string name;
      const int word = kFilterWord | style_word(line, &name);
      char *text = cplus_demangle(name.c_str(), word);
      ++names;
      demangled += text != nullptr;
      std::free(text);
      // Bare types as untwist -t reads them.
      if ((word & DEM_AUTO) && name.rfind("_Z", 0) != 0) {
        text = cplus_demangle(name.c_str(), word | DEM_TYPES);
        std::free(text);
      }
    }
  }
  // A corpus that no longer demangles would train the wrong paths.
  if (names == 0 || demangled * 2 < names) {
    std::fprintf(stderr, "demangle_trainer: %zu of %zu names demangled\n",
                 demangled, names);
    return 1;
  }
  return 0;
}
