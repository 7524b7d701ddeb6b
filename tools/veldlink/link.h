// The AVR link: objects and archives in, one memory image out.
#ifndef TOOLS_VELDLINK_LINK_H
#define TOOLS_VELDLINK_LINK_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veld/veld.h"

namespace veldlink {

struct symbol_definition {
  std::string name;
  std::string value;  // a number, or the name of a symbol
};

struct link_options {
  std::vector<std::string> inputs;
  std::string output = "a.hex";
  std::string format = "ihex";
  bool relax = false;
  bool verbose = false;
  std::optional<std::string> entry;
  std::vector<symbol_definition> defsyms;
  // Start addresses given for ".text", ".data", ".bss" or ".noinit".
  std::vector<std::pair<std::string, veld_vma>> section_starts;
};

// Where the output sections landed, for the verbose report.
struct link_summary {
  veld_vma text_start = 0, text_size = 0;
  veld_vma data_start = 0, data_size = 0, data_load = 0;
  veld_vma bss_start = 0, bss_size = 0;
  veld_vma noinit_start = 0, noinit_size = 0;
  unsigned relax_passes = 0;
  veld_vma relax_saved = 0;
};

// Links and writes the image.  Every problem is printed on standard error
// as "veldlink: ..." naming its place; after any of them nothing is
// written and the answer is false.
bool link(const link_options &options, link_summary &summary);

// The program's messages: "veldlink: " and the text.
void error(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace veldlink

#endif
