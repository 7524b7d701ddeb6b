// ELF symbols and relocations: converting symbol table entries into library
// symbols (with the extended section index table and the version index of
// dynamic symbols), symbol names, the symbol table slots, REL and RELA
// entries turned into relocation entries with their descriptions, and the
// generic back ends' "UNKNOWN" description.
//
// Every count and offset comes from the file: each table is proven to lie
// within the data before anything is allocated by its size, and every byte
// is read through a bounds-checked view.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veld/elf-sections.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

// Passes a printf-style message to the library's error handler, with the format put through
// veld_text.
void report(const char *format, auto... args) {
  _veld_error_handler(veld_text(format), args...);
}

bool header_is_big_endian(const veld *abfd) {
  return abfd->target->header_byte_order == VELD_ENDIAN_BIG;
}

// Leaves veld_error_file_truncated unless a system call failed first.
void set_truncated() {
  if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
}

// In st_info the binding sits in the high four bits and the type in the low four; these constants
// are compared against those fields.
constexpr unsigned STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2, STB_GNU_UNIQUE = 10;
constexpr unsigned STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4,
                   STT_COMMON = 5, STT_TLS = 6, STT_RELC = 8, STT_SRELC = 9,
                   STT_GNU_IFUNC = 10;

// Symbol flags for each ELF symbol type.
struct type_flags {
  unsigned type;
  flagword flags;
};
// Types that have no row here, including 0, get no flags from flags_of_type.
constexpr type_flags symbol_type_flags[] = {
    {STT_OBJECT, VELD_SYM_OBJECT},
    {STT_COMMON, VELD_SYM_OBJECT},
    {STT_FUNC, VELD_SYM_FUNCTION},
    {STT_SECTION, VELD_SYM_SECTION | VELD_SYM_DEBUGGING},
    {STT_FILE, VELD_SYM_FILE | VELD_SYM_DEBUGGING},
    {STT_TLS, VELD_SYM_THREAD_LOCAL},
    {STT_RELC, VELD_SYM_COMPLEX_RELOC},
    {STT_SRELC, VELD_SYM_SIGNED_COMPLEX_RELOC},
    {STT_GNU_IFUNC, VELD_SYM_INDIRECT_FUNCTION},
};

flagword flags_of_type(unsigned type) {
  for (const type_flags &row : symbol_type_flags)
    if (row.type == type) return row.flags;
  return 0;
}

// A global symbol gets VELD_SYM_GLOBAL only when it is defined, so an undefined or common global
// gets no binding flag. Unknown bindings also give 0.
flagword flags_of_binding(unsigned binding, std::uint32_t shndx) {
  switch (binding) {
    case STB_LOCAL:
      return VELD_SYM_LOCAL;
    case STB_GLOBAL:
      return shndx != SHN_UNDEF && shndx != SHN_COMMON_INTERNAL ? VELD_SYM_GLOBAL : 0;
    case STB_WEAK:
      return VELD_SYM_WEAK;
    case STB_GNU_UNIQUE:
      return VELD_SYM_UNIQUE;
    default:
      return 0;
  }
}

// The three special indexes map to the shared undefined, absolute and common sections. An index
// with no matching section falls back to the absolute section rather than null, so callers can
// always read the result's vma.
veld_section *section_of_symbol(veld *abfd, std::uint32_t shndx) {
  switch (shndx) {
    case SHN_UNDEF:
      return veld_und_section_ptr();
    case SHN_ABS_INTERNAL:
      return veld_abs_section_ptr();
    case SHN_COMMON_INTERNAL:
      return veld_com_section_ptr();
    default: {
      veld_section *sec = veld_section_from_elf_index(abfd, shndx);
      return sec != nullptr ? sec : veld_abs_section_ptr();
    }
  }
}

// The symbol table of the object, or its dynamic one.
elf_section_header *symbol_table_header(veld *abfd, bool dynamic) {
  elf_object_data *tdata = elf_tdata(abfd);
  return dynamic ? &tdata->dynsymtab_header : &tdata->symtab_header;
}

// The 16-bit version index of each dynamic symbol, or nothing when there
// are none to use.  A failed read is an error (the outer nothing).
std::optional<std::optional<std::vector<std::uint16_t>>> read_versions(veld *abfd,
                                                                       size_t count) {
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_section_header &versym = tdata->versym_header;
  // The version table has one 2-byte entry for each symbol, including symbol 0, so 20 symbols need
  // 40 bytes. A mismatch is only reported and yields an empty inner optional, so the symbols are
  // still read, just without versions.
  if (versym.sh_size / 2 != count) {
    report("%s: version count (%ld) does not match symbol count (%ld)", abfd->filename,
           static_cast<long>(versym.sh_size / 2), static_cast<long>(count));
    return std::optional<std::vector<std::uint16_t>>();
  }
  // The range is proven to lie within the data before the buffer is allocated; when it does not,
  // the error is left set.
  const auto raw = _veld_elf_read_at(abfd, versym.sh_offset, uint64_t{2} * count);
  if (!raw) return std::nullopt;
  const ByteReader bytes(raw->data(), raw->size());
  const bool big = header_is_big_endian(abfd);
  std::vector<std::uint16_t> versions(count);
  // Each read ends at most at 2 * count bytes, which is the buffer's size, so the dereference
  // cannot fail.
  for (size_t i = 0; i < count; ++i) versions[i] = *bytes.u16(uint64_t{2} * i, big);
  return std::optional(std::move(versions));
}

// Converts one REL or RELA entry of `entry_size` bytes at `offset` of `bytes`.
bool swap_relocation_in(const veld *abfd, const ByteReader &bytes, uint64_t offset,
                        unsigned entry_size, elf_internal_rela *dst) {
  // bytes() yields nothing when the entry would run past the buffer; the caller then reports
  // truncation.
  const auto raw = bytes.bytes(offset, entry_size);
  if (!raw) return false;
  // Every entry size other than ELF32_RELA_SIZE is read as REL; read_relocation_section passes
  // only the two valid sizes.
  if (entry_size == ELF32_RELA_SIZE)
    veld_elf32_swap_reloca_in(abfd, std::span<const unsigned char, ELF32_RELA_SIZE>(raw->data(),
                                                                                 ELF32_RELA_SIZE),
                              dst);
  else
    veld_elf32_swap_reloc_in(
        abfd, std::span<const unsigned char, ELF32_REL_SIZE>(raw->data(), ELF32_REL_SIZE), dst);
  return true;
}

// Entries of a relocation section header: sh_size / sh_entsize, 0 for an
// entry size of 0.
std::uint32_t entry_count(const elf_section_header *hdr) {
  // For example, sh_size 80 with sh_entsize 8 gives 10 entries; a null header also gives 0.
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

// Converts the entries of one relocation section into `entries`.
bool read_relocation_section(veld *abfd, veld_section *section, const elf_section_header *hdr,
                             std::uint32_t count, veld_reloc_entry *entries,
                             veld_symbol **symbols, bool dynamic) {
  // Returning before `hdr` is used lets a caller pass a null header with a count of 0, which is
  // how a section's absent REL or RELA header arrives.
  if (count == 0) return true;
  const unsigned entry_size = hdr->sh_entsize;
  // Only the two ELF32 entry sizes are converted; any other size fails with veld_error_bad_value.
  if (entry_size != ELF32_REL_SIZE && entry_size != ELF32_RELA_SIZE) {
    VELD_ASSERT(entry_size == ELF32_REL_SIZE || entry_size == ELF32_RELA_SIZE);
    veld_set_error(veld_error_bad_value);
    return false;
  }
  const auto raw = _veld_elf_read_at(abfd, hdr->sh_offset, uint64_t{count} * entry_size);
  if (!raw) return false;
  const ByteReader bytes(raw->data(), raw->size());

  const elf_backend_record *ebd = elf_backend(abfd);
  // RELA entries use the RELA lookup when the back end has one, and every entry uses it when the
  // back end has no REL lookup; otherwise the REL lookup is used. When neither lookup exists,
  // to_howto is null.
  const bool use_rela_lookup = (entry_size == ELF32_RELA_SIZE && ebd->rela_to_howto != nullptr) ||
                               ebd->rel_to_howto == nullptr;
  const auto to_howto = use_rela_lookup ? ebd->rela_to_howto : ebd->rel_to_howto;
  // In executables and shared objects r_offset is an address, so a non-dynamic read makes it
  // section-relative by subtracting the section's vma. For example, 0x8048010 in a section at
  // 0x8048000 gives 0x10. Dynamic relocations keep the address as read.
  const bool absolute_addresses =
      (abfd->flags & (VELD_EXECUTABLE | VELD_DYNAMIC)) != 0 && !dynamic;
  // Without a symbol array every nonzero symbol index is out of range and is reported.
  const std::uint32_t symbol_count =
      symbols == nullptr ? 0 : dynamic ? abfd->dynamic_symbol_count : abfd->symbol_count;

  for (std::uint32_t i = 0; i < count; ++i) {
    elf_internal_rela rela{};
    if (!swap_relocation_in(abfd, bytes, uint64_t{i} * entry_size, entry_size, &rela)) {
      set_truncated();
      return false;
    }
    veld_reloc_entry &entry = entries[i];
    entry.address = absolute_addresses ? rela.r_offset - section->vma : rela.r_offset;
    const std::uint32_t index = elf32_r_sym(rela.r_info);
    // Index 0 means the entry has no symbol, so it is tied to the absolute section's symbol.
    if (index == 0) {
      entry.symbol = veld_abs_section_ptr()->symbol_ptr_ptr;
    } else if (index > symbol_count) {
      report("%s(%s): relocation %d has invalid symbol index %ld", abfd->filename, section->name,
             static_cast<int>(i), static_cast<long>(index));
      entry.symbol = veld_abs_section_ptr()->symbol_ptr_ptr;
    } else {
      // The slurp leaves out ELF symbol 0, so ELF index 5 is symbols[4], and an index equal to
      // symbol_count is the last valid one.
      entry.symbol = &symbols[index - 1];
    }
    entry.addend = rela.r_addend;
    entry.type = elf32_r_type(rela.r_info);
    entry.howto = nullptr;
    // When there is no lookup, the description stays null.
    if (to_howto != nullptr) to_howto(abfd, &entry, &rela);
  }
  return true;
}

// Proves that a relocation section lies within the data.
bool relocations_fit(veld *abfd, const elf_section_header *hdr) {
  // A missing header passes, matching the null REL or RELA header that read_relocation_section
  // accepts.
  if (hdr == nullptr || _veld_elf_fits_in_data(abfd, hdr->sh_offset, hdr->sh_size)) return true;
  set_truncated();
  return false;
}

}  // namespace

// ---- symbols ------------------------------------------------------------------

bool veld_elf32_swap_symbol_in(const veld *abfd,
                               std::span<const unsigned char, ELF32_SYM_SIZE> src,
                               const unsigned char *shndx, elf_internal_symbol *dst) {
  const ByteReader bytes(src);
  const bool big = header_is_big_endian(abfd);
  dst->st_name = *bytes.u32(0, big);
  dst->st_value = *bytes.u32(4, big);
  dst->st_size = *bytes.u32(8, big);
  dst->st_info = *bytes.u8(12);
  dst->st_other = *bytes.u8(13);
  std::uint32_t section_index = *bytes.u16(14, big);
  // SHN_XINDEX means the real index is the 32-bit value in the extended index table. Without that
  // entry the conversion fails and the caller reports it. Other indexes from 0xFF00 up are moved
  // down by 0x10000.
  if (section_index == SHN_XINDEX) {
    if (shndx == nullptr) return false;
    section_index = *ByteReader(shndx, 4).u32(0, big);
  } else if (section_index >= 0xFF00) {
    section_index -= 0x10000;
  }
  dst->st_shndx = section_index;
  dst->target_internal = 0;
  return true;
}

// Returns `count` symbols from index `first`, either in `internal` or in a malloc'd array the
// caller frees with free. When given, `external` receives the raw entries and `external_shndx`
// receives the raw extended indexes.
elf_internal_symbol *veld_elf_get_elf_syms(veld *abfd, elf_section_header *symtab, size_t count,
                                           size_t first, elf_internal_symbol *internal,
                                           void *external, void *external_shndx) {
  if (count == 0) return internal;
  elf_object_data *tdata = elf_tdata(abfd);
  const elf_section_header &index_table = tdata->symtab_shndx_header;
  // Only the static symbol table is paired with the extended index table; dynamic symbols are read
  // without one.
  const bool has_index_table = symtab == &tdata->symtab_header && index_table.sh_size != 0;

  // The symbols asked for must be in the table, and the table in the file.
  const uint64_t table_count = symtab->sh_size / ELF32_SYM_SIZE;
  // For example, a 160-byte table holds 10 symbols, so first 8 with count 3 fails because 3 > 10 -
  // 8. The subtraction keeps first + count from overflowing.
  if (first > table_count || count > table_count - first) {
    veld_set_error(veld_error_bad_value);
    return nullptr;
  }
  const auto raw = _veld_elf_read_at(
      abfd, symtab->sh_offset + static_cast<veld_file_offset>(first) * ELF32_SYM_SIZE,
      uint64_t{count} * ELF32_SYM_SIZE);
  if (!raw) return nullptr;
  // `external` must have room for count * ELF32_SYM_SIZE bytes.
  if (external != nullptr) std::memcpy(external, raw->data(), raw->size());

  // Extended indexes: only those of the symbols that the index table covers.
  std::vector<veld_byte> shndx_bytes;
  if (has_index_table) {
    // The index table may cover fewer symbols than were asked for. For example, a 40-byte table
    // covers 10 symbols, so first 8 with count 5 reads only 2 entries. Symbols past the table get
    // no index, and an SHN_XINDEX among them fails.
    const uint64_t covered = index_table.sh_size / 4;
    const uint64_t wanted = first < covered ? std::min<uint64_t>(count, covered - first) : 0;
    if (wanted != 0) {
      auto indexes = _veld_elf_read_at(
          abfd, index_table.sh_offset + static_cast<veld_file_offset>(first) * 4, wanted * 4);
      if (!indexes) return nullptr;
      shndx_bytes = std::move(*indexes);
    }
    // Only the bytes that were read are copied, 4 per covered symbol; the rest of `external_shndx`
    // is left untouched.
    if (external_shndx != nullptr)
      std::memcpy(external_shndx, shndx_bytes.data(), shndx_bytes.size());
  }

  elf_internal_symbol *result = internal;
  if (result == nullptr) {
    // Refuses an array whose byte size would pass 0xFFFFFFFF and reports it as out of memory.
    if (count > 0xFFFFFFFFu / sizeof(elf_internal_symbol)) {
      veld_set_error(veld_error_no_memory);
      return nullptr;
    }
    result = static_cast<elf_internal_symbol *>(
        veld_malloc2(static_cast<veld_size>(count), sizeof(elf_internal_symbol)));
    if (result == nullptr) return nullptr;
  }
  const ByteReader symbols(raw->data(), raw->size());
  for (size_t i = 0; i < count; ++i) {
    // `raw` holds exactly `count` entries, so this read always succeeds.
    const auto one = *symbols.bytes(uint64_t{i} * ELF32_SYM_SIZE, ELF32_SYM_SIZE);
    // shndx_bytes holds whole 4-byte entries, so an entry that starts inside it also ends inside
    // it.
    const unsigned char *shndx = uint64_t{i} * 4 < shndx_bytes.size() ? &shndx_bytes[i * 4] : nullptr;
    if (!veld_elf32_swap_symbol_in(
            abfd, std::span<const unsigned char, ELF32_SYM_SIZE>(one.data(), ELF32_SYM_SIZE),
            shndx, &result[i])) {
      report("%B symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", abfd,
             static_cast<unsigned long>(first + i));
      // Only an array allocated here is freed; a caller's array is left partly filled.
      if (internal == nullptr) std::free(result);
      veld_set_error(veld_error_bad_value);
      return nullptr;
    }
  }
  return result;
}

// Looks the name up in the string table that the symbol table links to. An unnamed section symbol
// takes its section's name from the section header string table instead. A missing string gives
// "(null)", and an empty name gives the name of `section` when one is passed.
const char *veld_elf_sym_name(veld *abfd, elf_section_header *symtab,
                              const elf_internal_symbol *symbol, veld_section *section) {
  elf_object_data *tdata = elf_tdata(abfd);
  unsigned table = symtab->sh_link;
  std::uint32_t offset = symbol->st_name;
  // Checking st_shndx against header_count keeps the section_headers lookup in range; out-of-range
  // section symbols keep offset 0.
  if (offset == 0 && (symbol->st_info & 0xF) == STT_SECTION &&
      symbol->st_shndx < tdata->header_count) {
    table = tdata->file_header.e_shstrndx;
    offset = tdata->section_headers[symbol->st_shndx]->sh_name;
  }
  const char *name = veld_elf_string_from_elf_section(abfd, table, offset);
  if (name == nullptr) return "(null)";
  if (*name == '\0' && section != nullptr) return section->name;
  return name;
}

// Builds library symbols, allocated with veld_zalloc2 on the descriptor, from the static or
// dynamic symbol table. It fills `symbols` with their pointers and a terminating null, and returns
// the count without symbol 0, or -1 on error.
long veld_elf32_slurp_symbol_table(veld *abfd, veld_symbol **symbols, bool dynamic) {
  elf_object_data *tdata = elf_tdata(abfd);
  elf_section_header *hdr = symbol_table_header(abfd, dynamic);
  // Version indexes belong to the dynamic symbols only; their names (in the
  // version definition and needs tables) are not read here.
  const bool has_versions = dynamic && tdata->versym_index != 0;

  // Trailing bytes that do not make up a whole entry are ignored.
  const size_t count = hdr->sh_size / ELF32_SYM_SIZE;
  elf_symbol *records = nullptr;
  if (count != 0) {
    std::unique_ptr<elf_internal_symbol, decltype(&std::free)> elf_symbols(
        veld_elf_get_elf_syms(abfd, hdr, count, 0, nullptr, nullptr, nullptr), &std::free);
    if (elf_symbols == nullptr) return -1;
    records = static_cast<elf_symbol *>(
        veld_zalloc2(abfd, static_cast<veld_size>(count), sizeof(elf_symbol)));
    if (records == nullptr) return -1;

    std::optional<std::vector<std::uint16_t>> versions;
    if (has_versions) {
      auto read = read_versions(abfd, count);
      // Only a failed read stops the slurp; a mismatched version count leaves `versions` empty and
      // the loop continues.
      if (!read) return -1;
      versions = std::move(*read);
    }

    // In executables and shared objects values are addresses, and they are made relative to their
    // section's vma; for example, 0x8048100 in a section at 0x8048000 becomes 0x100. This applies
    // to dynamic symbols too.
    const bool relative_values = (abfd->flags & (VELD_EXECUTABLE | VELD_DYNAMIC)) != 0;
    // Starting at 1 skips ELF symbol 0, so record i - 1 holds ELF symbol i, which
    // read_relocation_section relies on when it maps indexes.
    for (size_t i = 1; i < count; ++i) {
      const elf_internal_symbol &isym = elf_symbols.get()[i];
      elf_symbol &record = records[i - 1];
      record.internal_elf_sym = isym;
      veld_symbol &sym = record.symbol;
      sym.owner = abfd;
      sym.name = veld_elf_sym_name(abfd, hdr, &isym, nullptr);
      sym.value = isym.st_value;
      sym.section = section_of_symbol(abfd, isym.st_shndx);
      // A common symbol's value is taken from st_size instead of st_value.
      if (isym.st_shndx == SHN_COMMON_INTERNAL) sym.value = isym.st_size;
      if (relative_values) sym.value -= sym.section->vma;
      sym.flags = flags_of_binding(isym.st_info >> 4, isym.st_shndx) |
                  flags_of_type(isym.st_info & 0xF);
      if (dynamic) sym.flags |= VELD_SYM_DYNAMIC;
      // The version table also has an entry for symbol 0, so it is indexed by the ELF symbol index
      // i and not by i - 1.
      if (versions) record.version = (*versions)[i];
    }
  }

  // For example, a 160-byte table holds 10 entries and makes 9 symbols.
  const size_t made = count != 0 ? count - 1 : 0;
  // `symbols` needs room for made + 1 pointers, which symtab_upper_bound provides.
  if (symbols != nullptr) {
    for (size_t i = 0; i < made; ++i) symbols[i] = &records[i].symbol;
    symbols[made] = nullptr;
  }
  return static_cast<long>(made);
}

namespace {

// Room for the pointers to a table's symbols and the terminating null.  The
// caller allocates this much: a table the data cannot hold is an error now,
// not an allocation later.
long symtab_upper_bound(veld *abfd, const elf_section_header *hdr) {
  if (!_veld_elf_fits_in_data(abfd, hdr->sh_offset, hdr->sh_size)) {
    set_truncated();
    return -1;
  }
  const long count = hdr->sh_size / ELF32_SYM_SIZE;
  // The entry count includes symbol 0, so it leaves exactly one slot for the terminating null; a
  // 160-byte table gives 10 pointers for 9 symbols. An empty table still gets one slot.
  return (count > 0 ? count : 1) * static_cast<long>(sizeof(veld_symbol *));
}

}  // namespace

long _veld_elf_get_symtab_upper_bound(veld *abfd) {
  return symtab_upper_bound(abfd, symbol_table_header(abfd, false));
}

long _veld_elf_get_dynamic_symtab_upper_bound(veld *abfd) {
  // A descriptor without a dynamic symbol table fails with veld_error_invalid_operation.
  if (elf_tdata(abfd)->dynsymtab_index == 0) {
    veld_set_error(veld_error_invalid_operation);
    return -1;
  }
  return symtab_upper_bound(abfd, symbol_table_header(abfd, true));
}

long _veld_elf_canonicalize_symtab(veld *abfd, veld_symbol **symbols) {
  const long count = veld_elf32_slurp_symbol_table(abfd, symbols, false);
  // read_relocation_section checks symbol indexes against this stored count.
  if (count >= 0) abfd->symbol_count = static_cast<std::uint32_t>(count);
  return count;
}

long _veld_elf_canonicalize_dynamic_symtab(veld *abfd, veld_symbol **symbols) {
  const long count = veld_elf32_slurp_symbol_table(abfd, symbols, true);
  if (count >= 0) abfd->dynamic_symbol_count = static_cast<std::uint32_t>(count);
  return count;
}

bool _veld_elf_is_local_label_name(veld *, const char *name) {
  const std::string_view text(name);
  // Names that start with ".L", ".." or "_.L_" are local labels.
  return text.starts_with(".L") || text.starts_with("..") || text.starts_with("_.L_");
}

void _veld_elf_print_symbol(veld *, void *file, veld_symbol *symbol, veld_print_symbol_type how) {
  FILE *out = static_cast<FILE *>(file);
  const char *name = symbol->name != nullptr ? symbol->name : "";
  // The name mode and the "more" mode print only the name. Every other mode prints the value and
  // flags, then the section, the size as at least eight hex digits, and the name.
  if (how == veld_print_symbol_name) {
    std::fputs(name, out);
    return;
  }
  if (how == veld_print_symbol_more) {
    std::fprintf(out, "%s", name);
    return;
  }
  veld_print_symbol_vandf(symbol, out);
  const auto *elf = reinterpret_cast<const elf_symbol *>(symbol);
  // A symbol without a section prints as "*ABS*".
  const char *section = symbol->section != nullptr ? symbol->section->name : "*ABS*";
  std::fprintf(out, " %s\t%08lx %s", section,
               static_cast<unsigned long>(elf->internal_elf_sym.st_size), name);
}

void _veld_elf_get_symbol_info(veld *, veld_symbol *symbol, veld_symbol_info_record *ret) {
  veld_symbol_info(symbol, ret);
}

// ---- relocations ----------------------------------------------------------------

void veld_elf32_swap_reloc_in(const veld *abfd, std::span<const unsigned char, ELF32_REL_SIZE> src,
                              elf_internal_rela *dst) {
  const ByteReader bytes(src);
  const bool big = header_is_big_endian(abfd);
  dst->r_offset = *bytes.u32(0, big);
  dst->r_info = *bytes.u32(4, big);
  // REL entries have no addend, so it is cleared.
  dst->r_addend = 0;
}

void veld_elf32_swap_reloca_in(const veld *abfd,
                               std::span<const unsigned char, ELF32_RELA_SIZE> src,
                               elf_internal_rela *dst) {
  const ByteReader bytes(src);
  const bool big = header_is_big_endian(abfd);
  dst->r_offset = *bytes.u32(0, big);
  dst->r_info = *bytes.u32(4, big);
  // The RELA addend is read as an unsigned 32-bit field.
  dst->r_addend = *bytes.u32(8, big);
}

bool veld_elf32_slurp_reloc_table(veld *abfd, veld_section *section, veld_symbol **symbols,
                                  bool dynamic) {
  // A table that was already read is kept, and later calls return at once.
  if (section->relocation != nullptr) return true;
  elf_section_record *esd = elf_section_data(section);
  const elf_section_header *first = nullptr;
  const elf_section_header *second = nullptr;
  std::uint32_t first_count = 0, second_count = 0;

  if (!dynamic) {
    // A non-dynamic section's relocations come from its REL header and then its RELA header.
    if ((section->flags & VELD_SEC_RELOC) == 0 || section->reloc_count == 0) return true;
    first = esd->rel_header;
    second = esd->rela_header;
    first_count = entry_count(first);
    second_count = entry_count(second);
    VELD_ASSERT(uint64_t{first_count} + second_count == section->reloc_count);
    VELD_ASSERT((first != nullptr && section->rel_filepos == first->sh_offset) ||
                (second != nullptr && section->rel_filepos == second->sh_offset));
  } else {
    // In a dynamic read the section is itself a relocation section, so its own header is read, and
    // sh_entsize selects REL or RELA.
    if (section->size == 0) return true;
    first = &esd->this_header;
    first_count = entry_count(first);
  }
  // Never hand out more entries than were read.
  const uint64_t total = uint64_t{first_count} + second_count;
  // Refuses an entry array whose byte size would pass 0xFFFFFFFF, leaving
  // veld_error_file_truncated set.
  if (total > 0xFFFFFFFFu / sizeof(veld_reloc_entry)) {
    set_truncated();
    return false;
  }
  section->reloc_count = static_cast<std::uint32_t>(total);
  if (!relocations_fit(abfd, first) || !relocations_fit(abfd, second)) return false;

  auto *entries = static_cast<veld_reloc_entry *>(
      veld_zalloc2(abfd, static_cast<veld_size>(total), sizeof(veld_reloc_entry)));
  // When the total is 0 the allocation may be null; read_relocation_section returns before it
  // touches the entries.
  if (entries == nullptr && total != 0) return false;
  // The RELA entries follow the REL entries in the same array.
  if (!read_relocation_section(abfd, section, first, first_count, entries, symbols, dynamic) ||
      !read_relocation_section(abfd, section, second, second_count, entries + first_count,
                               symbols, dynamic))
    return false;
  // `relocation` is set only after both reads succeed, so a failure leaves it null and a later
  // call reads again.
  section->relocation = entries;
  return true;
}

long _veld_elf_get_reloc_upper_bound(veld *abfd, veld_section *section) {
  elf_section_record *esd = elf_section_data(section);
  // The caller allocates by this count: relocations outside the data are
  // an error now.
  if (esd != nullptr && (!relocations_fit(abfd, esd->rel_header) ||
                         !relocations_fit(abfd, esd->rela_header)))
    return -1;
  // One slot more than the count holds the terminating null, so 4 relocations need 5 pointers.
  return (static_cast<long>(section->reloc_count) + 1) * static_cast<long>(sizeof(veld_reloc_entry *));
}

long _veld_elf_canonicalize_reloc(veld *abfd, veld_section *section, veld_reloc_entry **relocs,
                                  veld_symbol **symbols) {
  if (!veld_elf32_slurp_reloc_table(abfd, section, symbols, false)) return -1;
  // Sections without relocations keep a count of 0 and no entries.
  const std::uint32_t count = section->relocation != nullptr ? section->reloc_count : 0;
  for (std::uint32_t i = 0; i < count; ++i) relocs[i] = &section->relocation[i];
  relocs[count] = nullptr;
  return count;
}

namespace {

// Library sections that hold relocations against the dynamic symbols.
template <class Visit>
bool for_each_dynamic_reloc_section(veld *abfd, Visit visit) {
  // Visits the REL and RELA sections linked to the dynamic symbol table, in section order, and
  // stops at the first visit that returns false.
  elf_object_data *tdata = elf_tdata(abfd);
  for (veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next) {
    const elf_section_record *esd = elf_section_data(sec);
    if (esd == nullptr || esd->this_header.sh_link != tdata->dynsymtab_index) continue;
    const unsigned type = esd->this_header.sh_type;
    if ((type == SHT_REL || type == SHT_RELA) && !visit(sec)) return false;
  }
  return true;
}

}  // namespace

long _veld_elf_get_dynamic_reloc_upper_bound(veld *abfd) {
  if (elf_tdata(abfd)->dynsymtab_index == 0) {
    veld_set_error(veld_error_invalid_operation);
    return -1;
  }
  uint64_t count = 0;
  const bool fits = for_each_dynamic_reloc_section(abfd, [&](veld_section *sec) {
    // Sums the entries and proves that each section lies within the data, stopping at the first
    // section that does not.
    count += entry_count(&elf_section_data(sec)->this_header);
    return relocations_fit(abfd, &elf_section_data(sec)->this_header);
  });
  if (!fits) return -1;
  // The extra slot holds the terminating null.
  return static_cast<long>((count + 1) * sizeof(veld_reloc_entry *));
}

long _veld_elf_canonicalize_dynamic_reloc(veld *abfd, veld_reloc_entry **relocs,
                                          veld_symbol **symbols) {
  if (elf_tdata(abfd)->dynsymtab_index == 0) {
    veld_set_error(veld_error_invalid_operation);
    return -1;
  }
  long count = 0;
  // `relocs` is filled in section order and needs the room that
  // _veld_elf_get_dynamic_reloc_upper_bound computes.
  const bool read = for_each_dynamic_reloc_section(abfd, [&](veld_section *sec) {
    if (!veld_elf32_slurp_reloc_table(abfd, sec, symbols, true)) return false;
    // A section of size 0 reads nothing and leaves `relocation` null.
    if (sec->relocation == nullptr) return true;
    for (std::uint32_t i = 0; i < sec->reloc_count; ++i) relocs[count++] = &sec->relocation[i];
    return true;
  });
  if (!read) return -1;
  relocs[count] = nullptr;
  return count;
}

// ---- the generic back ends --------------------------------------------------------

const veld_reloc_howto elf_generic_unknown_howto = {
    0, 0, 0, 0, false, 0, veld_overflow_none, nullptr, "UNKNOWN", false, 0, 0, false};

// Both generic lookups give every relocation the UNKNOWN description, whatever its type.
void elf_generic_info_to_howto(veld *, veld_reloc_entry *entry, elf_internal_rela *) {
  entry->howto = &elf_generic_unknown_howto;
}

void elf_generic_info_to_howto_rel(veld *, veld_reloc_entry *entry, elf_internal_rela *) {
  entry->howto = &elf_generic_unknown_howto;
}

// Always returns false. It reports each section that has relocations and sets
// veld_error_wrong_format when there are any, and veld_error_invalid_operation otherwise.
bool elf32_generic_link_add_symbols(veld *abfd, veld_link_info *) {
  bool has_relocations = false;
  for (veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next) {
    if ((sec->flags & VELD_SEC_RELOC) == 0) continue;
    report("%B: Relocations in generic ELF (EM: %d)", abfd,
           static_cast<int>(elf_tdata(abfd)->file_header.e_machine));
    has_relocations = true;
  }
  if (has_relocations) {
    veld_set_error(veld_error_wrong_format);
    return false;
  }
  // Objects without relocations would go on to the ELF link code, which
  // this library does not have.
  veld_set_error(veld_error_invalid_operation);
  return false;
}
