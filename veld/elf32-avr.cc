// The AVR ELF back end: the machine numbers carried in e_flags, the object
// check that sets the AVR architecture, the final-write step, the relocation
// table with its lookups by type, code and name, and the "elf32-avr" target
// vector.
#include <algorithm>
#include <array>
#include <span>

#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

// The AVR machines that exist; any other number reads and writes as avr2.
constexpr std::array<uint32_t, 17> avr_machines = {
    veld_mach_avr1,      veld_mach_avr2,      veld_mach_avr3,
    veld_mach_avr4,      veld_mach_avr5,      veld_mach_avr6,
    veld_mach_avr25,     veld_mach_avr31,     veld_mach_avr35,
    veld_mach_avr51,     veld_mach_avrxmega1, veld_mach_avrxmega2,
    veld_mach_avrxmega3, veld_mach_avrxmega4, veld_mach_avrxmega5,
    veld_mach_avrxmega6, veld_mach_avrxmega7};

}  // namespace

uint32_t elf32_avr_machine_from_number(uint32_t number) {
  return std::find(avr_machines.begin(), avr_machines.end(), number) !=
                 avr_machines.end()
             ? number
             : veld_mach_avr2;
}

bool elf32_avr_object_p(veld *abfd) {
  const elf_file_header &ehdr = elf_tdata(abfd)->file_header;
  uint32_t machine = veld_mach_avr2;
  if (ehdr.e_machine == EM_AVR || ehdr.e_machine == EM_AVR_OLD)
    machine = elf32_avr_machine_from_number(ehdr.e_flags & EF_AVR_MACH);
  return veld_default_set_arch_mach(abfd, veld_arch_avr, machine);
}

void veld_elf_avr_final_write_processing(veld *abfd, bool) {
  elf_file_header &ehdr = elf_tdata(abfd)->file_header;
  ehdr.e_machine = EM_AVR;
  ehdr.e_flags &= ~EF_AVR_MACH;
  ehdr.e_flags |= elf32_avr_machine_from_number(abfd->arch->mach);
  ehdr.e_flags |= EF_AVR_LINKRELAX_PREPARED;
}

// ---- the relocation table ----------------------------------------

namespace {

constexpr veld_reloc_howto howto(uint32_t type, const char *name, uint32_t right_shift,
                                 int32_t size, uint32_t bit_size, bool pc_relative,
                                 uint32_t bit_position, veld_overflow_check overflow,
                                 uint32_t source_mask, uint32_t dest_mask,
                                 bool pcrel_offset) {
  return veld_reloc_howto{type,         right_shift, size,
                          bit_size,     pc_relative, bit_position,
                          overflow,     veld_elf_generic_reloc,
                          name,         false,       source_mask,
                          dest_mask,    pcrel_offset};
}

// Columns: type, name, right shift, size (0 one byte, 1 two, 2 four), bit
// size, PC-relative, bit position, overflow, source mask, dest mask, PC-rel
// offset.  Every row has partial_inplace false.
constexpr std::array<veld_reloc_howto, R_AVR_max> avr_howtos = {{
    howto(0, "R_AVR_NONE", 0, 2, 32, false, 0, veld_overflow_bitfield, 0x0, 0x0, false),
    howto(1, "R_AVR_32", 0, 2, 32, false, 0, veld_overflow_bitfield, 0xFFFFFFFF, 0xFFFFFFFF, false),
    howto(2, "R_AVR_7_PCREL", 1, 1, 7, true, 3, veld_overflow_bitfield, 0xFFFF, 0xFFFF, true),
    howto(3, "R_AVR_13_PCREL", 1, 1, 13, true, 0, veld_overflow_bitfield, 0xFFF, 0xFFF, true),
    howto(4, "R_AVR_16", 0, 1, 16, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(5, "R_AVR_16_PM", 1, 1, 16, false, 0, veld_overflow_bitfield, 0xFFFF, 0xFFFF, false),
    howto(6, "R_AVR_LO8_LDI", 0, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(7, "R_AVR_HI8_LDI", 8, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(8, "R_AVR_HH8_LDI", 16, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(9, "R_AVR_LO8_LDI_NEG", 0, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(10, "R_AVR_HI8_LDI_NEG", 8, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(11, "R_AVR_HH8_LDI_NEG", 16, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(12, "R_AVR_LO8_LDI_PM", 1, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(13, "R_AVR_HI8_LDI_PM", 9, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(14, "R_AVR_HH8_LDI_PM", 17, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(15, "R_AVR_LO8_LDI_PM_NEG", 1, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(16, "R_AVR_HI8_LDI_PM_NEG", 9, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(17, "R_AVR_HH8_LDI_PM_NEG", 17, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(18, "R_AVR_CALL", 1, 2, 23, false, 0, veld_overflow_none, 0xFFFFFFFF, 0xFFFFFFFF, false),
    howto(19, "R_AVR_LDI", 0, 1, 16, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(20, "R_AVR_6", 0, 0, 6, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(21, "R_AVR_6_ADIW", 0, 0, 6, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(22, "R_AVR_MS8_LDI", 24, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(23, "R_AVR_MS8_LDI_NEG", 24, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(24, "R_AVR_LO8_LDI_GS", 1, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(25, "R_AVR_HI8_LDI_GS", 9, 1, 8, false, 0, veld_overflow_none, 0xFFFF, 0xFFFF, false),
    howto(26, "R_AVR_8", 0, 0, 8, false, 0, veld_overflow_bitfield, 0xFF, 0xFF, false),
    howto(27, "R_AVR_8_LO8", 0, 0, 8, false, 0, veld_overflow_none, 0xFFFFFF, 0xFFFFFF, false),
    howto(28, "R_AVR_8_HI8", 8, 0, 8, false, 0, veld_overflow_none, 0xFFFFFF, 0xFFFFFF, false),
    howto(29, "R_AVR_8_HLO8", 16, 0, 8, false, 0, veld_overflow_none, 0xFFFFFF, 0xFFFFFF, false),
}};

static_assert(std::all_of(avr_howtos.begin(), avr_howtos.end(),
                          [](const veld_reloc_howto &row) {
                            return row.type == static_cast<uint32_t>(&row - avr_howtos.data());
                          }),
              "each row sits at the index of its type");

struct avr_reloc_map_entry {
  veld_reloc_code code;
  uint32_t type;
};

// The library codes the AVR target accepts, searched in this order.
constexpr std::array<avr_reloc_map_entry, 30> avr_reloc_map = {{
    {VELD_RELOC_NONE, 0},
    {VELD_RELOC_32, 1},
    {VELD_RELOC_AVR_7_PCREL, 2},
    {VELD_RELOC_AVR_13_PCREL, 3},
    {VELD_RELOC_16, 4},
    {VELD_RELOC_AVR_16_PM, 5},
    {VELD_RELOC_AVR_LO8_LDI, 6},
    {VELD_RELOC_AVR_HI8_LDI, 7},
    {VELD_RELOC_AVR_HH8_LDI, 8},
    {VELD_RELOC_AVR_MS8_LDI, 22},
    {VELD_RELOC_AVR_LO8_LDI_NEG, 9},
    {VELD_RELOC_AVR_HI8_LDI_NEG, 10},
    {VELD_RELOC_AVR_HH8_LDI_NEG, 11},
    {VELD_RELOC_AVR_MS8_LDI_NEG, 23},
    {VELD_RELOC_AVR_LO8_LDI_PM, 12},
    {VELD_RELOC_AVR_LO8_LDI_GS, 24},
    {VELD_RELOC_AVR_HI8_LDI_PM, 13},
    {VELD_RELOC_AVR_HI8_LDI_GS, 25},
    {VELD_RELOC_AVR_HH8_LDI_PM, 14},
    {VELD_RELOC_AVR_LO8_LDI_PM_NEG, 15},
    {VELD_RELOC_AVR_HI8_LDI_PM_NEG, 16},
    {VELD_RELOC_AVR_HH8_LDI_PM_NEG, 17},
    {VELD_RELOC_AVR_CALL, 18},
    {VELD_RELOC_AVR_LDI, 19},
    {VELD_RELOC_AVR_6, 20},
    {VELD_RELOC_AVR_6_ADIW, 21},
    {VELD_RELOC_8, 26},
    {VELD_RELOC_AVR_8_LO8, 27},
    {VELD_RELOC_AVR_8_HI8, 28},
    {VELD_RELOC_AVR_8_HLO8, 29},
}};

bool equal_ignoring_case(const char *a, const char *b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

}  // namespace

const std::span<const veld_reloc_howto, R_AVR_max> elf_avr_howto_table = avr_howtos;

void avr_info_to_howto_rela(veld *, veld_reloc_entry *cache_ptr, elf_internal_rela *dst) {
  const uint32_t type = elf32_r_type(dst->r_info);
  if (type >= R_AVR_max) {
    VELD_ASSERT(type < R_AVR_max);
    cache_ptr->howto = nullptr;
    return;
  }
  cache_ptr->howto = &avr_howtos[type];
}

const veld_reloc_howto *veld_elf32_veld_reloc_type_lookup(veld *, veld_reloc_code code) {
  for (const avr_reloc_map_entry &entry : avr_reloc_map)
    if (entry.code == code) return &avr_howtos[entry.type];
  return nullptr;
}

const veld_reloc_howto *veld_elf32_veld_reloc_name_lookup(veld *, const char *name) {
  for (const veld_reloc_howto &row : avr_howtos)
    if (row.name != nullptr && equal_ignoring_case(row.name, name)) return &row;
  return nullptr;
}

veld_reloc_status veld_elf_generic_reloc(veld *, veld_reloc_entry *reloc, veld_symbol *symbol,
                                         void *, veld_section *input_section, veld *output,
                                         char **) {
  if (output != nullptr && (symbol->flags & VELD_SYM_SECTION) == 0 &&
      (!reloc->howto->partial_inplace || reloc->addend == 0)) {
    reloc->address += input_section->output_offset;
    return veld_reloc_ok;
  }
  return veld_reloc_continue;
}

const elf_backend_record elf32_avr_backend = {
    .architecture = veld_arch_avr,
    .backend_id = elf_backend_id::avr,
    .machine_code = EM_AVR,
    .alt_machine_code_1 = EM_AVR_OLD,
    .alt_machine_code_2 = 0,
    .os_abi = 0,
    .max_page_size = 1,
    .min_page_size = 1,
    .common_page_size = 1,
    .sign_extend_addresses = false,
    .size_info = &elf32_size_info,
    .rela_to_howto = avr_info_to_howto_rela,
    .rel_to_howto = nullptr,
    .object_check = elf32_avr_object_p,
    .final_write = veld_elf_avr_final_write_processing,
    .section_from_header = _veld_elf_make_section_from_shdr,
    .section_type_attributes = _veld_elf_get_sec_type_attr,
    .section_from_program_header = _veld_elf_make_section_from_phdr,
    .link_order_reporter = _veld_default_error_handler,
};

namespace {

constexpr veld_target make_elf32_avr_vector() {
  veld_target t = veld_elf32_target("elf32-avr", false, 1, nullptr, &elf32_avr_backend);
  t.reloc_type_lookup = veld_elf32_veld_reloc_type_lookup;
  t.reloc_name_lookup = veld_elf32_veld_reloc_name_lookup;
  return t;
}

}  // namespace

constinit const veld_target veld_elf32_avr_vec = make_elf32_avr_vector();
