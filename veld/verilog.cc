// Verilog hex is written, never read: section contents become an address
// line ("@" and the address) and rows of bytes for each block, for Verilog
// simulators' memory loading.  Its vector recognises nothing.
#include <algorithm>

#include "veld/libveld.h"
#include "veld/srec.h"
#include "veld/targets.h"

struct verilog_data_struct {
  hex_block_list data;  // data_head, data_tail
};

namespace {

constexpr veld_size kBytesPerLine = 16;

verilog_data_struct *verilog_tdata(veld *abfd) {
  return static_cast<verilog_data_struct *>(abfd->format_data);
}

bool verilog_mkobject(veld *abfd) {
  abfd->format_data = veld_zalloc(abfd, sizeof(verilog_data_struct));
  return abfd->format_data != nullptr;
}

bool verilog_set_arch_mach(veld *abfd, veld_architecture arch, uint32_t mach) {
  if (arch != veld_arch_unknown)
    return veld_default_set_arch_mach(abfd, arch, mach);
  abfd->arch = &veld_default_arch_struct;
  return true;
}

bool verilog_set_section_contents(veld *abfd, veld_section *section,
                                  const void *location,
                                  veld_file_offset offset, veld_size count) {
  return _veld_hex_add_block(abfd, verilog_tdata(abfd)->data, section,
                             location, offset, count, nullptr);
}

bool verilog_write_object_contents(veld *abfd) {
  for (const srec_data_list *l = verilog_tdata(abfd)->data.head; l != nullptr;
       l = l->next) {
    char address[12];
    address[0] = '@';
    put_hex(address + 1, l->where, 8);
    address[9] = '\r';
    address[10] = '\n';
    veld_bwrite(address, 11, abfd);
    for (veld_size done = 0; done < l->size;) {
      const veld_size now = std::min(kBytesPerLine, l->size - done);
      char line[kBytesPerLine * 3 + 2];
      char *p = line;
      for (veld_size i = 0; i < now; ++i) {
        p = put_hex(p, l->data[done + i], 2);
        *p++ = ' ';
      }
      *p++ = '\r';
      *p++ = '\n';
      const auto length = static_cast<veld_size>(p - line);
      if (veld_bwrite(line, length, abfd) != length) return false;
      done += now;
    }
  }
  return true;
}

constexpr veld_target make_verilog_vector() {
  // Recognises nothing, has no symbols and nothing to link; the generic
  // target fills the other link slots.
  return veld_make_format_target({
      .name = "verilog",
      .flavour = veld_target_verilog_flavour,
      .object_flags = 0x1BF,
      .section_flags = 0x177,
      .mkobject = verilog_mkobject,
      .write_contents = verilog_write_object_contents,
      .get_symtab_upper_bound = _veld_n1,
      .canonicalize_symtab = _veld_n1,
      .symbolless = true,
      .set_arch_mach = verilog_set_arch_mach,
      .set_section_contents = verilog_set_section_contents,
      .relax_section = veld_false,
  });
}

}  // namespace

constinit const veld_target verilog_vec = make_verilog_vector();
