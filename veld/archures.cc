// Architecture records: the "unknown" default, the AVR family, and lookup by
// architecture and machine.
#include <cstdlib>
#include <cstring>

#include "veld/libveld.h"

// Two records are compatible only when both their architecture and their word size match. The one
// with the larger machine number wins, so avr:1 against avr:5 yields avr:5.
const veld_arch_info *veld_default_compatible(const veld_arch_info *a,
                                              const veld_arch_info *b) {
  if (a->arch != b->arch || a->bits_per_word != b->bits_per_word)
    return nullptr;
  return a->mach > b->mach ? a : b;
}

// A full printable name such as "avr:25" matches only its own record. A bare architecture name
// such as "avr" matches only the record marked as the family default.
bool veld_default_scan(const veld_arch_info *info, const char *name) {
  if (std::strcmp(name, info->printable_name) == 0) return true;
  // An architecture name alone names its default machine.
  return info->the_default && std::strcmp(name, info->arch_name) == 0;
}

// Both flags are ignored; the result is always count zeroed bytes from veld_zmalloc.
void *veld_arch_default_fill(veld_size count, bool, bool) {
  return veld_zmalloc(count);
}

// This is the fallback record: 32-bit words and addresses, 8-bit bytes, unknown architecture and
// machine 0. veld_default_set_arch_mach installs it when a lookup finds nothing.
const veld_arch_info veld_default_arch_struct = {
    32, 32, 8, veld_arch_unknown, 0, "unknown", "unknown", 2, true,
    veld_default_compatible, veld_default_scan, veld_arch_default_fill,
    nullptr,
};

namespace {

// One AVR record: 8-bit words, 16-bit addresses, 8-bit bytes.
constexpr veld_arch_info avr_record(uint32_t mach, const char *printable,
                                    bool is_default,
                                    const veld_arch_info *next) {
  return veld_arch_info{8,
                        16,
                        8,
                        veld_arch_avr,
                        mach,
                        "avr",
                        printable,
                        1,
                        is_default,
                        veld_default_compatible,
                        veld_default_scan,
                        veld_arch_default_fill,
                        next};
}

// It is declared ahead so that veld_avr_arch can point at its first element before the array is
// defined.
extern const veld_arch_info avr_machines[];

}  // namespace

// The default record of the family comes first: machine 2, printed "avr".
const veld_arch_info veld_avr_arch =
    avr_record(veld_mach_avr2, "avr", true, &avr_machines[0]);

namespace {

constexpr int kAvrMachineCount = 17;

// Each record links to the next and the last ends in null. Walking next from veld_avr_arch visits
// the default first, then all 17 machines in order.
const veld_arch_info avr_machines[kAvrMachineCount] = {
    avr_record(veld_mach_avr1, "avr:1", false, &avr_machines[1]),
    avr_record(veld_mach_avr2, "avr:2", false, &avr_machines[2]),
    avr_record(veld_mach_avr25, "avr:25", false, &avr_machines[3]),
    avr_record(veld_mach_avr3, "avr:3", false, &avr_machines[4]),
    avr_record(veld_mach_avr31, "avr:31", false, &avr_machines[5]),
    avr_record(veld_mach_avr35, "avr:35", false, &avr_machines[6]),
    avr_record(veld_mach_avr4, "avr:4", false, &avr_machines[7]),
    avr_record(veld_mach_avr5, "avr:5", false, &avr_machines[8]),
    avr_record(veld_mach_avr51, "avr:51", false, &avr_machines[9]),
    avr_record(veld_mach_avr6, "avr:6", false, &avr_machines[10]),
    avr_record(veld_mach_avrxmega1, "avr:101", false, &avr_machines[11]),
    avr_record(veld_mach_avrxmega2, "avr:102", false, &avr_machines[12]),
    avr_record(veld_mach_avrxmega3, "avr:103", false, &avr_machines[13]),
    avr_record(veld_mach_avrxmega4, "avr:104", false, &avr_machines[14]),
    avr_record(veld_mach_avrxmega5, "avr:105", false, &avr_machines[15]),
    avr_record(veld_mach_avrxmega6, "avr:106", false, &avr_machines[16]),
    avr_record(veld_mach_avrxmega7, "avr:107", false, nullptr),
};

}  // namespace

// This is a null-terminated list of family heads; veld_lookup_arch follows each head's next chain.
const veld_arch_info *const veld_archures_list[] = {&veld_avr_arch, nullptr};

const veld_arch_info *veld_lookup_arch(veld_architecture arch, uint32_t mach) {
  for (const veld_arch_info *const *family = veld_archures_list;
       *family != nullptr; ++family) {
    for (const veld_arch_info *ap = *family; ap != nullptr; ap = ap->next) {
      // The head is checked before its chain, so (avr, 0) and (avr, veld_mach_avr2) both return
      // veld_avr_arch, never "avr:2". Machine 0 selects the default record.
      if (ap->arch == arch &&
          (ap->mach == mach || (mach == 0 && ap->the_default)))
        return ap;
    }
  }
  return nullptr;
}

bool veld_default_set_arch_mach(veld *abfd, veld_architecture arch,
                                uint32_t mach) {
  // On failure the descriptor still gets a record, the unknown one, so later getters read
  // veld_arch_unknown and machine 0.
  abfd->arch = veld_lookup_arch(arch, mach);
  if (abfd->arch != nullptr) return true;
  abfd->arch = &veld_default_arch_struct;
  veld_set_error(veld_error_bad_value);
  return false;
}

veld_architecture veld_get_arch(const veld *abfd) {
  return abfd->arch != nullptr ? abfd->arch->arch : veld_arch_unknown;
}

uint32_t veld_get_mach(const veld *abfd) {
  return abfd->arch != nullptr ? abfd->arch->mach : 0;
}

// The record is looked up again from the descriptor's architecture and machine, and an unmatched
// pair gives 1. AVR records have 8 bits per byte, giving 1.
uint32_t veld_octets_per_byte(const veld *abfd) {
  const veld_arch_info *info =
      veld_lookup_arch(veld_get_arch(abfd), veld_get_mach(abfd));
  if (info == nullptr) return 1;
  return static_cast<uint32_t>(info->bits_per_byte) / 8;
}

// Only the target's flavour decides the answer: an ELF target gives 32 and every other target
// gives -1.
int veld_get_arch_size(veld *abfd) {
  if (abfd->target != nullptr &&
      abfd->target->flavour == veld_target_elf_flavour)
    return 32;
  return -1;
}

// This computes the ceiling of log2 by decrementing x and counting its significant bits. For x=8,
// x becomes 7, which takes three shifts, so the result is 3. For x=9, x becomes 8, so the result
// is 4.
uint32_t veld_log2(veld_vma x) {
  uint32_t result = 0;
  if (x <= 1) return 0;
  --x;
  do {
    ++result;
  } while ((x >>= 1) != 0);
  return result;
}
