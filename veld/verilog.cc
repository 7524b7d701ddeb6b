// Verilog hex is written, never read: its vector recognises nothing.  The
// writer comes later.
#include "veld/targets.h"

namespace {

constexpr veld_target make_verilog_vector() {
  return veld_generic_target("verilog", veld_target_verilog_flavour, 0x1BF,
                             0x177, 0);
}

}  // namespace

constinit const veld_target verilog_vec = make_verilog_vector();
