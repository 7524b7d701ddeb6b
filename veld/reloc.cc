// The generic relocation operations: the field update that any relocation
// description drives, with its overflow rules, the clearing of fields that
// point into discarded sections, and the relaxation of targets that relax
// nothing.
#include "veld/elf-link.h"
#include "veld/libveld.h"

namespace {

// The low `bits` bits set; all 32 for 32 or more.
constexpr veld_vma ones(uint32_t bits) {
  // The guard keeps the shift below 32: ones(12) is 0xFFF, while ones(32) and ones(40) are all
  // ones.
  return bits >= 32 ? ~veld_vma{0} : (veld_vma{1} << bits) - 1;
}

uint32_t bits_per_address(const veld *abfd) {
  // Without an architecture, the address is taken to be 32 bits wide.
  return abfd->arch != nullptr ? static_cast<uint32_t>(abfd->arch->bits_per_address) : 32;
}

veld_vma read_field(const veld *abfd, unsigned size, const veld_byte *location) {
  // Sizes come from veld_get_reloc_size, so anything other than 1 or 2 is a 4-byte field.
  // Multi-byte fields use the target's byte order.
  switch (size) {
    case 1:
      return location[0];
    case 2:
      return abfd->target->get16(location);
    default:
      return abfd->target->get32(location);
  }
}

void write_field(const veld *abfd, unsigned size, veld_vma x, veld_byte *location) {
  switch (size) {
    case 1:
      location[0] = static_cast<veld_byte>(x);
      break;
    case 2:
      abfd->target->put16(x, location);
      break;
    default:
      abfd->target->put32(x, location);
      break;
  }
}

bool field_in_section(const veld_reloc_howto *howto, const veld *abfd,
                      const veld_section *sec, veld_vma offset) {
  return _veld_reloc_offset_in_range(abfd, sec, offset, veld_get_reloc_size(howto));
}

}  // namespace

bool _veld_reloc_offset_in_range(const veld *abfd, const veld_section *sec, veld_vma offset,
                                 unsigned bytes) {
  // The size before relaxation bounds the contents while they are read.
  const veld_size limit = (sec->rawsize != 0 && abfd->direction != veld_write_direction)
                              ? sec->rawsize
                              : sec->size;
  const uint64_t octets = uint64_t{limit} * veld_octets_per_byte(abfd);
  // The sum is done in 64 bits so a field near the end cannot wrap. With a limit of 0x100 and one
  // octet per byte, offset 0xFE with a 4-byte field reaches 0x102 and is refused.
  return uint64_t{offset} * veld_octets_per_byte(abfd) + bytes <= octets;
}

unsigned veld_get_reloc_size(const veld_reloc_howto *howto) {
  // A negative size means the same field width with the relocation negated. Magnitudes 0, 1 and 2
  // give 1, 2 and 4 bytes.
  switch (howto->size < 0 ? -howto->size : howto->size) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      VELD_FAIL();
  }
}

veld_reloc_status _veld_relocate_contents(const veld_reloc_howto *howto, veld *input_abfd,
                                          veld_vma relocation, veld_byte *location) {
  const unsigned size = veld_get_reloc_size(howto);
  veld_vma x = read_field(input_abfd, size, location);
  if (howto->size < 0) relocation = 0 - relocation;

  veld_reloc_status flag = veld_reloc_ok;
  if (howto->overflow_check != veld_overflow_none) {
    // bit_size 8 gives fieldmask 0xFF and a signmask of every bit above it. addrmask keeps the
    // address bits, widened by the field shifted left so bits dropped by right_shift still count.
    const veld_vma fieldmask = ones(howto->bit_size);
    veld_vma signmask = ~fieldmask;
    veld_vma addrmask = ones(bits_per_address(input_abfd)) | (fieldmask << howto->right_shift);
    const veld_vma a = (relocation & addrmask) >> howto->right_shift;
    veld_vma b = (x & howto->source_mask & addrmask) >> howto->bit_position;
    addrmask >>= howto->right_shift;

    switch (howto->overflow_check) {
      case veld_overflow_signed:
        // The field's own top bit is the sign bit.
        signmask = ~(fieldmask >> 1);
        [[fallthrough]];
      case veld_overflow_bitfield: {
        // Above the sign bit, a must be all zeros or all ones.
        const veld_vma ss = a & signmask;
        // For a signed 8-bit field, a of 0x80 has ss 0x80 and overflows, while -128 (all ones
        // above bit 6 within the address) matches addrmask & signmask and fits. For a bitfield,
        // 0xFF and -1 both fit but 0x100 does not.
        if (ss != 0 && ss != (addrmask & signmask)) flag = veld_reloc_overflow;
        // Sign-extend b from the top bit of the source mask.
        const veld_vma bsign =
            (((~howto->source_mask) >> 1) & howto->source_mask) >> howto->bit_position;
        b = (b ^ bsign) - bsign;
        const veld_vma sum = a + b;
        // Same-signed inputs must give a sum of that sign; the address
        // mask lets an address wrap around.
        if (((~(a ^ b)) & (a ^ sum)) & signmask & addrmask) flag = veld_reloc_overflow;
        break;
      }
      case veld_overflow_unsigned: {
        // For an 8-bit unsigned field, a 0xF0 plus b 0x20 gives 0x110, whose bit 8 lies in
        // signmask, so it overflows.
        const veld_vma sum = (a + b) & addrmask;
        if ((a | b | sum) & signmask) flag = veld_reloc_overflow;
        break;
      }
      default:
        VELD_FAIL();
    }
  }

  relocation >>= howto->right_shift;
  relocation <<= howto->bit_position;
  // Bits outside dest_mask are kept, and the relocation is added to the addend already in the
  // field. For example, x 0x1234 with both masks 0xFF and relocation 0x10 becomes 0x1244. The
  // field is written even when overflow was flagged; only the returned status tells.
  x = (x & ~howto->dest_mask) | (((x & howto->source_mask) + relocation) & howto->dest_mask);
  write_field(input_abfd, size, x, location);
  return flag;
}

veld_reloc_status _veld_final_link_relocate(const veld_reloc_howto *howto, veld *input_abfd,
                                            veld_section *input_section, veld_byte *contents,
                                            veld_vma offset, veld_vma value, veld_vma addend) {
  // An out-of-range offset returns before contents is touched.
  if (!field_in_section(howto, input_abfd, input_section, offset)) return veld_reloc_outofrange;
  veld_vma relocation = value + addend;
  if (howto->pc_relative) {
    relocation -= input_section->output_section->vma + input_section->output_offset;
    // With value 0x2000, addend -4, output address 0x1100 and offset 0x10, a pc-relative
    // relocation with pcrel_offset gives 0x2000 - 4 - 0x1100 - 0x10 = 0xEEC.
    if (howto->pcrel_offset) relocation -= offset;
  }
  return _veld_relocate_contents(howto, input_abfd, relocation,
                                 contents + uint64_t{offset} * veld_octets_per_byte(input_abfd));
}

void _veld_clear_contents(const veld_reloc_howto *howto, veld *input_abfd,
                          veld_section *input_section, veld_byte *contents, veld_vma offset) {
  // An out-of-range field is left alone, and no status is given.
  if (!field_in_section(howto, input_abfd, input_section, offset)) return;
  const unsigned size = veld_get_reloc_size(howto);
  veld_byte *location = contents + uint64_t{offset} * veld_octets_per_byte(input_abfd);
  // Clears only the dest_mask bits, leaving the rest of the field's bytes as they were.
  write_field(input_abfd, size, read_field(input_abfd, size, location) & ~howto->dest_mask,
              location);
}

bool veld_generic_relax_section(veld *, veld_section *, veld_link_info *info, bool *again) {
  // For relocatable output, the clash with relaxation is reported through einfo before the rest
  // runs.
  if (info->relocatable)
    info->callbacks->einfo(veld_text("%P%F: --relax and -r may not be used together\n"));
  *again = false;
  // Nothing is relaxed: *again is false, so no further pass is asked for.
  return true;
}
