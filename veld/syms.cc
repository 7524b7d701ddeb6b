// Symbol flags, classes and the generic symbol operations: the one-letter
// class of a symbol, its information record, the value-and-flags printer,
// the local-label tests, the generic empty symbol and the generic
// minisymbol reader.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "veld/libveld.h"

namespace {

// A section whose name begins with `prefix` gets `letter` (lower case).
struct section_class {
  // Matched with starts_with, so a row also covers longer names: ".text.startup" and ".text2" both
  // get 't' from the ".text" row.
  std::string_view prefix;
  char letter;
};

// Searched in this order; the first row whose prefix begins the section's
// name wins.
constexpr std::array<section_class, 19> stt = {{
    {".bss", 'b'},
    {"code", 't'},
    {".data", 'd'},
    {"*DEBUG*", 'N'},
    {".debug", 'N'},
    {".drectve", 'i'},
    {".edata", 'e'},
    {".fini", 't'},
    {".idata", 'i'},
    {".init", 't'},
    {".pdata", 'p'},
    {".rdata", 'r'},
    {".rodata", 'r'},
    {".sbss", 's'},
    {".scommon", 'c'},
    {".sdata", 'g'},
    {".text", 't'},
    {"vars", 'd'},
    {"zerovars", 'b'},
}};

// The letter of a section from its flags alone.
char class_from_flags(flagword flags) {
  // Code outranks data, and data is tested before contents, so a data section without contents
  // still gets 'd'; 'N' is reached only by sections with contents that are neither code nor data.
  // Example: DATA|READONLY gives 'r', and no code, data or contents bit gives 'b'.
  if ((flags & VELD_SEC_CODE) != 0) return 't';
  if ((flags & VELD_SEC_DATA) != 0) {
    if ((flags & VELD_SEC_READONLY) != 0) return 'r';
    if ((flags & VELD_SEC_SMALL_DATA) != 0) return 'g';
    return 'd';
  }
  if ((flags & VELD_SEC_HAS_CONTENTS) == 0)
    return (flags & VELD_SEC_SMALL_DATA) != 0 ? 's' : 'b';
  if ((flags & VELD_SEC_DEBUGGING) != 0) return 'N';
  if ((flags & VELD_SEC_READONLY) != 0) return 'n';
  return '?';
}

// A null name becomes an empty view, which no row's prefix begins, so such sections fall through
// to their flags.
char class_of_section(const veld_section *section) {
  const std::string_view name =
      section->name != nullptr ? std::string_view(section->name) : std::string_view();
  for (const section_class &row : stt)
    if (name.starts_with(row.prefix) && row.letter != '?') return row.letter;
  return class_from_flags(section->flags);
}

char to_upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// The returned letter follows a fixed precedence: section kind (common, undefined, indirect)
// first, then symbol flags (indirect function, weak, unique), then the section's class,
// upper-cased for globals. Example: a global in ".data.rel" gives 'D', and a weak object symbol in
// a defined section gives 'V'.
int veld_decode_symclass(const veld_symbol *symbol) {
  const veld_section *section = symbol->section;
  const flagword flags = symbol->flags;

  if (section != nullptr) {
    if ((section->flags & VELD_SEC_IS_COMMON) != 0) return 'C';
    if (veld_is_und_section(section)) {
      if ((flags & VELD_SYM_WEAK) == 0) return 'U';
      return (flags & VELD_SYM_OBJECT) != 0 ? 'v' : 'w';
    }
    if (veld_is_ind_section(section)) return 'I';
  }
  if ((flags & VELD_SYM_INDIRECT_FUNCTION) != 0) return 'i';
  if ((flags & VELD_SYM_WEAK) != 0)
    return (flags & VELD_SYM_OBJECT) != 0 ? 'V' : 'W';
  if ((flags & VELD_SYM_UNIQUE) != 0) return 'u';
  // A symbol that is neither global nor local gets '?' even when its section is known.
  if ((flags & (VELD_SYM_GLOBAL | VELD_SYM_LOCAL)) == 0) return '?';

  char c;
  if (section == nullptr) return '?';
  if (veld_is_abs_section(section))
    c = 'a';
  else
    c = class_of_section(section);
  // Only globals are raised; 'N' and '?' have no lower-to-upper change, and a local symbol keeps
  // its lower-case letter.
  if ((flags & VELD_SYM_GLOBAL) != 0) c = to_upper_ascii(c);
  return c;
}

// Undefined symbols report value 0; others report the section's vma plus the symbol's offset, e.g.
// offset 0x10 in a section at 0x800100 gives 0x800110.
void veld_symbol_info(const veld_symbol *symbol, veld_symbol_info_record *ret) {
  ret->type = static_cast<char>(veld_decode_symclass(symbol));
  ret->name = symbol->name;
  if (ret->type == 'U' || ret->type == 'w' || ret->type == 'v')
    ret->value = 0;
  else if (symbol->section != nullptr)
    ret->value = symbol->section->vma + symbol->value;
  else
    ret->value = symbol->value;
}

void veld_print_symbol_vandf(const veld_symbol *symbol, void *file) {
  FILE *out = static_cast<FILE *>(file);
  const veld_vma value = symbol->section != nullptr
                             ? symbol->section->vma + symbol->value
                             : symbol->value;
  const flagword f = symbol->flags;
  const auto has = [f](flagword bit) { return (f & bit) != 0; };

  // Both local and global shows '!'; unique is shown only when neither scope bit is set.
  char scope = ' ';
  if (has(VELD_SYM_LOCAL) && has(VELD_SYM_GLOBAL))
    scope = '!';
  else if (has(VELD_SYM_LOCAL))
    scope = 'l';
  else if (has(VELD_SYM_GLOBAL))
    scope = 'g';
  else if (has(VELD_SYM_UNIQUE))
    scope = 'u';
  const char indirect = has(VELD_SYM_INDIRECT)             ? 'I'
                        : has(VELD_SYM_INDIRECT_FUNCTION) ? 'i'
                                                          : ' ';
  const char debugging = has(VELD_SYM_DEBUGGING) ? 'd'
                         : has(VELD_SYM_DYNAMIC) ? 'D'
                                                 : ' ';
  const char kind = has(VELD_SYM_FUNCTION) ? 'F'
                    : has(VELD_SYM_FILE)   ? 'f'
                    : has(VELD_SYM_OBJECT) ? 'O'
                                           : ' ';
  // The address takes at least eight hex digits, followed by seven one-character flag columns in
  // fixed order.
  std::fprintf(out, "%08lx", static_cast<unsigned long>(value));
  std::fprintf(out, " %c%c%c%c%c%c%c", scope, has(VELD_SYM_WEAK) ? 'w' : ' ',
               has(VELD_SYM_CONSTRUCTOR) ? 'C' : ' ',
               has(VELD_SYM_WARNING) ? 'W' : ' ', indirect, debugging, kind);
}

// Global, weak, section and file symbols and nameless ones are never local labels; only the rest
// reach the target's name test, so that test never sees a null name.
bool veld_is_local_label(veld *abfd, const veld_symbol *symbol) {
  constexpr flagword not_local = VELD_SYM_GLOBAL | VELD_SYM_WEAK |
                                 VELD_SYM_SECTION | VELD_SYM_FILE;
  // Pins the combined mask, so the build stops if any of these flag values changes.
  static_assert(not_local == 0x4182);
  if ((symbol->flags & not_local) != 0 || symbol->name == nullptr) return false;
  return abfd->target->is_local_label_name(abfd, symbol->name);
}

bool veld_generic_is_local_label_name(veld *abfd, const char *name) {
  // Targets whose symbols carry a leading underscore mark local labels with 'L', others with '.':
  // ".L3" is local on a target with no leading character.
  const char local = abfd->target->symbol_leading_char == '_' ? 'L' : '.';
  return name[0] == local;
}

veld_symbol *_veld_generic_make_empty_symbol(veld *abfd) {
  auto *symbol = static_cast<veld_symbol *>(veld_zalloc(abfd, sizeof(veld_symbol)));
  if (symbol == nullptr) return nullptr;
  symbol->owner = abfd;
  return symbol;
}

// The table holds `storage` bytes as given by the upper bound; a bound of 0 returns 0 and leaves
// *minisyms and *size untouched.
long _veld_generic_read_minisymbols(veld *abfd, bool dynamic, void **minisyms,
                                    unsigned int *size) {
  const veld_target *target = abfd->target;
  veld_symbol **symbols = nullptr;
  const long storage = dynamic ? target->get_dynamic_symtab_upper_bound(abfd)
                               : target->get_symtab_upper_bound(abfd);
  long count = -1;
  if (storage == 0) return 0;
  // A negative bound or one above 0xFFFFFFFF leaves count at -1, so it ends in the no-symbols
  // error below.
  if (storage > 0 && static_cast<unsigned long>(storage) <= 0xFFFFFFFFu) {
    symbols = static_cast<veld_symbol **>(veld_malloc(static_cast<veld_size>(storage)));
    if (symbols != nullptr)
      count = dynamic ? target->canonicalize_dynamic_symtab(abfd, symbols)
                      : target->canonicalize_symtab(abfd, symbols);
  }
  if (count < 0) {
    // This replaces whatever error the upper bound or canonicalizer set; on success the caller
    // receives the table through *minisyms instead.
    veld_set_error(veld_error_no_symbols);
    std::free(symbols);
    return -1;
  }
  *minisyms = symbols;
  *size = sizeof(veld_symbol *);
  return count;
}

// Each minisymbol is the address of one entry of the table read above; the descriptor, dynamic
// flag and spare symbol are not used.
veld_symbol *_veld_generic_minisymbol_to_symbol(veld *, bool, const void *minisym,
                                                veld_symbol *) {
  return *static_cast<veld_symbol *const *>(minisym);
}
