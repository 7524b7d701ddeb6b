// Intel HEX.  Only the target vector exists so far: the reader and writer
// come later, and until then the recogniser refuses every file.
#include "veld/targets.h"

const veld_target *ihex_object_p(veld *) {
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

namespace {

constexpr veld_target make_ihex_vector() {
  veld_target t = veld_generic_target("ihex", veld_target_ihex_flavour, 0,
                                      0x103, 0);
  t.check_format[veld_object] = ihex_object_p;
  t.set_format[veld_archive] = _veld_generic_mkarchive;
  t.write_contents[veld_archive] = _veld_write_archive_contents;
  // Section contents live in the reader's memory, not at a file position.
  t.get_section_contents = veld_false;
  // No symbols to read.
  t.is_local_label_name = veld_false;
  t.read_minisymbols = _veld_n1;
  t.minisymbol_to_symbol = veld_nullvoidptr;
  return t;
}

}  // namespace

constinit const veld_target ihex_vec = make_ihex_vector();
