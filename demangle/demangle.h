// Public interface of the demanglers: option bits, demangling styles and the
// entry points that turn a mangled symbol name into readable text.
#ifndef DEMANGLE_DEMANGLE_H
#define DEMANGLE_DEMANGLE_H

#include <cstddef>

// Demangling option word: independent bits passed from the filter through
// the dispatcher to every demangler.
inline constexpr int DEM_NO_OPTS = 0;
inline constexpr int DEM_PARAMS = 0x1;       // print parameter lists
inline constexpr int DEM_ANSI = 0x2;         // print const and volatile
inline constexpr int DEM_JAVA = 0x4;         // Java output; the "java" style bit
inline constexpr int DEM_VERBOSE = 0x8;      // long forms
inline constexpr int DEM_TYPES = 0x10;       // also demangle bare type encodings
inline constexpr int DEM_RET_POSTFIX = 0x20; // return type after the parameters
inline constexpr int DEM_RET_DROP = 0x40;    // no return type
inline constexpr int DEM_AUTO = 0x100;
inline constexpr int DEM_KELP = 0x200;
inline constexpr int DEM_LUCID = 0x400;
inline constexpr int DEM_ARM = 0x800;
inline constexpr int DEM_HP = 0x1000;
inline constexpr int DEM_EDG = 0x2000;
inline constexpr int DEM_KELP_V3 = 0x4000;
inline constexpr int DEM_FERN = 0x8000;
inline constexpr int DEM_STYLE_MASK = 0xff04;

enum demangling_style {
  style_none = -1,
  style_unknown = 0,
  style_auto = DEM_AUTO,
  style_kelp = DEM_KELP,
  style_lucid = DEM_LUCID,
  style_arm = DEM_ARM,
  style_hp = DEM_HP,
  style_edg = DEM_EDG,
  style_kelp_v3 = DEM_KELP_V3,
  style_java = DEM_JAVA,
  style_fern = DEM_FERN,
};

struct demangler_engine {
  const char *demangling_style_name;
  demangling_style demangling_style;
  const char *demangling_style_doc;
};

// The styles in the order the user sees them, ended by an entry with no name
// and the value style_unknown.
extern const demangler_engine demangler_styles[];

// The process-wide style, initially style_auto.
extern demangling_style current_demangling_style;

demangling_style cplus_demangle_name_to_style(const char *name);
demangling_style cplus_demangle_set_style(demangling_style style);

// The dispatcher: a newly allocated string (release with free) or null when
// no selected demangler accepts the name.
char *cplus_demangle(const char *mangled, int options);

// Itanium C++ ABI demangler.
char *cplus_demangle_v3(const char *mangled, int options);
char *java_demangle_v3(const char *mangled);

// Output callback of the callback-style entry points: receives text that is
// NUL-terminated at the given length, and the caller's opaque pointer.
using demangle_callbackref = void (*)(const char *text, size_t length,
                                      void *opaque);
int d_demangle_callback(const char *mangled, int options,
                        demangle_callbackref callback, void *opaque);

// Ada names: never returns null.
char *ada_demangle(const char *mangled, int options);

#endif
