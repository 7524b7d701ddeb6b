// The AVR ELF back end: the machine numbers carried in e_flags, the object
// check that sets the AVR architecture, the final-write step, the relocation
// table with its lookups by type, code and name, and the "elf32-avr" target
// vector.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "veld/elf-link.h"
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

// Linear search of the 17 known machines: a listed number comes back unchanged, anything else
// becomes avr2. For example, mach bits holding a value that is not in the list still set up the
// object as avr2 rather than failing.
uint32_t elf32_avr_machine_from_number(uint32_t number) {
  return std::find(avr_machines.begin(), avr_machines.end(), number) !=
                 avr_machines.end()
             ? number
             : veld_mach_avr2;
}

// Only EM_AVR and EM_AVR_OLD headers take their machine from the EF_AVR_MACH bits of e_flags; any
// other e_machine value is still given the AVR architecture with avr2. The result is whatever
// veld_default_set_arch_mach reports, so this check never rejects a file by itself.
bool elf32_avr_object_p(veld *abfd) {
  const elf_file_header &ehdr = elf_tdata(abfd)->file_header;
  uint32_t machine = veld_mach_avr2;
  if (ehdr.e_machine == EM_AVR || ehdr.e_machine == EM_AVR_OLD)
    machine = elf32_avr_machine_from_number(ehdr.e_flags & EF_AVR_MACH);
  return veld_default_set_arch_mach(abfd, veld_arch_avr, machine);
}

// Rewrites the output header even when the input used EM_AVR_OLD. The mach bits are cleared before
// the normalised machine is ORed in, so stale bits from the input never mix with the new number.
// EF_AVR_LINKRELAX_PREPARED is always set; elf32_avr_relax_section skips inputs that lack it. The
// bool argument is ignored.
void veld_elf_avr_final_write_processing(veld *abfd, bool) {
  elf_file_header &ehdr = elf_tdata(abfd)->file_header;
  ehdr.e_machine = EM_AVR;
  ehdr.e_flags &= ~EF_AVR_MACH;
  ehdr.e_flags |= elf32_avr_machine_from_number(abfd->arch->mach);
  ehdr.e_flags |= EF_AVR_LINKRELAX_PREPARED;
}

// ---- the relocation table ----------------------------------------

namespace {

// Builds one howto row in the order the struct needs. The name moves after the special function,
// veld_elf_generic_reloc is the special function of every row, and partial_inplace is fixed at
// false.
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

// Makes the table a direct index: avr_howtos[type] and elf_avr_howto_table[type] return the row of
// that type only because this check holds at compile time. Any row added, removed or reordered so
// that its type differs from its position stops the build.
static_assert(std::all_of(avr_howtos.begin(), avr_howtos.end(),
                          [](const veld_reloc_howto &row) {
                            return row.type == static_cast<uint32_t>(&row - avr_howtos.data());
                          }),
              "each row sits at the index of its type");

// One pairing of a library relocation code with the AVR ELF type number, which is also the row
// index in avr_howtos.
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

// ASCII-only case folding with no locale: only 'A' to 'Z' are lowered. The loop stops when either
// string ends, and the result is true only if both end together. For example, "r_avr_8" equals
// "R_AVR_8", but "R_AVR_8" against "R_AVR_8_LO8" is false because the first string runs out while
// the second still has characters.
bool equal_ignoring_case(const char *a, const char *b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

}  // namespace

// Fixed-extent view of the rows, exported so elf32_avr_relocate_section can index by type without
// seeing avr_howtos itself.
const std::span<const veld_reloc_howto, R_AVR_max> elf_avr_howto_table = avr_howtos;

// The type comes from the low bits of r_info. A type at or past R_AVR_max has no row. The
// assertion sits inside the branch where its condition is known false. The cache entry then gets a
// null howto, which later code has to handle.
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

// Compares names without regard to case, over every row in type order, and returns the first match
// or nullptr. Only the row's name is checked for null, not the name passed in.
const veld_reloc_howto *veld_elf32_veld_reloc_name_lookup(veld *, const char *name) {
  for (const veld_reloc_howto &row : avr_howtos)
    if (row.name != nullptr && equal_ignoring_case(row.name, name)) return &row;
  return nullptr;
}

// When an output bfd is given, the symbol is not a section symbol and the row does not need its
// addend kept in place, the relocation only moves by the input section's output offset and counts
// as done. For the rows of this file partial_inplace is false, so the addend test never blocks. In
// every other case veld_reloc_continue lets the caller do the normal arithmetic.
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

// Accepts EM_AVR and EM_AVR_OLD. All page sizes are 1, so sections are not padded to pages.
// rel_to_howto is null, so only RELA relocations map to howtos. The hooks point at the object
// check, final write and section relocation defined in this file.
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
    .relocate_section = elf32_avr_relocate_section,
};

namespace {

// Starts from the generic 32-bit ELF vector named "elf32-avr" with this backend record. It then
// replaces four hooks: relocation lookup by code and by name, relaxation, and the AVR link hash
// table.
constexpr veld_target make_elf32_avr_vector() {
  veld_target t = veld_elf32_target("elf32-avr", false, 1, nullptr, &elf32_avr_backend);
  t.reloc_type_lookup = veld_elf32_veld_reloc_type_lookup;
  t.reloc_name_lookup = veld_elf32_veld_reloc_name_lookup;
  t.relax_section = elf32_avr_relax_section;
  t.link_hash_table_create = elf32_avr_link_hash_table_create;
  return t;
}

}  // namespace

// constinit forces the vector to be built at compile time, so other static initialisers can use it
// regardless of initialisation order.
constinit const veld_target veld_elf32_avr_vec = make_elf32_avr_vector();

// ---- link time: relocation arithmetic and relaxation -------------------------
//
// Applying relocations once a link has placed the sections, and relaxing
// code: near calls and jumps made short, call-and-return pairs made jumps,
// returns that nothing can reach deleted.  Both work on the caches the link
// keeps on its inputs (elf-link.h).

namespace {

// AVR instruction words: little-endian, L the first byte, H the second.
struct insn_pattern {
  // A word matches when each byte, after masking with its mask, equals its value. A zero mask
  // accepts any byte.
  uint8_t l_mask, l_value, h_mask, h_value;
  // Example: CALL is the word 0x940E, with l = 0x0E and h = 0x94. Then 0x0E & 0x0E == 0x0E and
  // 0x94 & 0xFE == 0x94, so insn_call matches. Bit 0 of h is masked off, and so are the address
  // bits in the low byte.
  constexpr bool matches(veld_byte l, veld_byte h) const {
    return (l & l_mask) == l_value && (h & h_mask) == h_value;
  }
};

// CALL and JMP differ only in bit 1 of the low byte (0x0E against 0x0C). Relaxation turns a CALL
// into a JMP by clearing that bit.
constexpr insn_pattern insn_call{0x0E, 0x0E, 0xFE, 0x94};
constexpr insn_pattern insn_jmp{0x0E, 0x0C, 0xFE, 0x94};
// RCALL (0xD) and RJMP (0xC) differ only in bit 4 of the high byte. The low byte and the low
// nibble of the high byte hold the 12-bit offset and are not compared.
constexpr insn_pattern insn_rcall{0x00, 0x00, 0xF0, 0xD0};
constexpr insn_pattern insn_rjmp{0x00, 0x00, 0xF0, 0xC0};
// RET is the single fixed word 0x9508.
constexpr insn_pattern insn_ret{0xFF, 0x08, 0xFF, 0x95};
// The instructions that may skip the word after them: SBIC, SBIS, SBRC,
// SBRS and CPSE.
constexpr std::array<insn_pattern, 5> skip_insns = {{
    {0x00, 0x00, 0xFF, 0x99},
    {0x00, 0x00, 0xFF, 0x9B},
    {0x08, 0x00, 0xFE, 0xFC},
    {0x08, 0x00, 0xFE, 0xFE},
    {0x00, 0x00, 0xFC, 0x10},
}};

// The relocation types this file refers to by number.
enum : uint32_t {
  // These values must equal the type column of avr_howtos, which the static_assert ties to row
  // positions. The PM and PM_NEG triples must stay consecutive, because the shift tables index
  // them by type minus the first member.
  R_AVR_7_PCREL = 2,
  R_AVR_13_PCREL = 3,
  R_AVR_16_PM = 5,
  R_AVR_LO8_LDI = 6,
  R_AVR_HI8_LDI = 7,
  R_AVR_HH8_LDI = 8,
  R_AVR_LO8_LDI_NEG = 9,
  R_AVR_HI8_LDI_NEG = 10,
  R_AVR_HH8_LDI_NEG = 11,
  R_AVR_LO8_LDI_PM = 12,
  R_AVR_HI8_LDI_PM = 13,
  R_AVR_HH8_LDI_PM = 14,
  R_AVR_LO8_LDI_PM_NEG = 15,
  R_AVR_HI8_LDI_PM_NEG = 16,
  R_AVR_HH8_LDI_PM_NEG = 17,
  R_AVR_CALL = 18,
  R_AVR_LDI = 19,
  R_AVR_6 = 20,
  R_AVR_6_ADIW = 21,
  R_AVR_MS8_LDI = 22,
  R_AVR_MS8_LDI_NEG = 23,
  R_AVR_LO8_LDI_GS = 24,
  R_AVR_HI8_LDI_GS = 25,
};

// Program memory a 16-bit word address reaches.
constexpr veld_vma avr_pm_reach = 0x20000;

// The LDI form of a byte: the immediate split into the two nibbles of the
// instruction word.
constexpr veld_vma ldi_form(veld_vma x, veld_vma b) {
  // Keeps the opcode and register bits (0xF0F0) and spreads the low byte of b over bits 0 to 3 and
  // 8 to 11. Bits of b above the low byte are dropped. Example: x = 0xE000, b = 0xAB gives 0xE000
  // | 0x0B | 0x0A00 = 0xEA0B.
  return (x & 0xF0F0) | (b & 0x0F) | ((b << 4) & 0x0F00);
}

// An arithmetic right shift of a 32-bit value taken as signed.
constexpr veld_vma sra(veld_vma v, unsigned n) {
  // Sign-extending shift: from C++20 a right shift of a negative signed value is arithmetic, so
  // the high bits fill with the sign. Example: sra(0x1234, 1) = 0x091A.
  return static_cast<veld_vma>(static_cast<veld_signed_vma>(v) >> n);
}

// The 16-bit words of one relocation's field.
struct avr_field {
  // Kept with the field but not read by get or put.
  veld *abfd;
  // Points at the first byte of the relocation's field inside the section contents, at r_offset.
  veld_byte *at;
  // Reads the little-endian word `word` words in. R_AVR_CALL uses word 1 for its second
  // instruction word.
  veld_vma get(unsigned word = 0) const { return veld_getl16(at + 2 * word); }
  // Masks to 16 bits first, so callers can pass wider or sign-extended values.
  void put(veld_vma x, unsigned word = 0) const { veld_putl16(x & 0xFFFF, at + 2 * word); }
};

// Redirects a program-memory address beyond the 128 KiB reach to its stub
// when stubs are in use; false when even the stub is out of reach.
bool reach_through_stub(elf32_avr_link_hash_table *htab, veld_vma &value) {
  // The subtraction is unsigned, so an address below vector_base wraps to a large number and also
  // goes to the stub path. Example with vector_base 0: value 0x1F000 stays as it is, while 0x24000
  // is replaced by its stub's address and must then lie below 0x20000.
  if (htab->no_stubs || value - htab->vector_base < avr_pm_reach) return true;
  value = avr_get_stub_addr(value, htab);
  return value - htab->vector_base < avr_pm_reach;
}

// Bytes of the instruction words a row patches.
unsigned avr_field_bytes(uint32_t type) { return type == R_AVR_CALL ? 4 : 2; }

// Types outside 2 to 25, which are 0, 1 and 26 to 29, plus type 4 (R_AVR_16), go through
// _veld_final_link_relocate using the howto row. Every other type has its own arithmetic in the
// switch.
bool uses_generic_path(uint32_t type) {
  return !(type >= R_AVR_7_PCREL && type <= R_AVR_HI8_LDI_GS) || type == 4;
}

// Applies one relocation whose symbol stands for `relocation`.
veld_reloc_status avr_final_link_relocate(const veld_reloc_howto *howto, uint32_t type,
                                          veld *input_abfd, veld_section *input_section,
                                          veld_byte *contents, const elf_internal_rela *rel,
                                          veld_vma relocation,
                                          elf32_avr_link_hash_table *htab) {
  // relocate_section passes a null howto for any type at or past R_AVR_max.
  if (howto == nullptr) return veld_reloc_notsupported;
  if (uses_generic_path(type))
    return _veld_final_link_relocate(howto, input_abfd, input_section, contents, rel->r_offset,
                                     relocation, rel->r_addend);
  // Checked before any byte is read or written: R_AVR_CALL patches two instruction words (4
  // bytes), every other own-path type one word.
  if (!_veld_reloc_offset_in_range(input_abfd, input_section, rel->r_offset,
                                   avr_field_bytes(type)))
    return veld_reloc_outofrange;

  const avr_field field{input_abfd, contents + rel->r_offset};
  // The run-time address of the field itself; PC-relative types measure from it.
  const veld_vma dot = input_section->output_section->vma + input_section->output_offset +
                       rel->r_offset;
  veld_vma value = relocation + rel->r_addend;
  const auto odd = [](veld_vma v) { return (v & 1) != 0; };
  const auto store_ldi = [&](veld_vma b) { field.put(ldi_form(field.get(), b)); };
  // The two's-complement negation, computed unsigned so it wraps instead of overflowing; the _NEG
  // types encode it.
  const veld_vma neg = 0 - value;

  switch (type) {
    // The offset is counted from the next instruction (dot + 2). Example: d = -4 is word offset
    // -2; (-4 << 2) & 0x3F8 = 0x3F0, which puts 0x7E, that is -2 in 7 bits, into bits 3 to 9,
    // while the bits outside 3 to 9 keep the opcode. The limits -128 to 127 are in bytes.
    case R_AVR_7_PCREL: {
      const auto d = static_cast<veld_signed_vma>(value - dot - 2);
      if (odd(static_cast<veld_vma>(d))) return veld_reloc_outofrange;
      if (d < -128 || d > 127) return veld_reloc_overflow;
      field.put((field.get() & 0xFC07) | ((static_cast<veld_vma>(d) << 2) & 0x03F8));
      return veld_reloc_ok;
    }
    case R_AVR_13_PCREL: {
      // An odd byte distance cannot name an instruction word, so it is reported as out of range
      // rather than as overflow.
      veld_vma d = value - dot - 2;
      if (odd(d)) return veld_reloc_outofrange;
      // The program counter wraps around at 0x10000000 bytes.
      d &= 0x0FFFFFFF;
      // Folds the 28-bit distance to a signed one. Example: a branch 4 bytes back gives
      // 0x0FFFFFFC, which becomes -4, then w = -2, stored as 0xFFE.
      if (d > 0x08000000) d -= 0x10000000;
      const auto w = static_cast<veld_signed_vma>(d) >> 1;
      // Machines with at most 8 KiB of program memory reach every address
      // by wrapping around.
      const uint32_t mach = veld_get_mach(input_abfd);
      // For avr2, avr4 and avr25, an offset beyond ±2048 words is still written; it is truncated
      // to 12 bits and reaches its target by wrapping.
      const bool wraps = mach == veld_mach_avr2 || mach == veld_mach_avr4 ||
                         mach == veld_mach_avr25;
      if ((w < -2048 || w > 2047) && !wraps) return veld_reloc_overflow;
      field.put((field.get() & 0xF000) | (static_cast<veld_vma>(w) & 0x0FFF));
      return veld_reloc_ok;
    }
    case R_AVR_16_PM:
      // The stub redirect comes first, so the odd check and the stored word address apply to the
      // stub when one is used. Example: value 0x1234 stores 0x091A.
      if (!reach_through_stub(htab, value)) return veld_reloc_outofrange;
      if (odd(value)) return veld_reloc_outofrange;
      field.put(sra(value, 1));
      return veld_reloc_ok;
    case R_AVR_LO8_LDI:
      store_ldi(value);
      return veld_reloc_ok;
    // Only the low byte of the shifted value reaches the instruction. Example: value 0x12345
    // shifts to 0x123, and 0x23 is stored.
    case R_AVR_HI8_LDI:
      store_ldi(sra(value, 8));
      return veld_reloc_ok;
    case R_AVR_HH8_LDI:
      store_ldi(sra(value, 16));
      return veld_reloc_ok;
    // Example: value 1 gives neg 0x...FF, so the LDI loads 0xFF.
    case R_AVR_LO8_LDI_NEG:
      store_ldi(neg);
      return veld_reloc_ok;
    case R_AVR_HI8_LDI_NEG:
      store_ldi(sra(neg, 8));
      return veld_reloc_ok;
    case R_AVR_HH8_LDI_NEG:
      store_ldi(sra(neg, 16));
      return veld_reloc_ok;
    case R_AVR_LO8_LDI_PM:
    case R_AVR_HI8_LDI_PM:
    // Program-memory addresses are stored as word addresses, so the shifts are 1, 9 and 17, not 0,
    // 8 and 16. Example: value 0x2468 gives 0x34 for LO8 and 0x12 for HI8.
    case R_AVR_HH8_LDI_PM: {
      if (odd(value)) return veld_reloc_outofrange;
      constexpr unsigned shifts[] = {1, 9, 17};
      store_ldi(sra(value, shifts[type - R_AVR_LO8_LDI_PM]));
      return veld_reloc_ok;
    }
    case R_AVR_LO8_LDI_PM_NEG:
    case R_AVR_HI8_LDI_PM_NEG:
    case R_AVR_HH8_LDI_PM_NEG: {
      if (odd(neg)) return veld_reloc_outofrange;
      constexpr unsigned shifts[] = {1, 9, 17};
      store_ldi(sra(neg, shifts[type - R_AVR_LO8_LDI_PM_NEG]));
      return veld_reloc_ok;
    }
    // Example: value 0x30000 gives w = 0x18000. (w << 3) & 0x1F00000 is 0, and bit 16 is set, so
    // the first word is ORed with 1 and the second word becomes 0x8000. The first word is ORed and
    // not cleared, so its address bits must arrive as zero.
    case R_AVR_CALL: {
      if (odd(value)) return veld_reloc_outofrange;
      const veld_vma w = sra(value, 1);
      // Bits 17 to 21 of the word address go to bits 4 to 8 of the first
      // word, bit 16 to its bit 0; the second word takes the low 16 bits.
      field.put(field.get() | ((((w << 3) & 0x1F00000) | (w & 0x10000)) >> 16));
      field.put(w, 1);
      return veld_reloc_ok;
    }
    case R_AVR_LDI: {
      const auto v = static_cast<veld_signed_vma>(value);
      // Accepts 0 to 255, and negative values down to -128: -128 passes, while -129 and 256
      // overflow. Zero passes both tests.
      if ((v > 0 && (value & 0xFFFF) > 255) || (v < 0 && (neg & 0xFFFF) > 128))
        return veld_reloc_overflow;
      store_ldi(value);
      return veld_reloc_ok;
    }
    // Accepts 0 to 63. Value bits 3 and 4 go to bits 10 and 11, bit 5 to bit 13, and bits 0 to 2
    // stay in place. The mask 0xD3F8 clears exactly those target bits first.
    case R_AVR_6:
      if ((value & 0xFFFF) > 63 || static_cast<veld_signed_vma>(value) < 0)
        return veld_reloc_overflow;
      field.put((field.get() & 0xD3F8) | ((value & 0x18) << 7) | ((value & 0x20) << 8) |
                (value & 0x07));
      return veld_reloc_ok;
    // Same 0 to 63 range. Value bits 4 and 5 go to bits 6 and 7 and bits 0 to 3 stay. The mask
    // 0xFF30 clears those bits.
    case R_AVR_6_ADIW:
      if ((value & 0xFFFF) > 63 || static_cast<veld_signed_vma>(value) < 0)
        return veld_reloc_overflow;
      field.put((field.get() & 0xFF30) | ((value & 0x30) << 2) | (value & 0x0F));
      return veld_reloc_ok;
    // Logical shift, not sra: the top byte of the value is taken directly, and only its low 8 bits
    // survive ldi_form.
    case R_AVR_MS8_LDI:
      store_ldi(value >> 24);
      return veld_reloc_ok;
    case R_AVR_MS8_LDI_NEG:
      store_ldi(neg >> 24);
      return veld_reloc_ok;
    case R_AVR_LO8_LDI_GS:
    case R_AVR_HI8_LDI_GS:
      // Like R_AVR_16_PM: redirect through a stub, then require an even address, then store byte 0
      // or byte 1 of the word address.
      if (!reach_through_stub(htab, value)) return veld_reloc_outofrange;
      if (odd(value)) return veld_reloc_outofrange;
      store_ldi(sra(value, type == R_AVR_LO8_LDI_GS ? 1 : 9));
      return veld_reloc_ok;
    default:
      return veld_reloc_notsupported;
  }
}

// The report of a status other than ok and overflow.
const char *status_message(veld_reloc_status status) {
  // The caller reports ok and overflow itself. veld_reloc_dangerous is the message used for bad
  // symbol indexes, and any other status gets the generic text.
  switch (status) {
    case veld_reloc_outofrange:
      return "internal error: out of range error";
    case veld_reloc_notsupported:
      return "internal error: unsupported relocation error";
    case veld_reloc_dangerous:
      return "internal error: dangerous relocation";
    default:
      return "internal error: unknown error";
  }
}

// Removes one relocation from a section's list: the rest move down.
void drop_reloc(veld_section *sec, elf_internal_rela *relocs, elf_internal_rela *rel) {
  // Moves every later entry down one slot and lowers reloc_count; the buffer itself is not shrunk.
  // The caller must step its index back so the entry now at the same position is not skipped.
  elf_internal_rela *end = relocs + sec->reloc_count;
  std::copy(rel + 1, end, rel);
  --sec->reloc_count;
}

}  // namespace

// Linear scan of the parallel arrays stub_destinations and stub_offsets; the first matching
// destination wins. The stub's address is its offset within the placed stub section.
veld_vma avr_get_stub_addr(veld_vma address, elf32_avr_link_hash_table *htab) {
  for (uint32_t i = 0; i < htab->stub_count; ++i)
    if (htab->stub_destinations[i] == address)
      return htab->stub_section->output_section->vma + htab->stub_section->output_offset +
             htab->stub_offsets[i];
  // No stub: an address that 16-bit program-memory fields cannot reach.
  return avr_pm_reach;
}

// For each relocation of the input section: resolve the symbol, handle bad indexes and discarded
// targets, then apply the relocation and report any failure through the link callbacks. A false
// return from any callback stops the whole section with false.
bool elf32_avr_relocate_section(veld *, veld_link_info *info, veld *input_abfd,
                                veld_section *input_section, veld_byte *contents,
                                elf_internal_rela *relocs, elf_internal_symbol *local_syms,
                                veld_section **local_sections) {
  // Without the AVR hash table the stub information is unavailable, so the section fails as a
  // whole.
  elf32_avr_link_hash_table *htab = avr_link_hash_table(info);
  if (htab == nullptr) return false;
  const elf_section_header &symtab_hdr = elf_tdata(input_abfd)->symtab_header;
  veld_link_hash_entry **sym_hashes = elf_sym_hashes(input_abfd);
  const uint32_t global_count = elf_global_symbol_count(input_abfd);
  const veld_link_callbacks &report = *info->callbacks;

  for (uint32_t i = 0; i < input_section->reloc_count; ++i) {
    elf_internal_rela *rel = relocs + i;
    const uint32_t type = elf32_r_type(rel->r_info);
    const uint32_t r_symndx = elf32_r_sym(rel->r_info);
    // Indexed only below R_AVR_max, so a damaged type yields a null howto, which
    // avr_final_link_relocate reports as not supported.
    const veld_reloc_howto *howto = type < R_AVR_max ? &elf_avr_howto_table[type] : nullptr;

    veld_link_hash_entry *h = nullptr;
    veld_section *sec = nullptr;
    veld_vma relocation = 0;
    const char *name = nullptr;
    bool bad_symbol = false;
    // Indexes below sh_info are local symbols; the rest index sym_hashes after subtracting
    // sh_info.
    if (r_symndx < symtab_hdr.sh_info) {
      if (local_syms == nullptr) {
        bad_symbol = true;
      } else {
        const elf_internal_symbol *sym = local_syms + r_symndx;
        // local_sections may be absent. The symbol's value is then used as an absolute address.
        sec = local_sections != nullptr ? local_sections[r_symndx] : nullptr;
        // Nothing is merged by this link, so a section symbol's addend
        // already points into the section as placed.
        relocation = sec != nullptr && sec->output_section != nullptr
                         ? sec->output_section->vma + sec->output_offset + sym->st_value
                         : sym->st_value;
        name = _veld_elf_local_sym_name(input_abfd, sym, sec);
      }
    } else if (sym_hashes == nullptr || r_symndx - symtab_hdr.sh_info >= global_count ||
               sym_hashes[r_symndx - symtab_hdr.sh_info] == nullptr) {
      bad_symbol = true;
    } else {
      // The entry returned by veld_link_real_entry gives the name and address.
      h = veld_link_real_entry(sym_hashes[r_symndx - symtab_hdr.sh_info]);
      name = h->root.string;
      auto *eh = reinterpret_cast<elf_link_hash_entry *>(h);
      const bool default_visibility = (eh->other & ELF_VISIBILITY_MASK) == STV_DEFAULT;
      // Defined symbols use their final address, undefined weak ones resolve to 0. For any other
      // undefined symbol, a report is skipped only when unresolved symbols are ignored and the
      // symbol has default visibility. It is an error under RM_GENERATE_ERROR or for non-default
      // visibility, and a warning otherwise. If the callback allows it, relocation continues with
      // the value 0.
      if (veld_link_hash_is_defined(h)) {
        sec = h->u.def.section;
        relocation = _veld_link_entry_address(h);
      } else if (h->type == veld_link_hash_undefweak) {
        relocation = 0;
      } else if (!(info->unresolved_syms_in_objects == RM_IGNORE && default_visibility)) {
        const bool error =
            info->unresolved_syms_in_objects == RM_GENERATE_ERROR || !default_visibility;
        if (!report.undefined_symbol(info, name, input_abfd, input_section, rel->r_offset, error))
          return false;
      }
    }
    // A symbol index outside the object's table is a damaged input: never
    // read past the table, say so and leave the field alone.
    if (bad_symbol) {
      // Large enough for "symbol index " plus the ten digits of any 32-bit index and the
      // terminator.
      char index_name[40];
      std::snprintf(index_name, sizeof index_name, "symbol index %u",
                    static_cast<unsigned>(r_symndx));
      // A relocatable link skips the entry silently; a final link warns through the
      // dangerous-relocation message.
      if (!info->relocatable &&
          !report.warning(info, veld_text(status_message(veld_reloc_dangerous)), index_name,
                          input_abfd, input_section, rel->r_offset))
        return false;
      continue;
    }

    // The field of a relocation against a discarded section is cleared in any link.
    if (sec != nullptr && discarded_section(sec)) {
      if (howto != nullptr)
        _veld_clear_contents(howto, input_abfd, input_section, contents, rel->r_offset);
      // In relocatable output, relocations of debugging sections are removed outright. The index
      // is stepped back so the entry moved into this slot is examined next; with unsigned i, 0
      // wraps and the loop's increment brings it back to 0.
      if (info->relocatable && (input_section->flags & VELD_SEC_DEBUGGING) != 0) {
        drop_reloc(input_section, relocs, rel);
        --i;
      } else {
        // Type 0 is R_AVR_NONE with symbol 0, so the entry stays in place but does nothing.
        rel->r_info = 0;
        rel->r_addend = 0;
      }
      continue;
    }
    // A relocatable link keeps the relocations for the output and does not touch the contents.
    if (info->relocatable) continue;

    const veld_reloc_status status = avr_final_link_relocate(
        howto, type, input_abfd, input_section, contents, rel, relocation, htab);
    if (status == veld_reloc_ok) continue;
    bool go_on = true;
    // Overflow is only returned after a howto row was found, so howto->name is available here.
    if (status == veld_reloc_overflow)
      go_on = report.reloc_overflow(info, h, name, howto->name, 0, input_abfd, input_section,
                                    rel->r_offset);
    else if (status == veld_reloc_undefined)
      go_on = report.undefined_symbol(info, name, input_abfd, input_section, rel->r_offset, true);
    else
      go_on = report.warning(info, veld_text(status_message(status)), name, input_abfd,
                             input_section, rel->r_offset);
    if (!go_on) return false;
  }
  return true;
}

// ---- relaxation ------------------------------------------------------------------

namespace {

// What one relaxation call has loaded, and whether it is the cached copy.
class relax_state {
 public:
  // Owns the relocations, contents and local symbols that one relaxation call loads. Copies are
  // deleted so each buffer has a single owner and is freed at most once.
  relax_state(veld *abfd, veld_section *sec, bool keep_memory)
      : abfd_(abfd), sec_(sec), keep_memory_(keep_memory) {}
  relax_state(const relax_state &) = delete;
  relax_state &operator=(const relax_state &) = delete;
  ~relax_state() { release(); }

  // With keep_memory set, the result may be the section's cached array; release leaves that alone.
  bool read_relocs() {
    relocs_ = _veld_elf_link_read_relocs(abfd_, sec_, keep_memory_);
    return relocs_ != nullptr;
  }
  // Loads at most once per call. The cached contents are used first, and only otherwise is a fresh
  // copy read from the file.
  bool load_contents() {
    if (contents_ != nullptr) return true;
    contents_ = elf_cached_contents(sec_);
    if (contents_ != nullptr) return true;
    return veld_malloc_and_get_section(abfd_, sec_, &contents_) && contents_ != nullptr;
  }
  // An object with no local symbols leaves syms_ null and still succeeds.
  bool load_local_syms() {
    if (syms_ != nullptr || elf_tdata(abfd_)->symtab_header.sh_info == 0) return true;
    syms_ = _veld_elf_link_local_syms(abfd_);
    return syms_ != nullptr;
  }
  // Before the first change the loaded copies become the cached ones.
  void make_cached() {
    // The check for references to a RET may have read and kept another
    // copy of this section's relocations meanwhile; the copy being changed
    // replaces it.
    elf_section_record *esd = elf_section_data(sec_);
    // Freeing the old cached array avoids leaking it when this array takes its place.
    if (esd->cached_relocs != relocs_) {
      std::free(esd->cached_relocs);
      esd->cached_relocs = relocs_;
    }
    // Caches before anything is changed, so elf32_avr_relax_delete_bytes, which reads only the
    // cached contents, sees the edited bytes, and release no longer frees them.
    elf_cache_contents(sec_, contents_);
    if (syms_ != nullptr) elf_cached_local_syms(abfd_) = syms_;
  }
  // The end of a call that succeeded: keep the contents when the link keeps
  // memory; release what is not cached.
  void finish() {
    // Contents that were only read, never changed, are kept only when the link asks to keep
    // memory; otherwise release frees them.
    if (contents_ != nullptr && contents_ != elf_cached_contents(sec_) && keep_memory_)
      elf_cache_contents(sec_, contents_);
  }

  elf_internal_rela *relocs() const { return relocs_; }
  veld_byte *contents() const { return contents_; }
  elf_internal_symbol *local_syms() const { return syms_; }

 private:
  // Frees only what is not cached. After make_cached every buffer is owned by the section or the
  // object, and nothing is freed here.
  void release() {
    if (contents_ != nullptr && contents_ != elf_cached_contents(sec_)) std::free(contents_);
    if (relocs_ != nullptr && relocs_ != elf_section_data(sec_)->cached_relocs)
      std::free(relocs_);
    if (syms_ != nullptr && syms_ != elf_cached_local_syms(abfd_)) std::free(syms_);
  }

  veld *abfd_;
  veld_section *sec_;
  bool keep_memory_;
  elf_internal_rela *relocs_ = nullptr;
  veld_byte *contents_ = nullptr;
  elf_internal_symbol *syms_ = nullptr;
};

// The address at which the section's first byte lies in the output.
veld_vma section_address(const veld_section *sec) {
  return sec->output_section->vma + sec->output_offset;
}

// Whether a gap (bytes from the CALL to its target) lets an RCALL or RJMP
// reach: directly, or around the wrapping program counter.
bool near_enough(veld_signed_vma gap, bool shrinkable) {
  // Fixed-size sections accept gaps from -4096 to 4095 bytes, shrinkable ones from -4094 to 4097.
  // The wrapped test folds the gap to a signed 28-bit value and accepts it within -2292 to 2294.
  // For example, a gap of 0x0FFFFC00 folds to -1024 and passes.
  const bool direct = shrinkable ? (gap >= -4094 && gap <= 4097) : (gap >= -4096 && gap <= 4095);
  veld_vma wrapped = static_cast<veld_vma>(gap) & 0x0FFFFFFF;
  if (wrapped > 0x08000000) wrapped -= 0x10000000;
  const auto w = static_cast<veld_signed_vma>(wrapped);
  return direct || (w >= -2292 && w <= 2294);
}

// Whether a symbol, label or relocation of the object refers to the RET at
// `ret` of `sec`: then the RET may be reached and stays.
bool ret_is_referenced(veld *abfd, veld_section *sec, const elf_internal_symbol *cached_syms,
                       veld_vma ret) {
  // Checks, in order: local symbols at that offset in this section, defined global symbols there,
  // and relocations in any section whose local symbol plus addend lands on the RET's absolute
  // address. Relocations against global symbols count as target 0.
  const elf_section_header &symtab_hdr = elf_tdata(abfd)->symtab_header;
  const uint32_t shndx = elf_section_data(sec)->this_index;
  if (cached_syms != nullptr)
    for (uint32_t i = 0; i < symtab_hdr.sh_info; ++i)
      if (cached_syms[i].st_shndx == shndx && cached_syms[i].st_value == ret) return true;
  if (veld_link_hash_entry **hashes = elf_sym_hashes(abfd); hashes != nullptr) {
    const uint32_t count = elf_global_symbol_count(abfd);
    for (uint32_t i = 0; i < count; ++i) {
      const veld_link_hash_entry *h = hashes[i];
      if (h != nullptr && veld_link_hash_is_defined(h) && h->u.def.section == sec &&
          h->u.def.value == ret)
        return true;
    }
  }

  const veld_vma ret_address = section_address(sec) + ret;
  for (veld_section *isec = abfd->section_first; isec != nullptr; isec = isec->next) {
    if (isec->reloc_count == 0) continue;
    // Read with keep_memory true, so this read may cache a section's relocations;
    // relax_state::make_cached handles a cached array that is not its own.
    const elf_internal_rela *relocs = _veld_elf_link_read_relocs(abfd, isec, true);
    // Relocations that cannot be read might point at it.
    if (relocs == nullptr) return true;
    elf_internal_symbol *syms = _veld_elf_link_local_syms(abfd);
    if (syms == nullptr) continue;
    bool found = false;
    for (uint32_t r = 0; r < isec->reloc_count && !found; ++r) {
      const uint32_t symndx = elf32_r_sym(relocs[r].r_info);
      const veld_vma target = symndx >= symtab_hdr.sh_info
                                  ? 0
                                  : _veld_elf_local_sym_address(abfd, &syms[symndx]) +
                                        relocs[r].r_addend;
      found = target == ret_address;
    }
    // Only a copy read here is freed; the object's cached symbols stay.
    if (syms != elf_cached_local_syms(abfd)) std::free(syms);
    if (found) return true;
  }
  return false;
}

}  // namespace

bool elf32_avr_relax_section(veld *abfd, veld_section *sec, veld_link_info *link_info,
                             bool *again) {
  // In .vectors and .jumptables no bytes are ever deleted: a shortened CALL is padded instead, and
  // RETs after jumps are left in place.
  const bool shrinkable =
      std::strcmp(sec->name, ".vectors") != 0 && std::strcmp(sec->name, ".jumptables") != 0;
  // The message is reported through einfo; the relocatable check below also returns before any
  // change is made.
  if (link_info->relocatable)
    link_info->callbacks->einfo(veld_text("%P%F: --relax and -r may not be used together\n"));
  elf32_avr_link_hash_table *htab = avr_link_hash_table(link_info);
  if (htab == nullptr) return false;
  *again = false;

  // Stubs are never built here: the stub section keeps its size.
  if (!htab->no_stubs && sec == htab->stub_section) return true;

  // Only code sections with relocations from inputs marked EF_AVR_LINKRELAX_PREPARED are relaxed;
  // veld_elf_avr_final_write_processing sets that flag on output.
  if (link_info->relocatable || (sec->flags & VELD_SEC_RELOC) == 0 || sec->reloc_count == 0 ||
      (sec->flags & VELD_SEC_CODE) == 0 ||
      (elf_tdata(abfd)->file_header.e_flags & EF_AVR_LINKRELAX_PREPARED) == 0)
    return true;

  const elf_section_header &symtab_hdr = elf_tdata(abfd)->symtab_header;
  veld_link_hash_entry **sym_hashes = elf_sym_hashes(abfd);
  const uint32_t global_count = elf_global_symbol_count(abfd);
  relax_state state(abfd, sec, link_info->keep_memory);
  if (!state.read_relocs()) return false;

  // The bound is read every time, and elf32_avr_relax_delete_bytes shifts the offsets of later
  // relocations in the same cached array that this loop walks.
  for (uint32_t i = 0; i < sec->reloc_count; ++i) {
    elf_internal_rela *irel = state.relocs() + i;
    const uint32_t type = elf32_r_type(irel->r_info);
    if (type != R_AVR_7_PCREL && type != R_AVR_13_PCREL && type != R_AVR_CALL) continue;
    // Contents and symbols are loaded only once a candidate relocation is found, so sections
    // without one cost only the relocation read.
    if (!state.load_contents() || !state.load_local_syms()) return false;
    // An instruction word must lie inside the section to be looked at.
    if (uint64_t{irel->r_offset} + 2 > sec->size) continue;

    const uint32_t symndx = elf32_r_sym(irel->r_info);
    veld_vma symval;
    // A local symbol's address comes from the cached or freshly loaded local symbols.
    if (symndx < symtab_hdr.sh_info) {
      symval = _veld_elf_local_sym_address(abfd, &state.local_syms()[symndx]);
    } else {
      const uint32_t indx = symndx - symtab_hdr.sh_info;
      veld_link_hash_entry *h =
          sym_hashes != nullptr && indx < global_count ? sym_hashes[indx] : nullptr;
      // A missing hash entry is asserted and the relocation skipped rather than dereferenced.
      if (h == nullptr) {
        VELD_ASSERT(h != nullptr);
        continue;
      }
      // Undefined symbols are reported when the relocations are applied.
      if (!veld_link_hash_is_defined(h)) continue;
      symval = _veld_link_entry_address(h);
    }

    veld_byte *contents = state.contents();
    // A CALL needs both of its words inside the section before it can be shortened.
    if (type == R_AVR_CALL && uint64_t{irel->r_offset} + 4 <= sec->size) {
      const veld_vma value = symval + irel->r_addend;
      const veld_vma dot = section_address(sec) + irel->r_offset;
      if (near_enough(static_cast<veld_signed_vma>(value - dot), shrinkable)) {
        // Cached before the first byte changes; see relax_state::make_cached.
        state.make_cached();
        veld_byte &l = contents[irel->r_offset];
        veld_byte &hi = contents[irel->r_offset + 1];
        // CALL becomes RCALL 0xD000 and JMP becomes RJMP 0xC000, with a zero offset. The type
        // becomes R_AVR_13_PCREL, so the offset is filled in when relocations are applied. Any
        // other word under an R_AVR_CALL aborts.
        if ((hi & 0x94) == 0x94 && (l & 0x0E) == 0x0E) {
          l = 0x00;
          hi = 0xD0;
        } else if ((hi & 0x94) == 0x94 && (l & 0x0E) == 0x0C) {
          l = 0x00;
          hi = 0xC0;
        } else {
          _veld_abort(__FILE__, __LINE__, "elf32_avr_relax_section");
        }
        // Keeps the symbol bits of r_info above the low byte and replaces only the type byte.
        irel->r_info = (irel->r_info & ~0xFFu) | R_AVR_13_PCREL;
        // Deleting the second word moves later code, so *again asks for another pass. The
        // fixed-size sections fill the freed word with 0x0000, which is NOP.
        if (shrinkable) {
          if (!elf32_avr_relax_delete_bytes(abfd, sec, irel->r_offset + 2, 2)) return false;
          *again = true;
        } else {
          contents[irel->r_offset + 2] = 0x00;
          contents[irel->r_offset + 3] = 0x00;
        }
      }
    }

    // After a CALL is shortened, the word here is now an RCALL, so the checks below also see it in
    // the same pass.
    const veld_vma o = irel->r_offset;
    const auto word_is = [&](veld_vma at, const insn_pattern &p) {
      return uint64_t{at} + 2 <= sec->size && p.matches(contents[at], contents[at + 1]);
    };
    const veld_byte l = contents[o], hi = contents[o + 1];
    // An RCALL followed by a RET becomes an RJMP with the same offset by clearing bit 4 of the
    // high byte. Example: 0xD3 becomes 0xC3. The RET stays.
    if (insn_rcall.matches(l, hi)) {
      if (o + 3 < sec->size && word_is(o + 2, insn_ret)) {
        state.make_cached();
        contents[o + 1] = hi & ~0x10;
        *again = true;
      }
      continue;
    }
    // A CALL followed by a RET becomes a JMP by clearing bit 1 of the low byte: 0x0E becomes 0x0C.
    // The address words are unchanged.
    if (insn_call.matches(l, hi)) {
      if (o + 5 < sec->size && word_is(o + 4, insn_ret)) {
        state.make_cached();
        contents[o] = l & ~0x02;
        *again = true;
      }
      continue;
    }
    // Size in bytes of the jump here, RJMP 2 or JMP 4; anything else is not a candidate.
    const veld_vma jump_size = insn_rjmp.matches(l, hi) ? 2 : insn_jmp.matches(l, hi) ? 4 : 0;
    if (jump_size == 0) continue;

    // A RET right after a jump is dead unless something can reach it.
    const veld_vma ret = o + jump_size;
    if (!(word_is(ret, insn_ret) && ret + 1 < sec->size)) continue;
    // A jump at the start of the section has no word before it to check for a skip instruction, so
    // its RET is kept.
    if (o < 2) continue;
    // After a skip instruction the jump itself can be skipped, which makes the RET reachable.
    if (std::any_of(skip_insns.begin(), skip_insns.end(), [&](const insn_pattern &p) {
          return p.matches(contents[o - 2], contents[o - 1]);
        }))
      continue;
    // Checks against the object's cached local symbols, which may be null before anything has been
    // cached.
    if (ret_is_referenced(abfd, sec, elf_cached_local_syms(abfd), ret)) continue;
    state.make_cached();
    // Deleting the RET moves later relocations and symbols down by 2, and *again requests another
    // pass.
    if (!elf32_avr_relax_delete_bytes(abfd, sec, ret, 2)) return false;
    *again = true;
  }
  // Reached only when the loop ends without error; early returns leave the buffers to the
  // destructor.
  state.finish();
  return true;
}

// Works only on the section's cached contents and relocations, so the caller must cache them
// first. Fails with veld_error_bad_value when nothing is cached or the range [addr, addr + count)
// does not fit in the section.
bool elf32_avr_relax_delete_bytes(veld *abfd, veld_section *sec, veld_vma addr, int count) {
  veld_byte *contents = elf_cached_contents(sec);
  const veld_vma toaddr = sec->size;
  const auto n = static_cast<veld_vma>(count);
  if (contents == nullptr || addr > toaddr || toaddr - addr < n) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  const elf_section_header &symtab_hdr = elf_tdata(abfd)->symtab_header;
  const uint32_t shndx = elf_section_data(sec)->this_index;

  // Moves the tail over the deleted bytes and shrinks the section. toaddr keeps the old size for
  // the checks below.
  std::memmove(contents + addr, contents + addr + n, toaddr - addr - n);
  sec->size -= n;

  // Only offsets strictly after addr move. A relocation exactly at addr keeps its offset.
  if (elf_internal_rela *relocs = elf_section_data(sec)->cached_relocs; relocs != nullptr)
    for (uint32_t i = 0; i < sec->reloc_count; ++i)
      if (relocs[i].r_offset > addr && relocs[i].r_offset < toaddr) relocs[i].r_offset -= n;

  // Addends of section-relative relocations that reach past the deleted
  // bytes shrink with the section.
  const veld_vma shrunk = section_address(sec) + addr - n;
  // Example: section at 0x100, addr 0x10, n = 2 gives shrunk = 0x10E. A relocation against a local
  // symbol of this section at 0x100 with addend 0x20 satisfies 0x100 <= 0x10E < 0x120, so its
  // addend becomes 0x1E.
  elf_internal_symbol *syms = _veld_elf_link_local_syms(abfd);
  if (syms == nullptr && symtab_hdr.sh_info != 0) return false;
  bool ok = true;
  for (veld_section *isec = abfd->section_first; isec != nullptr && ok; isec = isec->next) {
    if (isec->reloc_count == 0) continue;
    elf_internal_rela *relocs = _veld_elf_link_read_relocs(abfd, isec, true);
    if (relocs == nullptr) {
      ok = false;
      break;
    }
    for (uint32_t i = 0; i < isec->reloc_count; ++i) {
      const uint32_t symndx = elf32_r_sym(relocs[i].r_info);
      // Only relocations through local symbols defined in this section are adjusted. With no local
      // symbols at all, every index fails the first test, so syms is never read.
      if (symndx >= symtab_hdr.sh_info || syms[symndx].st_shndx != shndx) continue;
      const veld_vma symval = _veld_elf_local_sym_address(abfd, &syms[symndx]);
      if (symval <= shrunk && shrunk < symval + relocs[i].r_addend) relocs[i].r_addend -= n;
    }
  }
  if (syms != nullptr && syms != elf_cached_local_syms(abfd)) std::free(syms);
  if (!ok) return false;

  // Local symbols strictly inside (addr, old end) move down by n; a symbol exactly at addr stays.
  if (elf_internal_symbol *cached = elf_cached_local_syms(abfd); cached != nullptr)
    for (uint32_t i = 0; i < symtab_hdr.sh_info; ++i)
      if (cached[i].st_shndx == shndx && cached[i].st_value > addr && cached[i].st_value < toaddr)
        cached[i].st_value -= n;

  // Defined global symbols of this section move under the same strict bounds as the local ones.
  if (veld_link_hash_entry **hashes = elf_sym_hashes(abfd); hashes != nullptr) {
    const uint32_t count_globals = elf_global_symbol_count(abfd);
    for (uint32_t i = 0; i < count_globals; ++i) {
      veld_link_hash_entry *h = hashes[i];
      if (h != nullptr && veld_link_hash_is_defined(h) && h->u.def.section == sec &&
          h->u.def.value > addr && h->u.def.value < toaddr)
        h->u.def.value -= n;
    }
  }
  return true;
}
