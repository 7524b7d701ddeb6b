// What the link library's tests share: small AVR objects made in memory,
// and a link over them whose inputs stay alive while it runs.
#ifndef TESTS_LINK_LINK_FIXTURE_H
#define TESTS_LINK_LINK_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/veld/avr_object_builder.h"

namespace link_test {

// These are the standard AVR ELF relocation numbers for an address's low byte in an LDI immediate
// and for a CALL target.
inline constexpr uint32_t R_AVR_LO8_LDI = 6, R_AVR_CALL = 18;
// avr5 is passed to build_object as the objects' e_flags, and the ELF test reads it back at header
// offset 36.
inline constexpr uint32_t avr5 = 5, relaxable_avr5 = 0x80 | 5;

// A CALL whose target field, bytes 2 and 3, is left zero for an R_AVR_CALL at offset 0 to fill
// with the target's word address.
inline const std::vector<uint8_t> call_insn = {0x0E, 0x94, 0x00, 0x00};
inline const std::vector<uint8_t> ret_insn = {0x08, 0x95};
inline const std::vector<uint8_t> rjmp_insn = {0x00, 0xC0};

// A global symbol defined in the section listed `section`-th (from 1).
inline symbol_spec global(const std::string &name, uint16_t section, uint32_t value = 0) {
  return {name, section, value, true, 2};
}
// Section 0 marks the symbol as undefined, to be resolved from another input.
inline symbol_spec undefined(const std::string &name) { return {name, 0, 0, true}; }
inline symbol_spec absolute(const std::string &name, uint32_t value) {
  return {name, SHN_ABS, value, true, 0, true};
}

// A start-up object: a vector table, and .init9 calling main.  `extra`
// symbols follow main (index 2 onward).
inline std::vector<uint8_t> start_object(const std::vector<symbol_spec> &extra = {},
                                         const std::vector<section_spec> &more = {}) {
  // .vectors is section 1 and .init9 is section 2. .init9's relocation names symbol 1, the
  // undefined main, and sections in `more` take indices from 3.
  std::vector<section_spec> sections = {{".vectors", rjmp_insn},
                                        {".init9", call_insn, {{0, R_AVR_CALL, 1, 0}}}};
  sections.insert(sections.end(), more.begin(), more.end());
  std::vector<symbol_spec> symbols = {undefined("main")};
  symbols.insert(symbols.end(), extra.begin(), extra.end());
  return build_object(sections, symbols, avr5);
}

// main returning at once, in .text.main.
inline std::vector<uint8_t> main_object(uint32_t e_flags = avr5) {
  return build_object({{".text.main", ret_insn}}, {global("main", 1)}, e_flags);
}

// Builds options.inputs through chained add and mark calls; run may be called again after the
// options change, and it reuses the same inputs.
class test_link {
 public:
  test_link &add(const std::string &name, std::vector<uint8_t> bytes) {
    // images_ is a deque so that adding an image never moves earlier ones, whose bytes the earlier
    // inputs refer to.
    const std::vector<uint8_t> &kept = images_.emplace_back(std::move(bytes));
    options.inputs.push_back({veldlink::input::kind::file, name, kept});
    return *this;
  }
  test_link &mark(veldlink::input::kind what) {
    // An input that is not a file carries neither a name nor bytes.
    options.inputs.push_back({what, {}, {}});
    return *this;
  }
  veldlink::link_result run() const { return veldlink::link(options); }

  veldlink::options options;

 private:
  std::deque<std::vector<uint8_t>> images_;
};

inline std::string all_text(const veldlink::link_result &result) {
  std::string text;
  // Each diagnostic ends in a newline, so a result with no diagnostics gives an empty string.
  for (const veldlink::diagnostic &d : result.diagnostics) text += d.text + "\n";
  return text;
}

inline const veldlink::output_symbol *find_symbol(const veldlink::link_result &result,
                                                  const std::string &name) {
  // The first match wins, and the result is nullptr when no output symbol has that name.
  for (const veldlink::output_symbol &s : result.symbols)
    if (s.name == name) return &s;
  return nullptr;
}

inline const veldlink::placed_input *find_input(const veldlink::link_result &result,
                                                const std::string &section,
                                                const std::string &file = {}) {
  for (const veldlink::output_section &out : result.sections)
    for (const veldlink::placed_input &in : out.inputs)
      if (in.section == section && (file.empty() || in.file == file)) return &in;
  return nullptr;
}

// The files of an output section's inputs named `section`, in order.
inline std::vector<std::string> files_of(const veldlink::link_result &result,
                                         const std::string &output, const std::string &section) {
  std::vector<std::string> files;
  // A missing output section yields an empty list rather than an error.
  if (const veldlink::output_section *out = result.section(output))
    for (const veldlink::placed_input &in : out->inputs)
      if (in.section == section) files.push_back(in.file);
  return files;
}

}  // namespace link_test

#endif
