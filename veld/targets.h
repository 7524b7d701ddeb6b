// Internal side of the target vectors: the common stub filling every vector
// starts from, the target-triplet patterns, the recognisers of the text and
// raw formats, and the recognition search over an explicit target list.
#ifndef VELD_TARGETS_H
#define VELD_TARGETS_H

#include <span>
#include <type_traits>

#include "veld/archive.h"
#include "veld/veld.h"

// ---- text and raw formats; their readers are not built yet ----

const veld_target *srec_object_p(veld *abfd);
const veld_target *symbolsrec_object_p(veld *abfd);
const veld_target *tekhex_object_p(veld *abfd);
const veld_target *ihex_object_p(veld *abfd);
const veld_target *binary_object_p(veld *abfd);

// ---- target-triplet patterns ----

struct veld_target_match_entry {
  const char *triplet;  // an fnmatch pattern
  const veld_target *vector;
};
extern const std::span<const veld_target_match_entry> veld_target_match;

// ---- the recognition search ----

// veld_check_format_matches over an explicit list of targets: the build's
// list in the library, small lists of stand-in targets in the tests.
bool _veld_check_format_matches_in(veld *abfd, veld_format format,
                                   const char ***matching,
                                   std::span<const veld_target *const> targets);

// ---- the common slot filling ----

// A target with every slot set to the library's generic operations or stubs,
// as used by the formats that are not ELF; each vector overrides the slots its
// format fills itself.
constexpr veld_target veld_generic_target(const char *name,
                                          veld_flavour flavour,
                                          flagword object_flags,
                                          flagword section_flags,
                                          unsigned char match_priority) {
  veld_target t{};
  t.name = name;
  t.flavour = flavour;
  t.byte_order = VELD_ENDIAN_UNKNOWN;
  t.header_byte_order = VELD_ENDIAN_UNKNOWN;
  t.object_flags = object_flags;
  t.section_flags = section_flags;
  t.symbol_leading_char = 0;
  t.ar_pad_char = ' ';
  t.ar_max_namelen = 16;
  t.match_priority = match_priority;

  // Formats without a byte order of their own read as big-endian.
  t.get64 = veld_getb64;
  t.get_signed_64 = veld_getb_signed_64;
  t.put64 = veld_putb64;
  t.get32 = veld_getb32;
  t.get_signed_32 = veld_getb_signed_32;
  t.put32 = veld_putb32;
  t.get16 = veld_getb16;
  t.get_signed_16 = veld_getb_signed_16;
  t.put16 = veld_putb16;
  t.header_get64 = veld_getb64;
  t.header_get_signed_64 = veld_getb_signed_64;
  t.header_put64 = veld_putb64;
  t.header_get32 = veld_getb32;
  t.header_get_signed_32 = veld_getb_signed_32;
  t.header_put32 = veld_putb32;
  t.header_get16 = veld_getb16;
  t.header_get_signed_16 = veld_getb_signed_16;
  t.header_put16 = veld_putb16;

  for (int f = 0; f < veld_type_end; ++f) {
    t.check_format[f] = _veld_dummy_target;
    t.set_format[f] = veld_false;
    t.write_contents[f] = veld_false;
  }

  t.close_and_cleanup = _veld_archive_close_and_cleanup;
  t.free_cached_info = veld_true;
  t.new_section_hook = _veld_generic_new_section_hook;
  t.get_section_contents = _veld_generic_get_section_contents;
  t.get_section_contents_in_window =
      _veld_generic_get_section_contents_in_window;

  t.copy_private_veld_data = veld_true;
  t.merge_private_veld_data = veld_true;
  t.init_private_section_data = veld_true;
  t.copy_private_section_data = veld_true;
  t.copy_private_symbol_data = veld_true;
  t.copy_private_header_data = veld_true;
  t.set_private_flags = veld_true;
  t.print_private_veld_data = veld_true;

  t.core_file_failing_command = _veld_nocore_core_file_failing_command;
  t.core_file_failing_signal = _veld_nocore_core_file_failing_signal;
  t.core_file_matches_executable_p =
      _veld_nocore_core_file_matches_executable_p;
  t.core_file_pid = _veld_nocore_core_file_pid;

  t.slurp_armap = veld_false;
  t.slurp_extended_name_table = veld_false;
  t.construct_extended_name_table = veld_false;
  t.truncate_arname = veld_void;
  t.write_armap = veld_false;
  t.read_ar_hdr = veld_nullvoidptr;
  t.write_ar_hdr = veld_false;
  t.openr_next_archived_file = veld_nullvoidptr;
  t.get_elt_at_index = veld_nullvoidptr;
  t.stat_arch_elt = veld_generic_stat_arch_elt;
  t.update_armap_timestamp = veld_true;

  // The generic symbol operations; "verilog" and "ihex" put
  // stubs back in the label and minisymbol slots.
  t.get_symtab_upper_bound = _veld_n1;
  t.canonicalize_symtab = _veld_n1;
  t.make_empty_symbol = _veld_generic_make_empty_symbol;
  t.print_symbol = veld_void;
  t.get_symbol_info = veld_void;
  t.is_local_label_name = veld_generic_is_local_label_name;
  t.is_target_special_symbol = veld_false;
  t.get_lineno = veld_nullvoidptr;
  t.find_nearest_line = veld_false;
  t.find_nearest_line_discriminator = veld_false;
  t.find_line = veld_false;
  t.find_inliner_info = veld_false;
  t.make_debug_symbol = veld_nullvoidptr;
  t.read_minisymbols = _veld_generic_read_minisymbols;
  t.minisymbol_to_symbol = _veld_generic_minisymbol_to_symbol;

  t.get_reloc_upper_bound = _veld_norelocs_get_reloc_upper_bound;
  t.canonicalize_reloc = _veld_norelocs_canonicalize_reloc;
  t.reloc_type_lookup = veld_nullvoidptr;
  t.reloc_name_lookup = veld_nullvoidptr;

  t.set_arch_mach = veld_default_set_arch_mach;
  t.set_section_contents = veld_false;

  t.sizeof_headers = veld_0;
  t.get_relocated_section_contents = veld_nullvoidptr;
  t.relax_section = veld_generic_relax_section;
  t.link_hash_table_create = veld_nullvoidptr;
  t.link_hash_table_free = veld_void;
  t.link_add_symbols = veld_false;
  t.link_just_syms = veld_void;
  t.copy_link_hash_symbol_type = veld_void;
  t.final_link = veld_false;
  t.link_split_section = veld_false;
  t.gc_sections = veld_false;
  t.lookup_section_flags = veld_false;
  t.merge_sections = veld_false;
  t.is_group_section = veld_false;
  t.discard_group = veld_false;
  t.section_already_linked = veld_false;
  t.define_common_symbol = veld_false;

  t.get_dynamic_symtab_upper_bound = _veld_n1;
  t.canonicalize_dynamic_symtab = _veld_n1;
  t.get_synthetic_symtab = _veld_n1;
  t.get_dynamic_reloc_upper_bound = _veld_n1;
  t.canonicalize_dynamic_reloc = _veld_n1;

  t.alternative_target = nullptr;
  t.backend_data = nullptr;
  return t;
}

// What sets the vector of one non-ELF format apart from the generic target:
// the identity, the operations the format brings, and a few switches.  A
// null operation keeps the generic slot.
struct veld_format_vector {
  const char *name;
  veld_flavour flavour;
  flagword object_flags;
  flagword section_flags;
  unsigned char match_priority = 0;
  std::remove_extent_t<decltype(veld_target::check_format)> object_p = nullptr;
  std::remove_extent_t<decltype(veld_target::set_format)> mkobject = nullptr;
  std::remove_extent_t<decltype(veld_target::write_contents)> write_contents = nullptr;
  // Archives of such objects can be created and written.
  bool archives = false;
  decltype(veld_target::get_section_contents) get_section_contents = nullptr;
  decltype(veld_target::get_symtab_upper_bound) get_symtab_upper_bound = nullptr;
  decltype(veld_target::canonicalize_symtab) canonicalize_symtab = nullptr;
  decltype(veld_target::make_empty_symbol) make_empty_symbol = nullptr;
  decltype(veld_target::print_symbol) print_symbol = nullptr;
  decltype(veld_target::get_symbol_info) get_symbol_info = nullptr;
  // The format carries no symbols: no label names, no minisymbols.
  bool symbolless = false;
  decltype(veld_target::set_arch_mach) set_arch_mach = nullptr;
  decltype(veld_target::set_section_contents) set_section_contents = nullptr;
  decltype(veld_target::sizeof_headers) sizeof_headers = nullptr;
  decltype(veld_target::relax_section) relax_section = nullptr;
};

constexpr veld_target veld_make_format_target(const veld_format_vector &f) {
  veld_target t = veld_generic_target(f.name, f.flavour, f.object_flags,
                                      f.section_flags, f.match_priority);
  const auto set = [](auto &slot, auto operation) {
    if (operation != nullptr) slot = operation;
  };
  set(t.check_format[veld_object], f.object_p);
  set(t.set_format[veld_object], f.mkobject);
  set(t.write_contents[veld_object], f.write_contents);
  if (f.archives) {
    t.set_format[veld_archive] = _veld_generic_mkarchive;
    t.write_contents[veld_archive] = _veld_write_archive_contents;
  }
  set(t.get_section_contents, f.get_section_contents);
  if (f.symbolless) {
    t.is_local_label_name = veld_false;
    t.read_minisymbols = _veld_n1;
    t.minisymbol_to_symbol = veld_nullvoidptr;
  }
  set(t.get_symtab_upper_bound, f.get_symtab_upper_bound);
  set(t.canonicalize_symtab, f.canonicalize_symtab);
  set(t.make_empty_symbol, f.make_empty_symbol);
  set(t.print_symbol, f.print_symbol);
  set(t.get_symbol_info, f.get_symbol_info);
  set(t.set_arch_mach, f.set_arch_mach);
  set(t.set_section_contents, f.set_section_contents);
  set(t.sizeof_headers, f.sizeof_headers);
  set(t.relax_section, f.relax_section);
  return t;
}

#endif
