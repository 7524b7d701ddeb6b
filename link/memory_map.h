// The fixed memory map of the AVR link: which output section each input
// section goes to, the order of the groups inside it, where each output
// section starts, and the symbols the linker defines.
#ifndef LINK_MEMORY_MAP_H
#define LINK_MEMORY_MAP_H

#include <array>
#include <cstddef>
#include <string_view>

#include "veld/veld.h"

namespace veldlink::map {

// The output sections, in the order of the map.
enum class region : unsigned { text, data, bss, noinit, eeprom, fuse, lock, signature };
inline constexpr size_t region_count = 8;

struct region_def {
  const char *name;
  veld_vma start;  // where it starts unless it follows the one before
  bool follows;    // starts where the region before it ends
  bool loaded;     // has bytes in the image
};

inline constexpr veld_vma data_memory_base = 0x800000;
inline constexpr veld_vma default_data_start = 0x800100;
inline constexpr veld_vma data_memory_end = 0x810000;

inline constexpr std::array<region_def, region_count> regions = {{
    {".text", 0, false, true},
    {".data", default_data_start, false, true},
    {".bss", 0, true, false},
    {".noinit", 0, true, false},
    {".eeprom", 0x810000, false, true},
    {".fuse", 0x820000, false, true},
    {".lock", 0x830000, false, true},
    {".signature", 0x840000, false, true},
}};

inline constexpr size_t index(region r) { return static_cast<size_t>(r); }

struct placement_rule {
  std::string_view pattern;
  bool prefix;  // the pattern is a name prefix, else the whole name
  region where;
};

// Output sections hold their input sections group by group in this order,
// each group in input order.  In program memory every group starts at an
// even address.
inline constexpr std::array<placement_rule, 43> rules = {{
    {".vectors", false, region::text},
    {".progmem", true, region::text},
    {".trampolines", true, region::text},
    {".jumptables", true, region::text},
    {".lowtext", true, region::text},
    {".ctors", false, region::text},
    {".ctors.", true, region::text},
    {".dtors", false, region::text},
    {".dtors.", true, region::text},
    {".init0", false, region::text},
    {".init1", false, region::text},
    {".init2", false, region::text},
    {".init3", false, region::text},
    {".init4", false, region::text},
    {".init5", false, region::text},
    {".init6", false, region::text},
    {".init7", false, region::text},
    {".init8", false, region::text},
    {".init9", false, region::text},
    {".text", false, region::text},
    {".text.", true, region::text},
    {".fini9", false, region::text},
    {".fini8", false, region::text},
    {".fini7", false, region::text},
    {".fini6", false, region::text},
    {".fini5", false, region::text},
    {".fini4", false, region::text},
    {".fini3", false, region::text},
    {".fini2", false, region::text},
    {".fini1", false, region::text},
    {".fini0", false, region::text},
    {".data", false, region::data},
    {".data.", true, region::data},
    {".rodata", false, region::data},
    {".rodata.", true, region::data},
    {".bss", false, region::bss},
    {".bss.", true, region::bss},
    {".noinit", true, region::noinit},
    {".eeprom", false, region::eeprom},
    {".eeprom.", true, region::eeprom},
    {".fuse", false, region::fuse},
    {".lock", false, region::lock},
    {".signature", false, region::signature},
}};

// The common symbols come after every .bss group; no_rule is a name the map
// does not place.
inline constexpr size_t common_rule = rules.size();
inline constexpr size_t no_rule = rules.size() + 1;

// The groups .ctors and .dtors span, for the symbols around them.
inline constexpr size_t ctors_first = 5, ctors_last = 6, dtors_first = 7, dtors_last = 8;

inline size_t rule_for(std::string_view name) {
  for (size_t i = 0; i < rules.size(); ++i) {
    const placement_rule &rule = rules[i];
    if (rule.prefix ? name.starts_with(rule.pattern) : name == rule.pattern) return i;
  }
  return no_rule;
}

// Sections --gc-sections always keeps, and what the start-up code reaches
// by position rather than by reference.
struct root_pattern {
  std::string_view pattern;
  bool prefix;
};
inline constexpr std::array<root_pattern, 10> gc_roots = {{
    {".vectors", false},
    {".init", true},
    {".fini", true},
    {".ctors", true},
    {".dtors", true},
    {".jumptables", true},
    {".trampolines", true},
    {".fuse", false},
    {".lock", false},
    {".signature", false},
}};

inline bool is_gc_root(std::string_view name) {
  for (const root_pattern &root : gc_roots)
    if (root.prefix ? name.starts_with(root.pattern) : name == root.pattern) return true;
  return false;
}

// The symbols the linker defines where the inputs refer to them.
enum class linker_symbol : unsigned {
  etext,
  data_start,
  data_end,
  data_load_start,
  data_load_end,
  bss_start,
  bss_end,
  heap_start,
  ctors_start,
  ctors_end,
  dtors_start,
  dtors_end,
  noinit_start,
  noinit_end,
};
inline constexpr std::array<const char *, 14> linker_symbol_names = {
    "_etext",        "__data_start", "__data_end",   "__data_load_start", "__data_load_end",
    "__bss_start",   "__bss_end",    "__heap_start", "__ctors_start",     "__ctors_end",
    "__dtors_start", "__dtors_end",  "__noinit_start", "__noinit_end"};

}  // namespace veldlink::map

#endif
