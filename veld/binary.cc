// Raw binary, used only when named.  Only the target vector exists so far:
// the reader comes later, and until then the recogniser refuses every file.
#include "veld/targets.h"

const veld_target *binary_object_p(veld *) {
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

namespace {

constexpr veld_target make_binary_vector() {
  veld_target t = veld_generic_target("binary", veld_target_unknown_flavour,
                                      0x2, 0x17B, 255);
  t.check_format[veld_object] = binary_object_p;
  // Writing a raw image needs nothing beyond the section contents.
  t.write_contents[veld_object] = veld_true;
  // The raw reader supplies its own contents reader.
  t.get_section_contents = veld_false;
  return t;
}

}  // namespace

constinit const veld_target binary_vec = make_binary_vector();
