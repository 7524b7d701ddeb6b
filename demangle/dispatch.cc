// The style table and the dispatcher that routes each name to a demangler.
#include "demangle/demangle.h"
#include "demangle/itanium.h"
#include "demangle/legacy.h"
#include "demangle/legacy_internal.h"
#include "support/xmalloc.h"

#include <cstdlib>
#include <string_view>

const demangler_engine demangler_styles[] = {
    {"none", style_none, "Demangling disabled"},
    {"auto", style_auto, "Automatic selection based on executable"},
    {"kelp", style_kelp, "Toolchain compiler's old (pre-ABI) style demangling"},
    {"lucid", style_lucid, "Lucid (lcc) style demangling"},
    {"arm", style_arm, "ARM style demangling"},
    {"hp", style_hp, "HP (aCC) style demangling"},
    {"edg", style_edg, "EDG style demangling"},
    {"kelp-v3", style_kelp_v3, "Toolchain compiler's V3 ABI style demangling"},
    {"java", style_java, "Java style demangling"},
    {"fern", style_fern, "Ada compiler's style demangling"},
    {nullptr, style_unknown, nullptr},
};

demangling_style current_demangling_style = style_auto;

namespace {

// The Java mode of the Itanium-ABI demangler always prints with these.
constexpr int kJavaOptions = DEM_JAVA | DEM_PARAMS | DEM_RET_POSTFIX;

// The Itanium-ABI demangler as cplus_demangle_v3 runs it, with everything it
// prints (also when it then fails) charged to the work of the name being
// demangled: names embedded in old-scheme names may be tried many times.
char *itanium_demangle_counted(const char *mangled, int options) {
  size_t alc;
  size_t printed;
  char *result = d_demangle_counted(mangled, options, &alc, &printed);
  legacy::charge_printed(printed);
  return result;
}

}  // namespace

demangling_style cplus_demangle_name_to_style(const char *name) {
  for (const demangler_engine *entry = demangler_styles;
       entry->demangling_style != style_unknown; ++entry) {
    if (std::string_view(entry->demangling_style_name) == name)
      return entry->demangling_style;
  }
  return style_unknown;
}

demangling_style cplus_demangle_set_style(demangling_style style) {
  for (const demangler_engine *entry = demangler_styles;
       entry->demangling_style != style_unknown; ++entry) {
    if (entry->demangling_style == style) {
      current_demangling_style = style;
      return style;
    }
  }
  return style_unknown;
}

char *cplus_demangle(const char *mangled, int options) {
  if (current_demangling_style == style_none)
    return xstrdup(mangled);

  int word = options;
  if ((word & DEM_STYLE_MASK) == 0)
    word |= current_demangling_style & DEM_STYLE_MASK;

  if (word & (DEM_AUTO | DEM_KELP_V3)) {
    if (char *result = itanium_demangle_counted(mangled, word))
      return result;
    if (word & DEM_KELP_V3)
      return nullptr;
  }
  if (word & DEM_JAVA) {
    if (char *result = itanium_demangle_counted(mangled, kJavaOptions))
      return result;
  }
  if (word & DEM_FERN)
    return ada_demangle(mangled, word);

  // The older schemes' working state is needed only from here on.
  work_stuff work{};
  work.options = word;
  char *result = internal_cplus_demangle(&work, mangled);
  squangle_mop_up(&work);
  return result;
}
