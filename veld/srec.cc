// Motorola S-records and symbol S-records.  Only the target vectors exist so
// far: the S-record reader and writer come later, and until then both
// recognisers refuse every file.
#include "veld/targets.h"

const veld_target *srec_object_p(veld *) {
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

const veld_target *symbolsrec_object_p(veld *) {
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

namespace {

constexpr veld_target make_srec_vector(const char *name,
                                       const veld_target *(*object_p)(veld *)) {
  veld_target t = veld_generic_target(name, veld_target_srec_flavour, 0x1BF,
                                      0x177, 0);
  t.check_format[veld_object] = object_p;
  t.set_format[veld_archive] = _veld_generic_mkarchive;
  t.write_contents[veld_archive] = _veld_write_archive_contents;
  // Section contents live in the reader's memory, not at a file position.
  t.get_section_contents = veld_false;
  return t;
}

}  // namespace

constinit const veld_target srec_vec = make_srec_vector("srec", srec_object_p);
constinit const veld_target symbolsrec_vec =
    make_srec_vector("symbolsrec", symbolsrec_object_p);
