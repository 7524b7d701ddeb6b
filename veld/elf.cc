// ELF sections.  A first, reduced form: ordinary content sections become
// library sections with the basic flags; symbol tables, string tables,
// relocation sections and groups are located later by the full section
// reader, which replaces this file.
#include <cstring>

#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

bool makes_plain_section(unsigned type) {
  constexpr unsigned plain_types[] = {
      SHT_PROGBITS,    SHT_HASH,          SHT_NOTE,     SHT_NOBITS,
      SHT_INIT_ARRAY,  SHT_FINI_ARRAY,    SHT_PREINIT_ARRAY,
      SHT_GNU_HASH,    SHT_GNU_LIBLIST,   SHT_DYNAMIC};
  for (unsigned t : plain_types)
    if (t == type) return true;
  return false;
}

flagword section_flags_from_header(const elf_section_header &hdr,
                                   const char *name) {
  flagword flags = VELD_SEC_NO_FLAGS;
  if (hdr.sh_type != SHT_NOBITS) flags |= VELD_SEC_HAS_CONTENTS;
  if ((hdr.sh_flags & SHF_ALLOC) != 0) {
    flags |= VELD_SEC_ALLOC;
    if (hdr.sh_type != SHT_NOBITS) flags |= VELD_SEC_LOAD;
  }
  if ((hdr.sh_flags & SHF_WRITE) == 0) flags |= VELD_SEC_READONLY;
  if ((hdr.sh_flags & SHF_EXECINSTR) != 0)
    flags |= VELD_SEC_CODE;
  else if ((flags & VELD_SEC_LOAD) != 0)
    flags |= VELD_SEC_DATA;
  if ((flags & VELD_SEC_ALLOC) == 0 && std::strncmp(name, ".debug", 6) == 0)
    flags |= VELD_SEC_DEBUGGING;
  return flags;
}

}  // namespace

bool veld_section_from_shdr(veld *abfd, unsigned int shindex) {
  elf_object_data *tdata = elf_tdata(abfd);
  if (shindex >= tdata->header_count) return false;
  elf_section_header *hdr = tdata->section_headers[shindex];
  const char *name = veld_elf_string_from_elf_section(
      abfd, tdata->file_header.e_shstrndx, hdr->sh_name);
  if (name == nullptr) return false;
  if (!makes_plain_section(hdr->sh_type)) return true;
  return _veld_elf_make_section_from_shdr(abfd, hdr, name,
                                          static_cast<int>(shindex));
}

bool _veld_elf_make_section_from_shdr(veld *abfd, elf_section_header *hdr,
                                      const char *name, int shindex) {
  if (hdr->section != nullptr) return true;
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd, name, section_flags_from_header(*hdr, name));
  if (sec == nullptr) return false;
  hdr->section = sec;
  elf_section_record *esd = elf_section_data(sec);
  esd->this_header = *hdr;
  esd->this_index = static_cast<uint32_t>(shindex);
  sec->vma = sec->lma = hdr->sh_addr;
  sec->size = hdr->sh_size;
  sec->filepos = hdr->sh_offset;
  sec->alignment_power = veld_log2(hdr->sh_addralign);
  sec->entsize = hdr->sh_entsize;
  sec->target_index = shindex;
  return true;
}

bool _veld_elf_new_section_hook(veld *abfd, veld_section *sec) {
  if (sec->format_data == nullptr) {
    sec->format_data = veld_zalloc(abfd, sizeof(elf_section_record));
    if (sec->format_data == nullptr) return false;
  }
  sec->use_rela_p = 1;
  return _veld_generic_new_section_hook(abfd, sec);
}

const elf_special_section *_veld_elf_get_sec_type_attr(veld *,
                                                       veld_section *) {
  return nullptr;
}

bool _veld_elf_make_section_from_phdr(veld *, elf_program_header *, int,
                                      const char *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

const char *veld_elf_string_from_elf_section(veld *abfd, unsigned int shindex,
                                             unsigned int strindex) {
  if (strindex == 0) return "";
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata->section_headers == nullptr || shindex >= tdata->header_count)
    return nullptr;
  elf_section_header *hdr = tdata->section_headers[shindex];
  if (hdr->contents == nullptr) {
    if (hdr->sh_size == 0 || hdr->sh_size == 0xFFFFFFFFu) return nullptr;
    auto *table =
        static_cast<veld_byte *>(veld_alloc(abfd, hdr->sh_size + 1));
    if (table == nullptr || veld_seek(abfd, hdr->sh_offset, SEEK_SET) != 0)
      return nullptr;
    if (veld_bread(table, hdr->sh_size, abfd) != hdr->sh_size) {
      if (veld_get_error() != veld_error_system_call)
        veld_set_error(veld_error_file_truncated);
      hdr->sh_size = 0;
      return nullptr;
    }
    table[hdr->sh_size] = 0;
    hdr->contents = table;
  }
  if (strindex >= hdr->sh_size) return nullptr;
  return reinterpret_cast<const char *>(hdr->contents) + strindex;
}

bool _veld_elf_close_and_cleanup(veld *abfd) {
  return _veld_archive_close_and_cleanup(abfd);
}

veld_symbol *_veld_elf_make_empty_symbol(veld *abfd) {
  auto *sym = static_cast<elf_symbol *>(veld_zalloc(abfd, sizeof(elf_symbol)));
  if (sym == nullptr) return nullptr;
  sym->symbol.owner = abfd;
  return &sym->symbol;
}
