// veldlink: links AVR relocatable objects and archives into one memory
// image.  The options are read here; the link itself is link.cc.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/getopt.h"
#include "support/version.h"
#include "tools/veldlink/link.h"

namespace {

constexpr const char *usage_text =
    "Usage: veldlink [-o OUTPUT] [-O ihex|srec|binary|verilog|tekhex] [--relax]\n"
    "                [--section-start=SECTION=ADDRESS] [--defsym=SYMBOL=VALUE]\n"
    "                [-e SYMBOL] [-v] FILE...\n";

constexpr const char *help_text =
    "Links AVR relocatable objects and archives into one memory image.\n"
    "\n"
    "Options:\n"
    "  -o OUTPUT                  write the image to OUTPUT (default a.hex)\n"
    "  -O FORMAT                  image format: ihex (default), srec, binary,\n"
    "                             verilog or tekhex\n"
    "  --relax                    shorten calls and jumps in objects prepared\n"
    "                             for relaxation\n"
    "  --section-start=SECTION=ADDRESS\n"
    "                             start .text, .data, .bss or .noinit at ADDRESS\n"
    "  --defsym=SYMBOL=VALUE      define SYMBOL as a number or as another symbol\n"
    "  -e SYMBOL, --entry=SYMBOL  start address of the image (default 0)\n"
    "  -v, --verbose              report discarded sections and the layout\n"
    "  -h, --help                 print this help and exit\n"
    "  -V, --version              print the version and exit\n"
    "\n"
    "Memory map:\n"
    "  .text    at 0 in program memory: .vectors, .progmem*, .trampolines,\n"
    "           .jumptables*, .lowtext*, .init0 to .init9, .text, .text.*,\n"
    "           .fini9 to .fini0, each group in input order\n"
    "  .data    at 0x800100 in data memory, stored in the image right after\n"
    "           .text: .data, .data.*, .rodata, .rodata.*\n"
    "  .bss     after .data in data memory only: .bss, .bss.*, common symbols\n"
    "  .noinit  after .bss in data memory only: .noinit*\n"
    "Every input section is placed whole at its alignment; sections of other\n"
    "names are discarded.  The linker defines _etext, __data_start,\n"
    "__data_end, __data_load_start, __data_load_end, __bss_start, __bss_end\n"
    "and __heap_start.  Archives are searched in command-line order for\n"
    "members that define symbols still undefined.\n"
    "\n"
    "Exit status: 0 when the image was written, 1 after any error (and then\n"
    "no output is written).\n";

enum long_only : int { opt_relax = 256, opt_section_start, opt_defsym };

constexpr support::option long_options[] = {
    {"output", support::required_argument, nullptr, 'o'},
    {"format", support::required_argument, nullptr, 'O'},
    {"relax", support::no_argument, nullptr, opt_relax},
    {"section-start", support::required_argument, nullptr, opt_section_start},
    {"defsym", support::required_argument, nullptr, opt_defsym},
    {"entry", support::required_argument, nullptr, 'e'},
    {"verbose", support::no_argument, nullptr, 'v'},
    {"help", support::no_argument, nullptr, 'h'},
    {"version", support::no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char *formats[] = {"ihex", "srec", "binary", "verilog", "tekhex"};
constexpr const char *startable_sections[] = {".text", ".data", ".bss", ".noinit"};

bool one_of(const char *value, const auto &list) {
  for (const char *item : list)
    if (std::strcmp(value, item) == 0) return true;
  return false;
}

// "NAME=VALUE" split at its first '='; false without one or a name.
bool split_assignment(const char *text, std::string &name, std::string &value) {
  const char *equals = std::strchr(text, '=');
  if (equals == nullptr || equals == text) return false;
  name.assign(text, equals);
  value.assign(equals + 1);
  return !value.empty();
}

[[noreturn]] void usage_error() {
  std::fputs(usage_text, stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  veldlink::link_options options;
  int c;
  while ((c = support::getopt_long(argc, argv, "o:O:e:vhV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'o':
        options.output = support::optarg;
        break;
      case 'O':
        if (!one_of(support::optarg, formats)) {
          veldlink::error("unknown output format '%s'", support::optarg);
          usage_error();
        }
        options.format = support::optarg;
        break;
      case 'e':
        options.entry = support::optarg;
        break;
      case 'v':
        options.verbose = true;
        break;
      case opt_relax:
        options.relax = true;
        break;
      case opt_section_start: {
        std::string name, value;
        char *end = nullptr;
        unsigned long long address = 0;
        if (split_assignment(support::optarg, name, value)) {
          errno = 0;
          address = std::strtoull(value.c_str(), &end, 0);
        }
        if (end == nullptr || *end != '\0' || errno != 0 || address > 0xFFFFFFFFull ||
            value[0] == '-') {
          veldlink::error("--section-start=%s: expected SECTION=ADDRESS", support::optarg);
          usage_error();
        }
        if (!one_of(name.c_str(), startable_sections)) {
          veldlink::error("--section-start=%s: the sections are .text, .data, .bss and .noinit",
                          support::optarg);
          usage_error();
        }
        options.section_starts.push_back({name, static_cast<veld_vma>(address)});
        break;
      }
      case opt_defsym: {
        veldlink::symbol_definition definition;
        if (!split_assignment(support::optarg, definition.name, definition.value)) {
          veldlink::error("--defsym=%s: expected SYMBOL=VALUE", support::optarg);
          usage_error();
        }
        options.defsyms.push_back(definition);
        break;
      }
      case 'h':
        std::fputs(usage_text, stdout);
        std::fputs(help_text, stdout);
        return 0;
      case 'V':
        support::print_version("veldlink");
        return 0;
      default:
        usage_error();
    }
  }
  for (int i = support::optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);
  if (options.inputs.empty()) {
    veldlink::error("no input files");
    usage_error();
  }

  veldlink::link_summary summary;
  if (!veldlink::link(options, summary)) return 1;
  if (options.verbose) {
    std::fprintf(stderr,
                 "veldlink: .text 0x%06" PRIx32 " size 0x%" PRIx32 "\n"
                 "veldlink: .data 0x%06" PRIx32 " size 0x%" PRIx32 " stored at 0x%" PRIx32 "\n"
                 "veldlink: .bss 0x%06" PRIx32 " size 0x%" PRIx32 "\n"
                 "veldlink: .noinit 0x%06" PRIx32 " size 0x%" PRIx32 "\n",
                 summary.text_start, summary.text_size, summary.data_start, summary.data_size,
                 summary.data_load, summary.bss_start, summary.bss_size, summary.noinit_start,
                 summary.noinit_size);
    if (options.relax)
      std::fprintf(stderr, "veldlink: relaxation: %u passes, %" PRIu32 " bytes saved\n",
                   summary.relax_passes, summary.relax_saved);
  }
  return 0;
}
