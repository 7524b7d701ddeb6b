// ELF32 header recognition shared by the AVR and the generic back ends: the
// header swap-ins, the object recogniser, the ELF object data, and the two
// generic target vectors.
#include <array>

#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

// Reads the fields of one on-file ELF structure with the target's header
// byte order.  The buffer is always a whole structure, so every field the
// swap-ins ask for lies inside it.
class HeaderFields {
 public:
  // Keeps the target rather than a byte order so that each multi-byte read goes through the
  // target's header_get32 and header_get16, which read in the target's header byte order.
  HeaderFields(const veld *abfd, std::span<const unsigned char> bytes)
      : target_(abfd->target), bytes_(bytes) {}

  // Reads four bytes at `offset` and converts them in the target's header byte order; an offset
  // the reader cannot satisfy yields 0 rather than an error.
  std::uint32_t u32(unsigned offset) const {
    auto field = bytes_.bytes(offset, 4);
    return field ? target_->header_get32(field->data()) : 0;
  }
  std::uint16_t u16(unsigned offset) const {
    auto field = bytes_.bytes(offset, 2);
    return field ? static_cast<std::uint16_t>(
                       target_->header_get16(field->data()))
                 : 0;
  }
  // Single bytes need no byte-order conversion, so they come straight from the reader, again with
  // 0 for a byte the reader cannot supply.
  unsigned char u8(unsigned offset) const { return bytes_.u8(offset).value_or(0); }

 private:
  const veld_target *target_;
  ByteReader bytes_;
};

// Compared byte by byte against the first four bytes of e_ident before any other header field is
// trusted.
constexpr std::array<unsigned char, 4> elf_magic = {0x7F, 'E', 'L', 'F'};

// Reads exactly `buffer.size()` bytes; false on a short read.
bool read_exact(veld *abfd, std::span<unsigned char> buffer) {
  // Any count other than the full buffer size, whether an error or a short file, is reported as
  // false; the error code stays as veld_bread left it.
  return veld_bread(buffer.data(), static_cast<veld_size>(buffer.size()),
                    abfd) == static_cast<veld_file_offset>(buffer.size());
}

// Marks the file as not in this target's format and returns null; the bare nullptr returns
// elsewhere keep the error that an earlier call set instead.
const veld_target *reject() {
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

bool is_relocation_type(unsigned type) {
  return type == SHT_REL || type == SHT_RELA;
}

// Ties SHF_LINK_ORDER sections to the section their sh_link names.
bool resolve_link_order(veld *abfd, const elf_backend_record *ebd) {
  // Failures are only recorded, so the loop goes on and every bad sh_link in the file is reported
  // before the result is returned.
  bool ok = true;
  for (veld_section *sec = abfd->section_first; sec != nullptr;
       sec = sec->next) {
    elf_section_record *esd = elf_section_data(sec);
    // Sections with no ELF data, and sections without SHF_LINK_ORDER, have nothing to resolve.
    if (esd == nullptr || (esd->this_header.sh_flags & SHF_LINK_ORDER) == 0)
      continue;
    const std::uint32_t link = esd->this_header.sh_link;
    // A zero link only produces a warning; it does not fail the file, and linked_to is left
    // untouched.
    if (link == 0) {
      // A back end naming the default reporter means the printer installed
      // now (veld_set_error_handler), so a program that replaced or
      // silenced it gets this warning too.
      const veld_error_handler_type reporter =
          ebd->link_order_reporter == _veld_default_error_handler
              ? _veld_error_handler
              : ebd->link_order_reporter;
      reporter(veld_text("%B: warning: sh_link not set for section `%A'"),
               abfd, sec);
      continue;
    }
    // Null both for an index outside the header table and for a header that has no section of its
    // own.
    veld_section *linked = veld_section_from_elf_index(abfd, link);
    if (linked == nullptr) {
      _veld_error_handler(
          veld_text("%B: sh_link [%d] in section `%A' is incorrect"),
          sec->owner, sec, static_cast<int>(link));
      ok = false;
    }
    // Stored even when null, so a bad link leaves linked_to empty rather than stale.
    esd->linked_to = linked;
  }
  return ok;
}

// Records each group member's group section; the member entries were turned
// into header pointers when the groups were read.
bool resolve_groups(veld *abfd) {
  elf_object_data *tdata = elf_tdata(abfd);
  // A zero count means there are no groups, and an all-ones count is treated the same way: there
  // is nothing to resolve.
  if (tdata->group_count == 0 || tdata->group_count == 0xFFFFFFFFu)
    return true;
  bool ok = true;
  for (std::uint32_t g = 0; g < tdata->group_count; ++g) {
    elf_section_header *group = tdata->group_headers[g];
    if (group == nullptr || group->contents == nullptr) continue;
    veld_section *group_section = group->section;
    elf_group_slot *slots = elf_group_slots(group);
    // Each group entry is a 4-byte word, and word 0 is the ELF group flag word, so members start
    // at index 1; for example, sh_size 12 gives 3 words and members at 1 and 2.
    const std::uint32_t members = group->sh_size / 4;
    for (std::uint32_t i = 1; i < members; ++i) {
      elf_section_header *member = slots[i].member;
      if (member == nullptr) continue;
      if (member->section != nullptr) {
        // The member keeps a pointer to its group's section so that later code can find the group
        // from the member.
        elf_section_data(member->section)->group_section = group_section;
      } else if (is_relocation_type(member->sh_type)) {
        // Relocations attached to their target take no room in the group.
        if (group_section != nullptr) group_section->size -= 4;
      } else {
        // The name comes from the section-header string table, and only for the message; a name
        // that cannot be found prints as empty.
        const char *name = veld_elf_string_from_elf_section(
            abfd, tdata->file_header.e_shstrndx, member->sh_name);
        _veld_error_handler(
            veld_text("%B: unknown [%d] section `%s' in group [%s]"), abfd,
            static_cast<int>(member->sh_type), name != nullptr ? name : "",
            group_section != nullptr ? group_section->name : "");
        // The group is recorded as bad but the loop continues, so every unknown member is
        // reported.
        ok = false;
      }
    }
  }
  return ok;
}

// Relocation sections that stayed sections of their own take the debugging
// flag of the section they apply to.
void mark_debugging_relocations(veld *abfd) {
  for (veld_section *sec = abfd->section_first; sec != nullptr;
       sec = sec->next) {
    // Only relocation sections with a nonzero sh_info are considered, since sh_info is the index
    // of the section they apply to.
    elf_section_record *esd = elf_section_data(sec);
    if (esd == nullptr || !is_relocation_type(esd->this_header.sh_type) ||
        esd->this_header.sh_info == 0)
      continue;
    veld_section *target =
        veld_section_from_elf_index(abfd, esd->this_header.sh_info);
    // The flag is copied from target to relocation, never the other way round, and an unknown
    // target leaves the flags unchanged.
    if (target != nullptr && (target->flags & VELD_SEC_DEBUGGING) != 0)
      sec->flags |= VELD_SEC_DEBUGGING;
  }
}

}  // namespace

// Offsets follow the ELF32 file header layout: 16 identification bytes, then the fixed fields up
// to e_shstrndx at offset 50.
void elf_swap_ehdr_in(const veld *abfd,
                      std::span<const unsigned char, ELF32_EHDR_SIZE> src,
                      elf_file_header *dst) {
  const HeaderFields f(abfd, src);
  // The identification bytes are copied as they are, since they are single bytes with no byte
  // order.
  for (unsigned i = 0; i < EI_NIDENT; ++i) dst->e_ident[i] = f.u8(i);
  dst->e_type = f.u16(16);
  dst->e_machine = f.u16(18);
  dst->e_version = f.u32(20);
  dst->e_entry = f.u32(24);
  dst->e_phoff = f.u32(28);
  dst->e_shoff = f.u32(32);
  dst->e_flags = f.u32(36);
  dst->e_ehsize = f.u16(40);
  dst->e_phentsize = f.u16(42);
  dst->e_phnum = f.u16(44);
  dst->e_shentsize = f.u16(46);
  dst->e_shnum = f.u16(48);
  dst->e_shstrndx = f.u16(50);
}

// Offsets follow the ELF32 section header layout of ten 4-byte words.
void elf_swap_shdr_in(const veld *abfd,
                      std::span<const unsigned char, ELF32_SHDR_SIZE> src,
                      elf_section_header *dst) {
  const HeaderFields f(abfd, src);
  dst->sh_name = f.u32(0);
  dst->sh_type = f.u32(4);
  dst->sh_flags = f.u32(8);
  dst->sh_addr = f.u32(12);
  dst->sh_offset = f.u32(16);
  dst->sh_size = f.u32(20);
  dst->sh_link = f.u32(24);
  dst->sh_info = f.u32(28);
  dst->sh_addralign = f.u32(32);
  dst->sh_entsize = f.u32(36);
  // A freshly read header is tied to no section and holds no contents until later code attaches
  // them.
  dst->section = nullptr;
  dst->contents = nullptr;
}

// Offsets follow the ELF32 program header layout of eight 4-byte words.
void veld_elf32_swap_phdr_in(const veld *abfd,
                             std::span<const unsigned char, ELF32_PHDR_SIZE> src,
                             elf_program_header *dst) {
  const HeaderFields f(abfd, src);
  dst->p_type = f.u32(0);
  dst->p_offset = f.u32(4);
  dst->p_vaddr = f.u32(8);
  dst->p_paddr = f.u32(12);
  dst->p_filesz = f.u32(16);
  dst->p_memsz = f.u32(20);
  dst->p_flags = f.u32(24);
  dst->p_align = f.u32(28);
}

bool veld_elf_make_object(veld *abfd) {
  // Zeroed allocation, so all counts and pointers in the object data start at zero and null.
  auto *tdata =
      static_cast<elf_object_data *>(veld_zalloc(abfd, sizeof(elf_object_data)));
  if (tdata == nullptr) return false;
  // Records which back end created this data.
  tdata->backend_id = elf_backend(abfd)->backend_id;
  // The output-side block exists only for files that are not opened for reading.
  if (abfd->direction != veld_read_direction) {
    tdata->output_data = static_cast<elf_output_data *>(
        veld_zalloc(abfd, sizeof(elf_output_data)));
    // On this failure the object data is already allocated, but format_data is still not set, so
    // the file is left without format data.
    if (tdata->output_data == nullptr) return false;
    tdata->output_data->program_header_size = -1;
  }
  abfd->format_data = tdata;
  return true;
}

bool _veld_elf_set_arch_mach(veld *abfd, veld_architecture arch,
                             uint32_t machine) {
  const elf_backend_record *ebd = elf_backend(abfd);
  // Only a known architecture that differs from the back end's is refused, and the generic back
  // ends accept any architecture.
  if (arch != veld_arch_unknown && arch != ebd->architecture &&
      ebd->backend_id != elf_backend_id::generic)
    return false;
  return veld_default_set_arch_mach(abfd, arch, machine);
}

veld_section *veld_section_from_elf_index(veld *abfd, unsigned int index) {
  elf_object_data *tdata = elf_tdata(abfd);
  // The index is checked against the table size; an entry that passes may still have no section
  // and so yield null.
  if (index >= tdata->header_count) return nullptr;
  return tdata->section_headers[index]->section;
}

const veld_target *veld_elf32_object_p(veld *abfd) {
  const veld_target *target = abfd->target;
  const elf_backend_record *ebd = elf_backend(abfd);

  std::array<unsigned char, ELF32_EHDR_SIZE> raw_header;
  // A file too short for a header is reported as the wrong format, but a failed system call keeps
  // its own error.
  if (!read_exact(abfd, raw_header)) {
    if (veld_get_error() != veld_error_system_call) return reject();
    return nullptr;
  }

  // The reader covers only e_ident, so each byte comes back as an optional, and a byte it cannot
  // supply never equals an expected value.
  const ByteReader ident(raw_header.data(), EI_NIDENT);
  for (unsigned i = 0; i < elf_magic.size(); ++i)
    if (ident.u8(i) != elf_magic[i]) return reject();
  if (ident.u8(EI_VERSION) != EV_CURRENT || ident.u8(EI_CLASS) != ELFCLASS32)
    return reject();
  // The data encoding must match the target's header byte order, so, for example, elf32-little
  // rejects an ELFDATA2MSB file.
  switch (ident.u8(EI_DATA).value_or(0)) {
    case ELFDATA2LSB:
      if (target->header_byte_order != VELD_ENDIAN_LITTLE) return reject();
      break;
    case ELFDATA2MSB:
      if (target->header_byte_order != VELD_ENDIAN_BIG) return reject();
      break;
    default:
      return reject();
  }

  // Creates the object data that elf_tdata returns, so it must succeed before the file header can
  // be stored there.
  if (!target->set_format[veld_object](abfd)) return nullptr;
  elf_object_data *tdata = elf_tdata(abfd);
  elf_file_header &ehdr = tdata->file_header;
  elf_swap_ehdr_in(abfd, raw_header, &ehdr);

  if (ehdr.e_type == ET_CORE) return reject();
  // A relocatable object is of no use without its section header table.
  if (ehdr.e_shoff == 0 && ehdr.e_type == ET_REL) return reject();
  // The entry size is not checked when e_shnum is 0, because the real count may still come from
  // section 0.
  if (ehdr.e_shentsize != ELF32_SHDR_SIZE && ehdr.e_shnum != 0)
    return reject();
  if (ehdr.e_shoff == 0 && ehdr.e_shnum != 0) return reject();

  // The file's machine must match the back end's code or one of its nonzero alternatives; zero
  // alternatives never match, and a back end whose code is EM_NONE accepts any machine.
  if (ehdr.e_machine != ebd->machine_code &&
      (ebd->alt_machine_code_1 == 0 ||
       ehdr.e_machine != ebd->alt_machine_code_1) &&
      (ebd->alt_machine_code_2 == 0 ||
       ehdr.e_machine != ebd->alt_machine_code_2) &&
      ebd->machine_code != EM_NONE)
    return reject();

  if (ehdr.e_type == ET_EXEC)
    abfd->flags |= VELD_EXECUTABLE;
  else if (ehdr.e_type == ET_DYN)
    abfd->flags |= VELD_DYNAMIC;
  // Set on the strength of program headers alone; the alignment check on the sections below can
  // clear it again.
  if (ehdr.e_phnum != 0) abfd->flags |= VELD_DEMAND_PAGED;

  // The OS ABI is checked only when the architecture was set and the back end has a machine of its
  // own; a back-end os_abi of 0 accepts any value.
  if (!veld_default_set_arch_mach(abfd, ebd->architecture, 0)) {
    // The generic back ends have no architecture of their own; the failed
    // lookup is expected there and leaves its error code behind.
    if (ebd->backend_id != elf_backend_id::generic) return nullptr;
  } else if (ebd->machine_code != EM_NONE &&
             ehdr.e_ident[EI_OSABI] != ebd->os_abi && ebd->os_abi != 0) {
    return reject();
  }

  // Value-initialised, so without a section header table it stays all zero.
  elf_section_header section0{};
  if (ehdr.e_shoff != 0) {
    std::array<unsigned char, ELF32_SHDR_SIZE> raw_section;
    if (veld_seek(abfd, ehdr.e_shoff, SEEK_SET) != 0 ||
        !read_exact(abfd, raw_section))
      return nullptr;
    elf_swap_shdr_in(abfd, raw_section, &section0);

    // Counts too large for the file header live in section 0.
    if (ehdr.e_shnum == 0) {
      ehdr.e_shnum = section0.sh_size;
      if (ehdr.e_shnum == 0 || ehdr.e_shnum >= SHN_LORESERVE_EXTENDED)
        return reject();
    }
    // The ELF extended-numbering escapes: the string table index moves to sh_link of section 0,
    // and the program header count to sh_info.
    if (ehdr.e_shstrndx == SHN_XINDEX) ehdr.e_shstrndx = section0.sh_link;
    if (ehdr.e_phnum == PN_XNUM && section0.sh_info != 0)
      ehdr.e_phnum = section0.sh_info;

    // With a single section the file already sits just past section 0, so there is nothing further
    // to probe.
    if (ehdr.e_shnum != 1) {
      if (ehdr.e_shnum > ELF_MAX_SECTION_COUNT) return reject();
      // Prove the whole table is in the file before sizing anything by it.
      const std::uint32_t last =
          ehdr.e_shoff + (ehdr.e_shnum - 1) * ELF32_SHDR_SIZE;
      // Catches 32-bit wraparound, for example e_shoff 0xFFFFFF00 with 10 entries: 0xFFFFFF00 + 9
      // × 40 wraps to 104, which is not above e_shoff.
      if (last <= ehdr.e_shoff) return reject();
      if (veld_seek(abfd, last, SEEK_SET) != 0 ||
          !read_exact(abfd, raw_section))
        return nullptr;
      // Back to entry 1, because the loop below reads the remaining headers in sequence from the
      // current file position.
      if (veld_seek(abfd, static_cast<veld_file_offset>(ehdr.e_shoff) +
                              ELF32_SHDR_SIZE,
                    SEEK_SET) != 0)
        return nullptr;
    }
  }

  if (ehdr.e_shnum != 0) {
    auto *headers = static_cast<elf_section_header *>(
        veld_alloc2(abfd, ehdr.e_shnum, sizeof(elf_section_header)));
    auto *pointers = static_cast<elf_section_header **>(
        veld_alloc2(abfd, ehdr.e_shnum, sizeof(elf_section_header *)));
    if (headers == nullptr || pointers == nullptr) return nullptr;
    tdata->section_headers = pointers;
    tdata->header_count = ehdr.e_shnum;
    // Entry 0 reuses the header already read rather than reading it again.
    headers[0] = section0;
    pointers[0] = &headers[0];

    for (std::uint32_t i = 1; i < ehdr.e_shnum; ++i) {
      std::array<unsigned char, ELF32_SHDR_SIZE> raw_section;
      if (!read_exact(abfd, raw_section)) return nullptr;
      elf_section_header &shdr = headers[i];
      elf_swap_shdr_in(abfd, raw_section, &shdr);
      pointers[i] = &shdr;

      // sh_link must always be a valid index; sh_info is held to the same rule only when
      // SHF_INFO_LINK or a relocation type marks it as an index.
      if (shdr.sh_link >= ehdr.e_shnum) return reject();
      if (((shdr.sh_flags & SHF_INFO_LINK) != 0 ||
           is_relocation_type(shdr.sh_type)) &&
          shdr.sh_info >= ehdr.e_shnum)
        return reject();
      // Demand paging survives only if every nonempty, allocated, file-backed section has its
      // address and offset congruent modulo min_page_size; for example, 4096 with addr 0x1000 and
      // offset 0x200 leaves 0xE00, which clears the flag.
      if (shdr.sh_size != 0 && (shdr.sh_flags & SHF_ALLOC) != 0 &&
          shdr.sh_type != SHT_NOBITS) {
        const veld_file_offset difference =
            static_cast<veld_file_offset>(shdr.sh_addr) - shdr.sh_offset;
        if (difference % static_cast<veld_file_offset>(ebd->min_page_size) != 0)
          abfd->flags &= ~VELD_DEMAND_PAGED;
      }
    }

    // A bad string table index is downgraded to a warning and replaced by 0, which also skips
    // section creation below.
    if (ehdr.e_shstrndx >= tdata->header_count) {
      _veld_error_handler(
          veld_text("warning: %s has a corrupt string table index - ignoring"),
          abfd->filename);
      ehdr.e_shstrndx = 0;
    }
  } else if (ehdr.e_shstrndx != 0) {
    // A string table index with no sections to hold it is rejected.
    return reject();
  }

  if (ehdr.e_phnum != 0) {
    // As with the sections: the last program header must be in the file
    // before the count sizes an allocation.
    const veld_file_offset last_phdr =
        static_cast<veld_file_offset>(ehdr.e_phoff) +
        static_cast<veld_file_offset>(ehdr.e_phnum - 1) * ELF32_PHDR_SIZE;
    std::array<unsigned char, ELF32_PHDR_SIZE> raw_phdr;
    if (veld_seek(abfd, last_phdr, SEEK_SET) != 0 ||
        !read_exact(abfd, raw_phdr))
      return nullptr;

    auto *phdrs = static_cast<elf_program_header *>(
        veld_alloc2(abfd, ehdr.e_phnum, sizeof(elf_program_header)));
    if (phdrs == nullptr) return nullptr;
    // Back to the first program header after the probe of the last one.
    if (veld_seek(abfd, ehdr.e_phoff, SEEK_SET) != 0) return nullptr;
    for (std::uint32_t i = 0; i < ehdr.e_phnum; ++i) {
      if (!read_exact(abfd, raw_phdr)) return nullptr;
      veld_elf32_swap_phdr_in(abfd, raw_phdr, &phdrs[i]);
    }
    tdata->program_headers = phdrs;
  }

  if (ehdr.e_shstrndx != 0 && ehdr.e_shoff != 0) {
    // Index 0 is the null section and gets no section; any failure returns null with the creator's
    // error.
    for (std::uint32_t i = 1; i < tdata->header_count; ++i)
      if (!veld_section_from_shdr(abfd, i)) return nullptr;
    // Both resolvers always run, so the messages from both are printed before the file is
    // rejected.
    const bool links_ok = resolve_link_order(abfd, ebd);
    const bool groups_ok = resolve_groups(abfd);
    if (!links_ok || !groups_ok) return reject();
  }

  // The back end's own check runs last, when the headers, sections and links are all in place.
  if (ebd->object_check != nullptr && !ebd->object_check(abfd))
    return reject();

  // Set only after every check has passed, together with the debugging flags on the relocation
  // sections.
  abfd->start_address = ehdr.e_entry;
  mark_debugging_relocations(abfd);
  return target;
}

// Core files are not read by this build.
const veld_target *veld_elf32_core_file_p(veld *) { return reject(); }

// Creates the same object data as an ordinary object file.
bool veld_elf_mkcorefile(veld *abfd) { return veld_elf_make_object(abfd); }

// With machine_code EM_NONE the recogniser accepts any e_machine and skips the OS ABI test, and
// with min_page_size 1 the alignment test never clears demand paging.
const elf_backend_record elf32_generic_backend = {
    .architecture = veld_arch_unknown,
    .backend_id = elf_backend_id::generic,
    .machine_code = EM_NONE,
    .alt_machine_code_1 = 0,
    .alt_machine_code_2 = 0,
    .os_abi = 0,
    .max_page_size = 1,
    .min_page_size = 1,
    .common_page_size = 1,
    .sign_extend_addresses = false,
    .size_info = &elf32_size_info,
    .rela_to_howto = elf_generic_info_to_howto,
    .rel_to_howto = elf_generic_info_to_howto_rel,
    .object_check = nullptr,
    .final_write = nullptr,
    .section_from_header = _veld_elf_make_section_from_shdr,
    .section_type_attributes = _veld_elf_get_sec_type_attr,
    .section_from_program_header = _veld_elf_make_section_from_phdr,
    .link_order_reporter = _veld_default_error_handler,
    .relocate_section = nullptr,
};

namespace {

// Builds the standard ELF32 vector for this back end and then replaces only its symbol-adding
// hook.
constexpr veld_target make_generic_vector(const char *name, bool big_endian,
                                          const veld_target *alternative) {
  veld_target t =
      veld_elf32_target(name, big_endian, 2, alternative, &elf32_generic_backend);
  t.link_add_symbols = elf32_generic_link_add_symbols;
  return t;
}

}  // namespace

// The two vectors differ only in name and byte order, and each names the other as its alternative.
constinit const veld_target veld_elf32_little_generic_vec =
    make_generic_vector("elf32-little", false, &veld_elf32_big_generic_vec);
constinit const veld_target veld_elf32_big_generic_vec =
    make_generic_vector("elf32-big", true, &veld_elf32_little_generic_vec);
