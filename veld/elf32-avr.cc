// The AVR ELF back end: the machine numbers carried in e_flags, the object
// check that sets the AVR architecture, the final-write step and the
// "elf32-avr" target vector.
#include <algorithm>
#include <array>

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
    // The AVR relocation descriptions come with the relocation table.
    .rela_to_howto = nullptr,
    .rel_to_howto = nullptr,
    .object_check = elf32_avr_object_p,
    .final_write = veld_elf_avr_final_write_processing,
    .section_from_header = _veld_elf_make_section_from_shdr,
    .section_type_attributes = _veld_elf_get_sec_type_attr,
    .section_from_program_header = _veld_elf_make_section_from_phdr,
    .link_order_reporter = _veld_default_error_handler,
};

constinit const veld_target veld_elf32_avr_vec = veld_elf32_target(
    "elf32-avr", false, 1, nullptr, &elf32_avr_backend);
