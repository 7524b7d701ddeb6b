// Internal interface of the ELF back ends: on-file layouts, the in-memory
// forms of ELF headers, the per-descriptor and per-section ELF records and
// the back-end record each ELF target vector points at.
#ifndef VELD_ELF_VELD_H
#define VELD_ELF_VELD_H

#include <cstdint>
#include <span>

#include "veld/targets.h"
#include "veld/veld.h"

// ---- ELF constants --------------------------------------------------------

inline constexpr unsigned ELF32_EHDR_SIZE = 52;
inline constexpr unsigned ELF32_SHDR_SIZE = 40;
inline constexpr unsigned ELF32_PHDR_SIZE = 32;

inline constexpr unsigned EI_CLASS = 4;
inline constexpr unsigned EI_DATA = 5;
inline constexpr unsigned EI_VERSION = 6;
inline constexpr unsigned EI_OSABI = 7;
inline constexpr unsigned EI_NIDENT = 16;
inline constexpr unsigned ELFCLASS32 = 1;
inline constexpr unsigned ELFDATA2LSB = 1;
inline constexpr unsigned ELFDATA2MSB = 2;
inline constexpr unsigned EV_CURRENT = 1;

inline constexpr unsigned ET_NONE = 0;
inline constexpr unsigned ET_REL = 1;
inline constexpr unsigned ET_EXEC = 2;
inline constexpr unsigned ET_DYN = 3;
inline constexpr unsigned ET_CORE = 4;

inline constexpr unsigned EM_NONE = 0;
inline constexpr unsigned EM_AVR = 83;
inline constexpr unsigned EM_AVR_OLD = 0x1057;

inline constexpr unsigned SHN_XINDEX = 0xFFFF;
inline constexpr unsigned PN_XNUM = 0xFFFF;

inline constexpr unsigned SHT_NULL = 0;
inline constexpr unsigned SHT_PROGBITS = 1;
inline constexpr unsigned SHT_SYMTAB = 2;
inline constexpr unsigned SHT_STRTAB = 3;
inline constexpr unsigned SHT_RELA = 4;
inline constexpr unsigned SHT_HASH = 5;
inline constexpr unsigned SHT_DYNAMIC = 6;
inline constexpr unsigned SHT_NOTE = 7;
inline constexpr unsigned SHT_NOBITS = 8;
inline constexpr unsigned SHT_REL = 9;
inline constexpr unsigned SHT_SHLIB = 10;
inline constexpr unsigned SHT_DYNSYM = 11;
inline constexpr unsigned SHT_INIT_ARRAY = 14;
inline constexpr unsigned SHT_FINI_ARRAY = 15;
inline constexpr unsigned SHT_PREINIT_ARRAY = 16;
inline constexpr unsigned SHT_GROUP = 17;
inline constexpr unsigned SHT_SYMTAB_SHNDX = 18;
inline constexpr unsigned SHT_GNU_ATTRIBUTES = 0x6FFFFFF5;
inline constexpr unsigned SHT_GNU_HASH = 0x6FFFFFF6;
inline constexpr unsigned SHT_GNU_LIBLIST = 0x6FFFFFF7;
inline constexpr unsigned SHT_GNU_verdef = 0x6FFFFFFD;
inline constexpr unsigned SHT_GNU_verneed = 0x6FFFFFFE;
inline constexpr unsigned SHT_GNU_versym = 0x6FFFFFFF;

inline constexpr unsigned SHF_WRITE = 0x1;
inline constexpr unsigned SHF_ALLOC = 0x2;
inline constexpr unsigned SHF_EXECINSTR = 0x4;
inline constexpr unsigned SHF_MERGE = 0x10;
inline constexpr unsigned SHF_STRINGS = 0x20;
inline constexpr unsigned SHF_INFO_LINK = 0x40;
inline constexpr unsigned SHF_LINK_ORDER = 0x80;
inline constexpr unsigned SHF_OS_NONCONFORMING = 0x100;
inline constexpr unsigned SHF_GROUP = 0x200;
inline constexpr unsigned SHF_TLS = 0x400;
inline constexpr unsigned SHF_EXCLUDE = 0x80000000u;

inline constexpr unsigned PT_NULL = 0;
inline constexpr unsigned PT_LOAD = 1;
inline constexpr unsigned PT_TLS = 7;
inline constexpr unsigned PF_X = 0x1;
inline constexpr unsigned PF_W = 0x2;

inline constexpr unsigned GRP_COMDAT = 0x1;

// Largest section count whose header table still fits a 32-bit offset
// (0xFFFFFFFF / 56, the size of the in-memory header record on the original
// host); larger counts are refused before anything is allocated.
inline constexpr std::uint32_t ELF_MAX_SECTION_COUNT = 0x4924924;
// Extended section counts from this value up are reserved.
inline constexpr std::uint32_t SHN_LORESERVE_EXTENDED = 0xFFFFFF00;

// AVR e_flags: the low seven bits are the machine, bit 7 marks an object
// prepared for linker relaxation.
inline constexpr std::uint32_t EF_AVR_MACH = 0x7F;
inline constexpr std::uint32_t EF_AVR_LINKRELAX_PREPARED = 0x80;

// ---- in-memory forms of the headers ---------------------------------------

struct elf_file_header {
  unsigned char e_ident[EI_NIDENT];
  std::uint32_t e_entry;
  std::uint32_t e_phoff;
  std::uint32_t e_shoff;
  std::uint32_t e_version;
  std::uint32_t e_flags;
  std::uint16_t e_type;
  std::uint16_t e_machine;
  // Widened so that the extended counts taken from section 0 fit.
  std::uint32_t e_ehsize;
  std::uint32_t e_phentsize;
  std::uint32_t e_phnum;
  std::uint32_t e_shentsize;
  std::uint32_t e_shnum;
  std::uint32_t e_shstrndx;
};

struct elf_section_header {
  std::uint32_t sh_name;
  std::uint32_t sh_type;
  std::uint32_t sh_flags;
  std::uint32_t sh_addr;
  veld_file_offset sh_offset;
  std::uint32_t sh_size;
  std::uint32_t sh_link;
  std::uint32_t sh_info;
  std::uint32_t sh_addralign;
  std::uint32_t sh_entsize;
  veld_section* section;      // the library section made from this header
  unsigned char* contents;    // the section's bytes once read
};

struct elf_program_header {
  std::uint32_t p_type;
  std::uint32_t p_flags;
  std::uint32_t p_offset;
  std::uint32_t p_vaddr;
  std::uint32_t p_paddr;
  std::uint32_t p_filesz;
  std::uint32_t p_memsz;
  std::uint32_t p_align;
};

// ---- back-end record ------------------------------------------------------

// Opaque tags telling the AVR back end's data from the generic one's.
enum class elf_backend_id : std::uint8_t { generic = 0, avr = 1 };

struct elf_size_info {
  unsigned char sizeof_ehdr;
  unsigned char sizeof_phdr;
  unsigned char sizeof_shdr;
  unsigned char sizeof_rel;
  unsigned char sizeof_rela;
  unsigned char sizeof_sym;
  unsigned char sizeof_dyn;
  unsigned char arch_size;
};

inline constexpr elf_size_info elf32_size_info = {52, 32, 40, 8, 12, 16, 8, 32};

struct elf_special_section;

// One REL or RELA entry as read; a REL entry has addend 0.
struct elf_internal_rela {
  veld_vma r_offset;
  std::uint32_t r_info;  // symbol index in the high 24 bits, type in the low 8
  veld_vma r_addend;
};
inline constexpr std::uint32_t elf32_r_sym(std::uint32_t info) { return info >> 8; }
inline constexpr std::uint32_t elf32_r_type(std::uint32_t info) { return info & 0xFF; }

struct elf_backend_record {
  veld_architecture architecture;
  elf_backend_id backend_id;
  unsigned machine_code;
  unsigned alt_machine_code_1;
  unsigned alt_machine_code_2;
  unsigned char os_abi;
  veld_vma max_page_size;
  veld_vma min_page_size;
  veld_vma common_page_size;
  bool sign_extend_addresses;
  const elf_size_info* size_info;
  // Relocation description lookups; filled in by the relocation readers.
  void (*rela_to_howto)(veld*, veld_reloc_entry*, elf_internal_rela*);
  void (*rel_to_howto)(veld*, veld_reloc_entry*, elf_internal_rela*);
  bool (*object_check)(veld*);
  void (*final_write)(veld*, bool linker);
  bool (*section_from_header)(veld*, elf_section_header*, const char* name, int index);
  const elf_special_section* (*section_type_attributes)(veld*, veld_section*);
  bool (*section_from_program_header)(veld*, elf_program_header*, int index,
                                      const char* type_name);
  // Reports the link-order warnings; the library's diagnostic printer.
  void (*link_order_reporter)(const char* format, ...);
  // Applies a section's relocations during a final link (null: the back end
  // cannot link).
  bool (*relocate_section)(veld* output_abfd, veld_link_info* info, veld* input_abfd,
                           veld_section* input_section, veld_byte* contents,
                           struct elf_internal_rela* relocs,
                           struct elf_internal_symbol* local_syms,
                           veld_section** local_sections);
};

// ---- per-descriptor ELF data ------------------------------------------------

struct elf_output_data {
  std::int32_t program_header_size;
};

struct elf_object_data {
  elf_file_header file_header;
  elf_section_header** section_headers;
  std::uint32_t header_count;
  elf_program_header* program_headers;
  elf_backend_id backend_id;

  // Tables the library consumes itself, located while sections are made.
  std::uint32_t symtab_index;
  std::uint32_t dynsymtab_index;
  std::uint32_t symtab_shndx_index;
  std::uint32_t versym_index;
  std::uint32_t verdef_index;
  std::uint32_t verneed_index;
  elf_section_header symtab_header;
  elf_section_header shstrtab_header;
  elf_section_header strtab_header;
  elf_section_header dynsymtab_header;
  elf_section_header dynstrtab_header;
  elf_section_header versym_header;
  elf_section_header verneed_header;
  elf_section_header verdef_header;
  elf_section_header symtab_shndx_header;

  // 0 until groups are first scanned; all ones when there are none.
  std::uint32_t group_count;
  elf_section_header** group_headers;

  veld_size build_id_size;
  unsigned char* build_id;
  void* probe_notes;

  elf_output_data* output_data;

  // Set by a link: the entries of the object's global symbols, and its
  // local symbols as relaxation moves them (heap memory of the link).  The
  // locals have a field of their own: the symbol table's header may also
  // cache that section's bytes read as a string table.
  struct veld_link_hash_entry** global_symbol_entries;
  struct elf_internal_symbol* link_local_symbols;
};

// ---- per-section ELF data -------------------------------------------------

struct elf_section_record {
  elf_section_header this_header;
  elf_section_header* rel_header;
  elf_section_header* rela_header;
  std::uint32_t this_index;
  veld_section* linked_to;
  const char* group_name;
  veld_section* group_section;
  veld_section* next_in_group;

  // Kept by a link: the relocations as relaxed, and whether the contents
  // cached in this_header are heap memory of the link.
  struct elf_internal_rela* cached_relocs;
  bool link_owns_contents;
};

// A group section's contents once converted: sh_size / 4 slots of pointer
// size (the buffer is allocated that large); slot 0 keeps the flag word,
// slots 1 onward point at the members' section headers.
union elf_group_slot {
  std::uint32_t flags;
  elf_section_header* member;
};
inline elf_group_slot* elf_group_slots(elf_section_header* group) {
  return reinterpret_cast<elf_group_slot*>(group->contents);
}

// ---- accessors --------------------------------------------------------------

inline elf_object_data* elf_tdata(veld* abfd) {
  return static_cast<elf_object_data*>(abfd->format_data);
}
inline const elf_backend_record* elf_backend(const veld* abfd) {
  return static_cast<const elf_backend_record*>(abfd->target->backend_data);
}
inline elf_section_record* elf_section_data(veld_section* sec) {
  return static_cast<elf_section_record*>(sec->format_data);
}

// ---- header recognition (elfcode.cc) ----------------------------------------

extern const elf_backend_record elf32_generic_backend;
extern const elf_backend_record elf32_avr_backend;

const veld_target* veld_elf32_object_p(veld* abfd);
bool veld_elf_make_object(veld* abfd);
// The swap-ins decode on-file bytes with the descriptor's header accessors;
// the spans are exactly one structure long.
void elf_swap_ehdr_in(const veld* abfd, std::span<const unsigned char, ELF32_EHDR_SIZE> src,
                      elf_file_header* dst);
void elf_swap_shdr_in(const veld* abfd, std::span<const unsigned char, ELF32_SHDR_SIZE> src,
                      elf_section_header* dst);
void veld_elf32_swap_phdr_in(const veld* abfd,
                             std::span<const unsigned char, ELF32_PHDR_SIZE> src,
                             elf_program_header* dst);
bool _veld_elf_set_arch_mach(veld* abfd, veld_architecture arch, uint32_t machine);
veld_section* veld_section_from_elf_index(veld* abfd, unsigned int index);

// ---- the AVR back end (elf32-avr.cc) ----------------------------------------

bool elf32_avr_object_p(veld* abfd);
void veld_elf_avr_final_write_processing(veld* abfd, bool linker);
// The listed AVR machine number for e_flags' low bits, else 2.
uint32_t elf32_avr_machine_from_number(uint32_t number);

// The AVR relocation table: rows 0 to 29, indexed by ELF type.
inline constexpr unsigned R_AVR_max = 30;
extern const std::span<const veld_reloc_howto, R_AVR_max> elf_avr_howto_table;
// Sets the entry's description from the low 8 bits of r_info; a type of 30
// or more is an assertion report and leaves no description (null).
void avr_info_to_howto_rela(veld* abfd, veld_reloc_entry* cache_ptr, elf_internal_rela* dst);
const veld_reloc_howto* veld_elf32_veld_reloc_type_lookup(veld* abfd, veld_reloc_code code);
const veld_reloc_howto* veld_elf32_veld_reloc_name_lookup(veld* abfd, const char* name);
// The special function of every AVR row.
veld_reloc_status veld_elf_generic_reloc(veld* abfd, veld_reloc_entry* reloc,
                                         veld_symbol* symbol, void* data,
                                         veld_section* input_section, veld* output,
                                         char** error_message);

// ---- sections (elf.cc) ------------------------------------------------------

bool veld_section_from_shdr(veld* abfd, unsigned int shindex);
bool _veld_elf_make_section_from_shdr(veld* abfd, elf_section_header* hdr, const char* name,
                                      int shindex);
bool _veld_elf_new_section_hook(veld* abfd, veld_section* sec);
const elf_special_section* _veld_elf_get_sec_type_attr(veld* abfd, veld_section* sec);
bool _veld_elf_make_section_from_phdr(veld* abfd, elf_program_header* hdr, int index,
                                      const char* type_name);
const char* veld_elf_string_from_elf_section(veld* abfd, unsigned int shindex,
                                             unsigned int strindex);
bool _veld_elf_close_and_cleanup(veld* abfd);

// The library symbol of an ELF object: the generic symbol, then the ELF
// symbol it was read from.
struct elf_internal_symbol {
  veld_vma st_value;
  std::uint32_t st_size;
  std::uint32_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char target_internal;
  std::uint32_t st_shndx;
};
struct elf_symbol {
  veld_symbol symbol;
  elf_internal_symbol internal_elf_sym;
  std::uint32_t backend_word;
  std::uint16_t version;
};
veld_symbol* _veld_elf_make_empty_symbol(veld* abfd);

// ---- symbols and relocations (elf-symbols.cc) -------------------------------

inline constexpr unsigned ELF32_SYM_SIZE = 16;
inline constexpr unsigned ELF32_REL_SIZE = 8;
inline constexpr unsigned ELF32_RELA_SIZE = 12;
// Reserved section indexes 0xFF00 to 0xFFFE as stored in st_shndx of an
// internal symbol.
inline constexpr std::uint32_t SHN_UNDEF = 0;
inline constexpr std::uint32_t SHN_ABS_INTERNAL = 0xFFFFFFF1u;
inline constexpr std::uint32_t SHN_COMMON_INTERNAL = 0xFFFFFFF2u;

// Converts one on-file symbol; `shndx` is its extended section index entry
// (4 bytes) or null.  False only for st_shndx 0xFFFF without an entry.
bool veld_elf32_swap_symbol_in(const veld* abfd, std::span<const unsigned char, ELF32_SYM_SIZE> src,
                               const unsigned char* shndx, elf_internal_symbol* dst);
// Reads `count` symbols from `first` on of the table `symtab`.  Fills
// `internal` when given, else returns a buffer from the C heap that the
// caller frees; null on failure.  The external buffers, when given, receive
// the raw symbols (count * 16 bytes) and extended indexes (count * 4 bytes).
elf_internal_symbol* veld_elf_get_elf_syms(veld* abfd, elf_section_header* symtab, size_t count,
                                           size_t first, elf_internal_symbol* internal,
                                           void* external, void* external_shndx);
// The name of a symbol of table `symtab`; never null.
const char* veld_elf_sym_name(veld* abfd, elf_section_header* symtab,
                              const elf_internal_symbol* symbol, veld_section* section);
long veld_elf32_slurp_symbol_table(veld* abfd, veld_symbol** symbols, bool dynamic);
long _veld_elf_get_symtab_upper_bound(veld* abfd);
long _veld_elf_get_dynamic_symtab_upper_bound(veld* abfd);
long _veld_elf_canonicalize_symtab(veld* abfd, veld_symbol** symbols);
long _veld_elf_canonicalize_dynamic_symtab(veld* abfd, veld_symbol** symbols);
bool _veld_elf_is_local_label_name(veld* abfd, const char* name);
void _veld_elf_print_symbol(veld* abfd, void* file, veld_symbol* symbol,
                            veld_print_symbol_type how);
void _veld_elf_get_symbol_info(veld* abfd, veld_symbol* symbol, veld_symbol_info_record* ret);

void veld_elf32_swap_reloc_in(const veld* abfd, std::span<const unsigned char, ELF32_REL_SIZE> src,
                              elf_internal_rela* dst);
void veld_elf32_swap_reloca_in(const veld* abfd,
                               std::span<const unsigned char, ELF32_RELA_SIZE> src,
                               elf_internal_rela* dst);
bool veld_elf32_slurp_reloc_table(veld* abfd, veld_section* section, veld_symbol** symbols,
                                  bool dynamic);
long _veld_elf_get_reloc_upper_bound(veld* abfd, veld_section* section);
long _veld_elf_canonicalize_reloc(veld* abfd, veld_section* section, veld_reloc_entry** relocs,
                                  veld_symbol** symbols);
long _veld_elf_get_dynamic_reloc_upper_bound(veld* abfd);
long _veld_elf_canonicalize_dynamic_reloc(veld* abfd, veld_reloc_entry** relocs,
                                          veld_symbol** symbols);

// The generic back ends' description of every relocation: "UNKNOWN".
extern const veld_reloc_howto elf_generic_unknown_howto;
void elf_generic_info_to_howto(veld* abfd, veld_reloc_entry* entry, elf_internal_rela* rela);
void elf_generic_info_to_howto_rel(veld* abfd, veld_reloc_entry* entry, elf_internal_rela* rela);
// Adding a generic ELF object's symbols to a link: objects with relocations
// are refused.
bool elf32_generic_link_add_symbols(veld* abfd, veld_link_info* info);

// ---- core files: not read by this build (elfcode.cc) ------------------------

const veld_target* veld_elf32_core_file_p(veld* abfd);
bool veld_elf_mkcorefile(veld* abfd);

// ---- the ELF target vectors --------------------------------------------------

// The slots shared by the three ELF targets; they differ in name, byte
// order, priority, alternative and back end.
constexpr veld_target veld_elf32_target(const char* name, bool big_endian,
                                        unsigned char match_priority,
                                        const veld_target* alternative,
                                        const elf_backend_record* backend) {
  veld_target t = veld_generic_target(name, veld_target_elf_flavour, 0x181FF,
                                      0x3C1A13F, match_priority);
  const veld_endian order = big_endian ? VELD_ENDIAN_BIG : VELD_ENDIAN_LITTLE;
  t.byte_order = order;
  t.header_byte_order = order;
  t.ar_pad_char = '/';
  t.ar_max_namelen = 15;
  if (!big_endian) {
    t.get64 = t.header_get64 = veld_getl64;
    t.get_signed_64 = t.header_get_signed_64 = veld_getl_signed_64;
    t.put64 = t.header_put64 = veld_putl64;
    t.get32 = t.header_get32 = veld_getl32;
    t.get_signed_32 = t.header_get_signed_32 = veld_getl_signed_32;
    t.put32 = t.header_put32 = veld_putl32;
    t.get16 = t.header_get16 = veld_getl16;
    t.get_signed_16 = t.header_get_signed_16 = veld_getl_signed_16;
    t.put16 = t.header_put16 = veld_putl16;
  }

  t.check_format[veld_object] = veld_elf32_object_p;
  t.check_format[veld_archive] = veld_generic_archive_p;
  t.check_format[veld_core] = veld_elf32_core_file_p;
  t.set_format[veld_object] = veld_elf_make_object;
  t.set_format[veld_archive] = _veld_generic_mkarchive;
  t.set_format[veld_core] = veld_elf_mkcorefile;
  // Writing ELF files belongs to the link and output code, not built here.
  t.write_contents[veld_archive] = _veld_write_archive_contents;

  t.close_and_cleanup = _veld_elf_close_and_cleanup;
  t.free_cached_info = _veld_free_cached_info;
  t.new_section_hook = _veld_elf_new_section_hook;
  t.get_section_contents = _veld_generic_get_section_contents;

  t.slurp_armap = veld_slurp_armap;
  t.slurp_extended_name_table = _veld_slurp_extended_name_table;
  t.construct_extended_name_table =
      _veld_archive_coff_construct_extended_name_table;
  t.truncate_arname = veld_dont_truncate_arname;
  t.write_armap = coff_write_armap;
  t.read_ar_hdr = _veld_generic_read_ar_hdr;
  t.write_ar_hdr = _veld_generic_write_ar_hdr;
  t.openr_next_archived_file = veld_generic_openr_next_archived_file;
  t.get_elt_at_index = _veld_generic_get_elt_at_index;
  t.stat_arch_elt = veld_generic_stat_arch_elt;
  t.update_armap_timestamp = veld_true;

  t.get_symtab_upper_bound = _veld_elf_get_symtab_upper_bound;
  t.canonicalize_symtab = _veld_elf_canonicalize_symtab;
  t.make_empty_symbol = _veld_elf_make_empty_symbol;
  t.print_symbol = _veld_elf_print_symbol;
  t.get_symbol_info = _veld_elf_get_symbol_info;
  t.is_local_label_name = _veld_elf_is_local_label_name;
  t.get_reloc_upper_bound = _veld_elf_get_reloc_upper_bound;
  t.canonicalize_reloc = _veld_elf_canonicalize_reloc;
  t.get_dynamic_symtab_upper_bound = _veld_elf_get_dynamic_symtab_upper_bound;
  t.canonicalize_dynamic_symtab = _veld_elf_canonicalize_dynamic_symtab;
  t.get_dynamic_reloc_upper_bound = _veld_elf_get_dynamic_reloc_upper_bound;
  t.canonicalize_dynamic_reloc = _veld_elf_canonicalize_dynamic_reloc;
  t.set_arch_mach = _veld_elf_set_arch_mach;

  t.alternative_target = alternative;
  t.backend_data = backend;
  return t;
}

#endif
