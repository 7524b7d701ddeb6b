// The least of the ELF linking support that the AVR link-time back end
// needs: link hash tables and their entries, the caches a link keeps on its
// inputs (relocations, contents, local symbols), symbol addresses once
// sections are placed, and the discarded-section test.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "veld/elf-link.h"
#include "veld/elf-sections.h"
#include "veld/libveld.h"

namespace {

// When the caller passes no entry, one of the full ELF entry size is allocated; everything past
// the base entry is zeroed, which leaves the base fields set by the hash code as they are.
veld_hash_entry *elf_link_hash_newfunc(veld_hash_entry *entry, veld_hash_table *table,
                                       const char *) {
  if (entry == nullptr)
    entry = static_cast<veld_hash_entry *>(
        veld_hash_allocate(table, sizeof(elf_link_hash_entry)));
  if (entry == nullptr) return nullptr;
  auto *ret = reinterpret_cast<elf_link_hash_entry *>(entry);
  std::memset(reinterpret_cast<char *>(ret) + sizeof(veld_hash_entry), 0,
              sizeof(elf_link_hash_entry) - sizeof(veld_hash_entry));
  ret->root.type = veld_link_hash_new;
  return entry;
}

// Only allocates space for a stub entry; nothing in it is initialised here.
veld_hash_entry *avr_stub_hash_newfunc(veld_hash_entry *entry, veld_hash_table *table,
                                       const char *) {
  if (entry == nullptr) entry = static_cast<veld_hash_entry *>(
                            veld_hash_allocate(table, AVR_STUB_ENTRY_SIZE));
  return entry;
}

// Reads and converts the entries of one REL or RELA section, appending
// them to `out`.
bool read_reloc_header(veld *abfd, const elf_section_header *hdr, bool rela, uint32_t count,
                       std::vector<elf_internal_rela> &out) {
  // The ELF32 entry sizes: 8 bytes for offset and info, and 12 when an addend follows.
  const unsigned entsize = rela ? 12 : 8;
  if (hdr->sh_entsize != entsize) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  const std::optional<std::vector<veld_byte>> raw =
      _veld_elf_read_at(abfd, hdr->sh_offset, uint64_t{count} * entsize);
  if (!raw) return false;
  const ByteReader reader(raw->data(), raw->size());
  const bool big = abfd->target->header_byte_order == VELD_ENDIAN_BIG;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t{i} * entsize;
    // REL entries carry no addend, so theirs is stored as 0.
    out.push_back({*reader.u32(at, big), *reader.u32(at + 4, big),
                   rela ? *reader.u32(at + 8, big) : 0});
  }
  return true;
}

uint32_t entries_of(const elf_section_header *hdr) {
  // Guards against a missing header and against division by zero; for example, sh_size 24 with
  // entsize 8 gives 3.
  return hdr == nullptr || hdr->sh_entsize == 0 ? 0 : hdr->sh_size / hdr->sh_entsize;
}

}  // namespace

// ---- hash tables --------------------------------------------------------------

veld_link_hash_table *elf32_avr_link_hash_table_create(veld *) {
  auto *htab = static_cast<elf32_avr_link_hash_table *>(
      veld_zmalloc(sizeof(elf32_avr_link_hash_table)));
  if (htab == nullptr) return nullptr;
  if (!veld_hash_table_init(&htab->etab.root.table, elf_link_hash_newfunc,
                            sizeof(elf_link_hash_entry))) {
    std::free(htab);
    return nullptr;
  }
  htab->etab.root.hash_table_id = AVR_ELF_DATA;
  htab->etab.root.hash_table_free = elf32_avr_link_hash_table_free;
  if (!veld_hash_table_init(&htab->stub_table, avr_stub_hash_newfunc, AVR_STUB_ENTRY_SIZE)) {
    // A failure on the second table releases the first before the struct itself is freed.
    veld_hash_table_free(&htab->etab.root.table);
    std::free(htab);
    return nullptr;
  }
  htab->no_stubs = false;
  htab->vector_base = 0;
  htab->stub_count = 0;
  return &htab->etab.root;
}

void elf32_avr_link_hash_table_free(veld_link_hash_table *table) {
  if (table == nullptr) return;
  auto *htab = reinterpret_cast<elf32_avr_link_hash_table *>(table);
  veld_hash_table_free(&htab->stub_table);
  // The stub arrays are separate malloc blocks and are freed before the struct that points to
  // them.
  std::free(htab->stub_offsets);
  std::free(htab->stub_destinations);
  veld_hash_table_free(&table->table);
  std::free(htab);
}

elf_link_hash_entry *elf_link_hash_lookup(veld_link_hash_table *table, const char *name,
                                          bool create) {
  return reinterpret_cast<elf_link_hash_entry *>(
      veld_hash_lookup(&table->table, name, create, true));
}

veld_link_hash_entry *veld_link_real_entry(veld_link_hash_entry *h) {
  // A chain longer than the table is a cycle: stop at the last entry seen.
  for (int guard = 0; guard < 1 << 20 &&
                      (h->type == veld_link_hash_indirect || h->type == veld_link_hash_warning) &&
                      h->u.i.link != nullptr;
       ++guard)
    h = h->u.i.link;
  return h;
}

// ---- per-input data -------------------------------------------------------------

uint32_t elf_global_symbol_count(veld *abfd) {
  const elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  // ELF32 symbols are 16 bytes, and sh_info is the count of locals; for example, sh_size 160 with
  // sh_info 4 gives 10 symbols and 6 globals.
  const uint32_t total = symtab.sh_size / 16;
  return total > symtab.sh_info ? total - symtab.sh_info : 0;
}

elf_internal_rela *_veld_elf_link_read_relocs(veld *abfd, veld_section *sec, bool keep_memory) {
  elf_section_record *esd = elf_section_data(sec);
  // A cached array is returned without any check, so keep_memory only takes effect on the first
  // read.
  if (esd->cached_relocs != nullptr) return esd->cached_relocs;
  const uint32_t rel_count = entries_of(esd->rel_header);
  const uint32_t rela_count = entries_of(esd->rela_header);
  // The REL and REL entries together must account for exactly reloc_count; for example, 3 REL and
  // 0 RELA entries match a count of 3, while a count of 0 is always an error.
  if (sec->reloc_count == 0 || uint64_t{rel_count} + rela_count != sec->reloc_count) {
    veld_set_error(veld_error_bad_value);
    return nullptr;
  }
  // The entries are read before the array is made, so a count from a
  // damaged header fails at the short read without a large allocation.
  std::vector<elf_internal_rela> entries;
  // REL entries come first in the result, followed by the RELA entries.
  if ((rel_count != 0 && !read_reloc_header(abfd, esd->rel_header, false, rel_count, entries)) ||
      (rela_count != 0 && !read_reloc_header(abfd, esd->rela_header, true, rela_count, entries)))
    return nullptr;
  auto *relocs = static_cast<elf_internal_rela *>(
      veld_malloc2(sec->reloc_count, sizeof(elf_internal_rela)));
  if (relocs == nullptr) return nullptr;
  std::copy(entries.begin(), entries.end(), relocs);
  // Only a cached array is freed by _veld_elf_link_free_cached; without keep_memory the caller
  // owns the array.
  if (keep_memory) esd->cached_relocs = relocs;
  return relocs;
}

elf_internal_symbol *_veld_elf_link_local_syms(veld *abfd) {
  elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  // Reads the sh_info local symbols starting at index 0 when nothing is cached, and does not store
  // what it reads.
  if (elf_cached_local_syms(abfd) != nullptr) return elf_cached_local_syms(abfd);
  if (symtab.sh_info == 0) return nullptr;
  return veld_elf_get_elf_syms(abfd, &symtab, symtab.sh_info, 0, nullptr, nullptr, nullptr);
}

const char *_veld_elf_local_sym_name(veld *abfd, const elf_internal_symbol *sym,
                                     veld_section *sec) {
  const char *name = veld_elf_string_from_elf_section(
      abfd, elf_tdata(abfd)->symtab_header.sh_link, sym->st_name);
  // An unnamed symbol, such as a section symbol, takes its section's name.
  if ((name == nullptr || *name == '\0') && sec != nullptr) name = sec->name;
  return name != nullptr ? name : "(null)";
}

veld_vma _veld_elf_local_sym_address(veld *abfd, const elf_internal_symbol *sym) {
  // Absolute, common and undefined symbols have no section to add.
  veld_section *sec = sym->st_shndx < elf_tdata(abfd)->header_count
                          ? veld_section_from_elf_index(abfd, sym->st_shndx)
                          : nullptr;
  // Placed symbols get output VMA plus offset plus value; for example, VMA 0x100, offset 0x20 and
  // value 4 give 0x124.
  if (sec == nullptr || sec->output_section == nullptr) return sym->st_value;
  return sec->output_section->vma + sec->output_offset + sym->st_value;
}

veld_vma _veld_link_entry_address(const veld_link_hash_entry *h) {
  const veld_section *sec = h->u.def.section;
  // Unlike local symbols, a definition with no placed section yields 0 rather than its value.
  if (sec == nullptr || sec->output_section == nullptr) return 0;
  return h->u.def.value + sec->output_section->vma + sec->output_offset;
}

bool discarded_section(const veld_section *sec) {
  // A section counts as discarded when its output is the absolute section, unless it is the
  // absolute section itself or a merge or just-symbols section.
  return !veld_is_abs_section(sec) && sec->output_section != nullptr &&
         veld_is_abs_section(sec->output_section) &&
         sec->sec_info_type != SEC_INFO_TYPE_MERGE &&
         sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

void _veld_elf_link_free_cached(veld *abfd) {
  if (abfd->format_data == nullptr) return;
  for (veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next) {
    elf_section_record *esd = elf_section_data(sec);
    if (esd == nullptr) continue;
    std::free(esd->cached_relocs);
    esd->cached_relocs = nullptr;
    // Contents are freed only when the link allocated them; other contents are left to their
    // owner.
    if (esd->link_owns_contents) {
      std::free(esd->this_header.contents);
      esd->this_header.contents = nullptr;
      esd->link_owns_contents = false;
    }
  }
  std::free(elf_cached_local_syms(abfd));
  // Each pointer is nulled after its free, so a later call finds nothing to free.
  elf_cached_local_syms(abfd) = nullptr;
  std::free(elf_sym_hashes(abfd));
  elf_sym_hashes(abfd) = nullptr;
}
