// veldlink: links AVR relocatable objects and archives into one memory
// image.  The options are read and the results printed here; the link
// itself is the link library.
#include <algorithm>
#include <cinttypes>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "link/link.h"
#include "support/getopt.h"

namespace {

// Printed on standard error before every exit through usage_error, and on standard output ahead of
// help_text for -h.
constexpr const char *usage_text =
    "Usage: veldlink [-o OUTPUT] [-O ihex|srec|binary|verilog|tekhex|elf32-avr] [--relax]\n"
    "                [--section-start=SECTION=ADDRESS] [--defsym=SYMBOL=VALUE]\n"
    "                [-e SYMBOL] [-mmcu=DEVICE] [--sysroot=DIR] [-L DIR] [-u SYMBOL]\n"
    "                [--gc-sections] [-Map=FILE] [--print-memory-usage] [-v]\n"
    "                FILE... [-lNAME] [--start-group FILE... --end-group]\n";

constexpr const char *help_text =
    "Links AVR relocatable objects and archives into one memory image.\n"
    "\n"
    "Options:\n"
    "  -o OUTPUT                  write the image to OUTPUT (default a.hex)\n"
    "  -O FORMAT                  image format: ihex (default), srec, binary,\n"
    "                             verilog, tekhex, or elf32-avr (an ELF executable)\n"
    "  --relax                    shorten calls and jumps in objects prepared\n"
    "                             for relaxation\n"
    "  --section-start=SECTION=ADDRESS\n"
    "                             start .text, .data, .bss or .noinit at ADDRESS\n"
    "  --defsym=SYMBOL=VALUE      define SYMBOL as a number or as another symbol\n"
    "  -e SYMBOL, --entry=SYMBOL  start address of the image (default 0)\n"
    "  -mmcu=DEVICE               link DIR/lib/*/crtDEVICE.o first and\n"
    "                             libDEVICE.a after the inputs\n"
    "  --sysroot=DIR              where -mmcu looks (default /usr/lib/avr)\n"
    "  -L DIR, --library-path=DIR search DIR for -l libraries, in order\n"
    "  -lNAME, --library=NAME     link libNAME.a from the library path\n"
    "  -u SYMBOL, --undefined=SYMBOL\n"
    "                             start with SYMBOL undefined (pulls it from\n"
    "                             archives; a root of --gc-sections)\n"
    "  --start-group, -(  --end-group, -)\n"
    "                             search the archives between them again and\n"
    "                             again until none adds a member\n"
    "  --gc-sections              remove sections nothing refers to\n"
    "  --print-gc-sections        list the sections --gc-sections removes\n"
    "  --discard=PATTERN          drop allocated sections the memory map does\n"
    "                             not place whose names match PATTERN\n"
    "  -Map=FILE                  write the link map to FILE\n"
    "  --print-memory-usage       print how much of each memory region is used\n"
    "  --no-demangle, --demangle  show C++ symbols in messages raw or readable\n"
    "                             (default readable)\n"
    "  -v, --verbose              report discarded sections, defaults and the\n"
    "                             layout\n"
    "  -h, --help                 print this help and exit\n"
    "  -V, --version              print the version and exit\n"
    "\n"
    "Memory map:\n"
    "  .text    at 0 in program memory: .vectors, .progmem*, .trampolines*,\n"
    "           .jumptables*, .lowtext*, .ctors, .ctors.*, .dtors, .dtors.*,\n"
    "           .init0 to .init9, .text, .text.*, .fini9 to .fini0, each group\n"
    "           in input order and starting at an even address\n"
    "  .data    at 0x800100 (or the device's data start) in data memory,\n"
    "           stored in the image right after .text: .data, .data.*,\n"
    "           .rodata, .rodata.*\n"
    "  .bss     after .data in data memory only: .bss, .bss.*, common symbols\n"
    "  .noinit  after .bss in data memory only: .noinit*\n"
    "  .eeprom  at 0x810000 (EEPROM address 0): .eeprom, .eeprom.*\n"
    "  .fuse    at 0x820000, .lock at 0x830000, .signature at 0x840000\n"
    "Every input section is placed whole at its alignment.  An allocated\n"
    "section of another name is an error unless --discard names it; sections\n"
    "that are not allocated are dropped.  Of COMDAT groups of one signature\n"
    "the first is kept.  The linker defines _etext, __data_start, __data_end,\n"
    "__data_load_start, __data_load_end, __bss_start, __bss_end,\n"
    "__noinit_start, __noinit_end, __heap_start, __ctors_start, __ctors_end,\n"
    "__dtors_start and __dtors_end.  The device's region sizes come from the\n"
    "inputs' __TEXT_REGION_LENGTH__, __DATA_REGION_ORIGIN__,\n"
    "__DATA_REGION_LENGTH__, __EEPROM_REGION_LENGTH__ ... symbols and device\n"
    "note; an image that overflows a region is an error.\n"
    "\n"
    "Exit status: 0 when the image was written, 1 after any error (and then\n"
    "no output is written).\n";

constexpr const char *version_text = "veldlink 1.0\n";

// Numbering starts at 256 so that no long-only code can equal a short-option character that
// getopt_long returns.
enum long_only : int {
  opt_relax = 256,
  opt_section_start,
  opt_defsym,
  opt_mmcu,
  opt_sysroot,
  opt_gc_sections,
  opt_no_gc_sections,
  opt_print_gc_sections,
  opt_discard,
  opt_map,
  opt_print_memory_usage,
  opt_demangle,
  opt_no_demangle,
};

// takes_next_word also walks this table, so a new entry changes which following words are kept
// beside an option. The input options (-l, --start-group, --end-group) are absent because
// take_inputs removes them before parsing.
constexpr support::option long_options[] = {
    {"output", support::required_argument, nullptr, 'o'},
    {"format", support::required_argument, nullptr, 'O'},
    {"relax", support::no_argument, nullptr, opt_relax},
    {"section-start", support::required_argument, nullptr, opt_section_start},
    {"defsym", support::required_argument, nullptr, opt_defsym},
    {"entry", support::required_argument, nullptr, 'e'},
    {"mmcu", support::required_argument, nullptr, opt_mmcu},
    {"sysroot", support::required_argument, nullptr, opt_sysroot},
    {"library-path", support::required_argument, nullptr, 'L'},
    {"undefined", support::required_argument, nullptr, 'u'},
    {"gc-sections", support::no_argument, nullptr, opt_gc_sections},
    {"no-gc-sections", support::no_argument, nullptr, opt_no_gc_sections},
    {"print-gc-sections", support::no_argument, nullptr, opt_print_gc_sections},
    {"discard", support::required_argument, nullptr, opt_discard},
    {"Map", support::required_argument, nullptr, opt_map},
    {"print-memory-usage", support::no_argument, nullptr, opt_print_memory_usage},
    {"demangle", support::no_argument, nullptr, opt_demangle},
    {"no-demangle", support::no_argument, nullptr, opt_no_demangle},
    {"verbose", support::no_argument, nullptr, 'v'},
    {"help", support::no_argument, nullptr, 'h'},
    {"version", support::no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// A ':' after a letter means the option needs an argument; takes_next_word reads the string the
// same way.
constexpr const char *short_options = "o:O:e:L:u:vhV";

// The only section names that --section-start accepts.
constexpr const char *startable_sections[] = {".text", ".data", ".bss", ".noinit"};

// "NAME=VALUE" split at its first '='; false without one or a name.
bool split_assignment(const char *text, std::string &name, std::string &value) {
  // "FOO=0x10" gives name "FOO" and value "0x10". "=5" fails because the '=' is the first
  // character, and "FOO=" fails on its empty value, although name is already assigned by then.
  const char *equals = std::strchr(text, '=');
  if (equals == nullptr || equals == text) return false;
  name.assign(text, equals);
  value.assign(equals + 1);
  return !value.empty();
}

void print_error(const std::string &text) { std::fprintf(stderr, "veldlink: %s\n", text.c_str()); }

// Exits with status 1, the same status a failed link returns.
[[noreturn]] void usage_error() {
  std::fputs(usage_text, stderr);
  std::exit(1);
}

// Whether the option word `arg` (a long option, possibly abbreviated, or a
// cluster of short ones) takes the next word as its argument.
bool takes_next_word(std::string_view arg) {
  // A "--name=value" word carries its own argument. Otherwise an exact name wins; a prefix takes
  // the next word only if every option it could abbreviate requires an argument. For example,
  // "--sec" matches only section-start, so the answer is true, while "--d" matches defsym,
  // demangle and discard, and demangle takes none, so the answer is false. A prefix that matches
  // nothing gives false.
  if (arg.starts_with("--")) {
    std::string_view name = arg.substr(2);
    if (name.find('=') != std::string_view::npos) return false;
    bool any = false, all_take = true;
    for (const support::option *o = long_options; o->name != nullptr; ++o) {
      if (std::string_view(o->name) == name) return o->has_arg == support::required_argument;
      if (std::string_view(o->name).starts_with(name)) {
        any = true;
        all_take = all_take && o->has_arg == support::required_argument;
      }
    }
    return any && all_take;
  }
  // The first letter that takes an argument decides. "-vo" takes the next word because 'o' ends
  // the cluster, but "-ofile" does not, because the rest of the word is the argument.
  for (size_t i = 1; i < arg.size(); ++i) {
    const char *spec = std::strchr(short_options, arg[i]);
    if (spec != nullptr && spec[1] == ':') return i + 1 == arg.size();
  }
  return false;
}

// The inputs, libraries and group bounds keep their order on the command
// line, which the option parser does not; they are taken out first, and
// ld's single-dash spellings (-Map, -mmcu) become long options.
std::vector<char *> take_inputs(int argc, char **argv, std::vector<veldlink::input> &inputs,
                                std::vector<std::string> &rewritten) {
  using kind = veldlink::input::kind;
  // Index 0 keeps the program name, which the option parser skips.
  std::vector<char *> rest{argv[0]};
  // Each word adds at most one rewritten string, so after this reserve the vector never
  // reallocates. That keeps valid the data() pointers that are pushed into rest below.
  rewritten.reserve(static_cast<size_t>(argc));
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After "--", every word is a file, and so is a lone "-".
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      inputs.push_back({kind::file, argv[i], {}});
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "-(" || arg == "--start-group") {
      inputs.push_back({kind::group_start, {}, {}});
    } else if (arg == "-)" || arg == "--end-group") {
      inputs.push_back({kind::group_end, {}, {}});
    } else if (arg.starts_with("--library=")) {
      inputs.push_back({kind::library, std::string(arg.substr(10)), {}});
    } else if (arg == "--library" || arg == "-l") {
      // A trailing "-l" or "--library" with no word after it is handed to the option parser
      // instead of becoming a library.
      if (i + 1 < argc) inputs.push_back({kind::library, argv[++i], {}});
      else rest.push_back(argv[i]);
    } else if (arg.starts_with("-l")) {
      // "-lm" names library "m"; the exact "-l" case above must be tested first, or its empty name
      // would be taken here.
      inputs.push_back({kind::library, std::string(arg.substr(2)), {}});
    } else if (arg.starts_with("-Map") || arg.starts_with("-mmcu")) {
      // "-Map=out.map" becomes "--Map=out.map". Without this, the parser would read "-Map" as the
      // short options M, a, p, which it does not know. The spelled-out form "-mmcu avr5" also
      // keeps its separate value word.
      rest.push_back(rewritten.emplace_back("-" + std::string(arg)).data());
      if (arg.find('=') == std::string_view::npos && i + 1 < argc) rest.push_back(argv[++i]);
    } else {
      rest.push_back(argv[i]);
      // An option and its separate argument stay adjacent in rest, so the parser pairs them as
      // they were written.
      if (takes_next_word(arg) && i + 1 < argc) rest.push_back(argv[++i]);
    }
  }
  return rest;
}

}  // namespace

int main(int argc, char **argv) {
  veldlink::options options;
  std::string output = "a.hex", format = "ihex";
  std::optional<std::string> map_file;
  bool print_memory_usage = false, print_gc_sections = false;
  std::vector<std::string> rewritten;
  // args points into rewritten's strings, so rewritten must live as long as args is parsed; here
  // it lasts until main returns.
  std::vector<char *> args = take_inputs(argc, argv, options.inputs, rewritten);
  const int count = static_cast<int>(args.size());
  int c;
  // Only options reach the parser, because take_inputs has already pulled the inputs out in
  // command-line order.
  while ((c = support::getopt_long(count, args.data(), short_options, long_options, nullptr)) !=
         -1) {
    const char *arg = support::optarg;
    switch (c) {
      case 'o':
        output = arg;
        break;
      case 'O':
        // An unknown format stops the run before any linking is done.
        if (!veldlink::is_output_format(arg)) {
          print_error(std::string("unknown output format '") + arg + "'");
          usage_error();
        }
        format = arg;
        break;
      case 'e':
        options.entry = arg;
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'L':
        options.library_paths.emplace_back(arg);
        break;
      case 'u':
        options.undefined_symbols.emplace_back(arg);
        break;
      case opt_relax:
        options.relax = true;
        break;
      case opt_mmcu:
        options.device = arg;
        break;
      case opt_sysroot:
        options.sysroot = arg;
        break;
      case opt_gc_sections:
        options.gc_sections = true;
        break;
      case opt_no_gc_sections:
        options.gc_sections = false;
        break;
      case opt_print_gc_sections:
        print_gc_sections = true;
        break;
      case opt_discard:
        options.discard_patterns.emplace_back(arg);
        break;
      case opt_map:
        map_file = arg;
        break;
      case opt_print_memory_usage:
        print_memory_usage = true;
        break;
      case opt_demangle:
        options.demangle = true;
        break;
      case opt_no_demangle:
        options.demangle = false;
        break;
      case opt_section_start: {
        std::string name, value;
        std::optional<veld_vma> address;
        // address stays empty both when the text has no usable '=' and when the value is no
        // number, and both cases get the same message. "--section-start=.data=0x800200" yields
        // ".data" at 0x800200.
        if (split_assignment(arg, name, value)) address = veldlink::parse_number(value);
        if (!address) {
          print_error(std::string("--section-start=") + arg + ": expected SECTION=ADDRESS");
          usage_error();
        }
        // A well-formed assignment to another section, such as ".eeprom=0", is still rejected
        // here.
        if (std::find_if(std::begin(startable_sections), std::end(startable_sections),
                         [&](const char *s) { return name == s; }) ==
            std::end(startable_sections)) {
          print_error(std::string("--section-start=") + arg +
                      ": the sections are .text, .data, .bss and .noinit");
          usage_error();
        }
        options.section_starts.push_back({name, *address});
        break;
      }
      case opt_defsym: {
        veldlink::symbol_definition definition;
        if (!split_assignment(arg, definition.name, definition.value)) {
          print_error(std::string("--defsym=") + arg + ": expected SYMBOL=VALUE");
          usage_error();
        }
        options.defsyms.push_back(definition);
        break;
      }
      // The help is printed on standard output with a zero status, unlike a usage error.
      case 'h':
        std::fputs(usage_text, stdout);
        std::fputs(help_text, stdout);
        return 0;
      case 'V':
        std::fputs(version_text, stdout);
        return 0;
      default:
        // This handles every other parser result, including an unknown option or a missing
        // required argument.
        usage_error();
    }
  }
  // Whatever the parser left (an option's missing argument) is no input.
  for (int i = support::optind; i < count; ++i)
    options.inputs.push_back({veldlink::input::kind::file, args[static_cast<size_t>(i)], {}});
  // Group bounds alone do not count as input; only a file or a library does.
  const bool has_input = std::any_of(options.inputs.begin(), options.inputs.end(), [](auto &in) {
    return in.what == veldlink::input::kind::file || in.what == veldlink::input::kind::library;
  });
  // With -mmcu and no inputs the link still goes ahead, since the device names a startup object
  // and a library.
  if (!has_input && !options.device) {
    print_error("no input files");
    usage_error();
  }

  // Everything else the link needs is in result: the layout, the removed sections and the
  // diagnostics.
  veldlink::link_result result = veldlink::link(options);
  // The removed sections and all diagnostics are printed before ok is checked, so a failed link
  // still shows them.
  if (print_gc_sections)
    for (const veldlink::placed_input &removed : result.removed)
      print_error("removing unused section '" + removed.section + "' in file '" + removed.file +
                  "'");
  for (const veldlink::diagnostic &d : result.diagnostics) print_error(d.text);
  // On failure nothing has been written; the output files are only written after this point.
  if (!result.ok) return 1;

  std::vector<veldlink::diagnostic> problems;
  // The image is written before the map. Short-circuiting means a failed image leaves the map
  // unwritten, and either failure exits 1 after its problems are printed.
  if (!veldlink::write_output(result, output, format, problems) ||
      (map_file && !veldlink::write_text(veldlink::map_text(result), *map_file, problems))) {
    for (const veldlink::diagnostic &d : problems) print_error(d.text);
    return 1;
  }
  // The usage report goes to standard output, and only after every file has been written.
  if (print_memory_usage) std::fputs(veldlink::memory_usage_text(result).c_str(), stdout);
  if (options.verbose) {
    for (const veldlink::output_section &s : result.sections) {
      // One line per output section with its address and size. A section is also given a stored-at
      // address when its load address differs, as for .data, whose copy in the image follows
      // .text.
      std::fprintf(stderr, "veldlink: %s 0x%06" PRIx32 " size 0x%" PRIx32, s.name.c_str(),
                   s.address, s.size);
      if (s.load_address != s.address)
        std::fprintf(stderr, " stored at 0x%" PRIx32, s.load_address);
      std::fputc('\n', stderr);
    }
    // The relaxation figures appear only under --relax; with -v alone they are omitted.
    if (options.relax)
      std::fprintf(stderr, "veldlink: relaxation: %u passes, %" PRId64 " bytes saved\n",
                   result.relax_passes, result.relax_saved);
  }
  // Zero means the image, and the map when one was asked for, were both written.
  return 0;
}
