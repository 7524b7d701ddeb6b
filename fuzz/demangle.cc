// Every demangler entry point on arbitrary text.  The first byte chooses the
// style (or none), the second the option bits; the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "demangle/demangle.h"

namespace {

constexpr int kStyles[] = {
    0,          DEM_AUTO, DEM_KELP,    DEM_LUCID, DEM_ARM,
    DEM_HP,     DEM_EDG,  DEM_KELP_V3, DEM_JAVA,  DEM_FERN,
};
constexpr int kOptionBits[] = {DEM_PARAMS, DEM_ANSI,        DEM_VERBOSE,
                               DEM_TYPES,  DEM_RET_POSTFIX, DEM_RET_DROP,
                               DEM_JAVA};

void discard(const char *, size_t, void *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int style = kStyles[data[0] % std::size(kStyles)];
  int options = 0;
  for (size_t bit = 0; bit < std::size(kOptionBits); ++bit)
    if ((data[1] >> bit) & 1) options |= kOptionBits[bit];
  // The names are C strings: stop at an embedded NUL as a caller would.
  const std::string name(reinterpret_cast<const char *>(data + 2), size - 2);
  const char *text = name.c_str();

  std::free(cplus_demangle(text, options | style));
  if (data[0] & 0x80) {
    // The style through the process-wide setting instead of the option word.
    const demangling_style saved = current_demangling_style;
    cplus_demangle_set_style(style == 0 ? style_auto
                                        : static_cast<demangling_style>(style));
    std::free(cplus_demangle(text, options));
    cplus_demangle_set_style(saved);
  }
  std::free(cplus_demangle_v3(text, options));
  std::free(java_demangle_v3(text));
  d_demangle_callback(text, options, discard, nullptr);
  std::free(ada_demangle(text, options));
  return 0;
}
