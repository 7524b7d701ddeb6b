// Verilog hex is written, never read: its vector recognises nothing.  The
// writer comes later.
#include "veld/targets.h"

namespace {

constexpr veld_target make_verilog_vector() {
  veld_target t = veld_generic_target("verilog", veld_target_verilog_flavour,
                                      0x1BF, 0x177, 0);
  // No symbols to read.
  t.is_local_label_name = veld_false;
  t.read_minisymbols = _veld_n1;
  t.minisymbol_to_symbol = veld_nullvoidptr;
  return t;
}

}  // namespace

constinit const veld_target verilog_vec = make_verilog_vector();
