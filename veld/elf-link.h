// The least of the ELF linking support that the AVR link-time back end
// reads: the link information record with its report callbacks and
// settings, link hash tables and their symbol entries, the per-input data a
// link attaches to objects and sections (global symbol entries, cached
// relocations, contents and local symbols), and the generic relocation
// helpers (field update, clearing of discarded fields, relaxation refusal).
//
// A link owns its inputs; the back end works on the cached copies kept
// here, so that relaxation and relocation see the same bytes.
#ifndef VELD_ELF_LINK_H
#define VELD_ELF_LINK_H

#include <cstdint>

#include "veld/elf-veld.h"
#include "veld/veld.h"

// ---- link hash tables -------------------------------------------------------

enum veld_link_hash_type : int {
  veld_link_hash_new = 0,
  veld_link_hash_undefined,
  veld_link_hash_undefweak,
  veld_link_hash_defined,
  veld_link_hash_defweak,
  veld_link_hash_common,
  veld_link_hash_indirect,
  veld_link_hash_warning
};

// One global symbol of a link.
struct veld_link_hash_entry {
  veld_hash_entry root;
  veld_link_hash_type type;
  union {
    struct {
      veld *abfd;  // the first input that referred to the symbol
    } undef;
    struct {
      veld_section *section;
      veld_vma value;
    } def;
    struct {
      veld_link_hash_entry *link;  // the real entry
      const char *warning;
    } i;
    struct {
      veld_size size;
      uint32_t alignment_power;
      veld_section *section;  // where the link allocates it, once it does
    } c;
  } u;
};

// The ELF form of an entry: the symbol's ELF visibility and type as well.
struct elf_link_hash_entry {
  veld_link_hash_entry root;
  unsigned char other;  // st_other; the visibility is its low two bits
  unsigned char type;   // STT_ type of the definition
  veld_size size;       // st_size of the definition
  veld *def_abfd;       // the input that defined it (or made it common)
};

// ELF symbol visibility, the low two bits of st_other.
inline constexpr unsigned STV_DEFAULT = 0;
inline constexpr unsigned ELF_VISIBILITY_MASK = 3;

// Identity of a link hash table: which back end made it.
inline constexpr uint32_t GENERIC_ELF_DATA = 0;
inline constexpr uint32_t AVR_ELF_DATA = 4;

struct veld_link_hash_table {
  veld_hash_table table;
  uint32_t hash_table_id;
  // Frees the table with whatever its back end added; set by the creator,
  // so that a link frees what the target's creator made without naming it.
  void (*hash_table_free)(veld_link_hash_table *table);
};

struct elf_link_hash_table {
  veld_link_hash_table root;
};

// Jump stubs are not built in this system: the arrays stay empty.
struct elf32_avr_link_hash_table {
  elf_link_hash_table etab;
  bool no_stubs;
  veld_section *stub_section;
  veld_vma vector_base;
  veld_vma *stub_offsets;
  veld_vma *stub_destinations;
  uint32_t stub_count;
  veld_hash_table stub_table;
};

// Entry sizes of the AVR tables, as allocated on this host.
inline constexpr uint32_t AVR_STUB_ENTRY_SIZE = 24;

// Creates the table of a link whose output is `abfd`; null when out of
// memory.  Freed with elf32_avr_link_hash_table_free.
veld_link_hash_table *elf32_avr_link_hash_table_create(veld *abfd);
void elf32_avr_link_hash_table_free(veld_link_hash_table *table);

// The entry for `name`, made (as veld_link_hash_new) when `create`.
elf_link_hash_entry *elf_link_hash_lookup(veld_link_hash_table *table,
                                          const char *name, bool create);
// Follows indirect and warning links to the entry that holds the symbol.
veld_link_hash_entry *veld_link_real_entry(veld_link_hash_entry *h);
inline bool veld_link_hash_is_defined(const veld_link_hash_entry *h) {
  return h->type == veld_link_hash_defined || h->type == veld_link_hash_defweak;
}

// ---- the link information record -------------------------------------------

struct veld_link_info;

// Report callbacks; each answers true to go on with the link.
struct veld_link_callbacks {
  bool (*reloc_overflow)(veld_link_info *info, veld_link_hash_entry *entry,
                         const char *name, const char *reloc_name,
                         veld_vma addend, veld *abfd, veld_section *section,
                         veld_vma offset);
  bool (*undefined_symbol)(veld_link_info *info, const char *name, veld *abfd,
                           veld_section *section, veld_vma offset, bool error);
  bool (*warning)(veld_link_info *info, const char *message, const char *name,
                  veld *abfd, veld_section *section, veld_vma offset);
  // The link's own messages; a %F directive ends the link.
  void (*einfo)(const char *format, ...);
};

// What a link does with unresolved symbols.
enum veld_report_method : int {
  RM_NOT_YET_SET = 0,
  RM_IGNORE,
  RM_GENERATE_WARNING,
  RM_GENERATE_ERROR
};

struct veld_link_info {
  bool relocatable;     // the output is itself a relocatable object
  bool keep_memory;     // relocations and contents read stay cached
  veld_report_method unresolved_syms_in_objects;
  const veld_link_callbacks *callbacks;
  veld_link_hash_table *hash;
  veld *input_bfds;     // the inputs, chained through link_next
  void *user_data;      // the caller's
};

// ---- per-input link data -----------------------------------------------------

// An input's global symbol entries, one per global ELF symbol in table
// order after the locals (null until the link adds the object's symbols).
inline veld_link_hash_entry **&elf_sym_hashes(veld *abfd) {
  return elf_tdata(abfd)->global_symbol_entries;
}
// Number of global entries of an input: symbols after the locals.
uint32_t elf_global_symbol_count(veld *abfd);
// The object's cached local symbols (sh_info of them), or null.
inline elf_internal_symbol *&elf_cached_local_syms(veld *abfd) {
  return elf_tdata(abfd)->link_local_symbols;
}
// A section's cached contents, or null.
inline veld_byte *&elf_cached_contents(veld_section *sec) {
  return elf_section_data(sec)->this_header.contents;
}

// Makes heap contents the section's cached contents; the link frees them.
inline void elf_cache_contents(veld_section *sec, veld_byte *contents) {
  elf_cached_contents(sec) = contents;
  elf_section_data(sec)->link_owns_contents = contents != nullptr;
}
// Frees what a link cached on an input: relocations, contents, local
// symbols and the global symbol entries.
void _veld_elf_link_free_cached(veld *abfd);

// The section's relocations (reloc_count entries, REL entries with addend
// 0): its cached_relocs when set, else read anew into a heap array that
// becomes cached_relocs when `keep_memory`, and otherwise belongs to the
// caller.  Null with the error code set when they cannot be read or do not
// fit the object (an offset or symbol index out of range is left to the
// users, which check it).
elf_internal_rela *_veld_elf_link_read_relocs(veld *abfd, veld_section *sec,
                                              bool keep_memory);
// The object's local symbols: the cached ones, else read anew (heap; the
// caller frees them).  Null when there are none or they cannot be read.
elf_internal_symbol *_veld_elf_link_local_syms(veld *abfd);
// The name of a local symbol: from the string table, or its section's name.
const char *_veld_elf_local_sym_name(veld *abfd, const elf_internal_symbol *sym,
                                     veld_section *sec);
// The address a local symbol stands for once its section is placed (just
// its value when it has no section).
veld_vma _veld_elf_local_sym_address(veld *abfd, const elf_internal_symbol *sym);
// The address a defined global entry stands for (0 when its section has no
// output section).
veld_vma _veld_link_entry_address(const veld_link_hash_entry *h);

// Internal section kinds of sec_info_type.
inline constexpr unsigned SEC_INFO_TYPE_NONE = 0;
inline constexpr unsigned SEC_INFO_TYPE_MERGE = 2;
inline constexpr unsigned SEC_INFO_TYPE_JUST_SYMS = 4;

// A section the link discarded: placed in "*ABS*" though it is neither
// that section nor a merged or symbols-only one.
bool discarded_section(const veld_section *sec);

// ---- generic relocation helpers ----------------------------------------------

// Applies `value` to the field at `location` as the description says and
// reports overflow; the field is 1, 2 or 4 bytes, any other size aborts.
veld_reloc_status _veld_relocate_contents(const veld_reloc_howto *howto,
                                          veld *input_abfd, veld_vma value,
                                          veld_byte *location);
// Applies a relocation of the generic kind at `offset` of a section's
// contents: out of range when the field does not lie inside the section.
veld_reloc_status _veld_final_link_relocate(const veld_reloc_howto *howto,
                                            veld *input_abfd,
                                            veld_section *input_section,
                                            veld_byte *contents,
                                            veld_vma offset, veld_vma value,
                                            veld_vma addend);
// Clears the destination-mask bits of the field at `offset` (a relocation
// against a discarded section); nothing when the field lies outside.
void _veld_clear_contents(const veld_reloc_howto *howto, veld *input_abfd,
                          veld_section *input_section, veld_byte *contents,
                          veld_vma offset);
// Whether `bytes` bytes at `offset` lie wholly inside the section's
// contents (its size before relaxation while the input is read).
bool _veld_reloc_offset_in_range(const veld *abfd, const veld_section *sec, veld_vma offset,
                                 unsigned bytes);
// Bytes of the field a description patches: 1, 2 or 4.
unsigned veld_get_reloc_size(const veld_reloc_howto *howto);


// ---- the AVR back end's link-time operations (elf32-avr.cc) -----------------

bool elf32_avr_relocate_section(veld *output_abfd, veld_link_info *info,
                                veld *input_abfd, veld_section *input_section,
                                veld_byte *contents, elf_internal_rela *relocs,
                                elf_internal_symbol *local_syms,
                                veld_section **local_sections);
veld_vma avr_get_stub_addr(veld_vma address, elf32_avr_link_hash_table *htab);
bool elf32_avr_relax_section(veld *abfd, veld_section *sec,
                             veld_link_info *info, bool *again);
bool elf32_avr_relax_delete_bytes(veld *abfd, veld_section *sec,
                                  veld_vma address, int count);

// The AVR table of a link, or null when the table is another back end's.
inline elf32_avr_link_hash_table *avr_link_hash_table(veld_link_info *info) {
  if (info->hash == nullptr || info->hash->hash_table_id != AVR_ELF_DATA) return nullptr;
  return reinterpret_cast<elf32_avr_link_hash_table *>(info->hash);
}

#endif
