// veldconv: copies the loaded contents of any file the object-file library
// reads (ELF objects, S-records, Intel HEX, Tektronix hex, or raw binary
// when named) into an S-record, symbol S-record, Intel HEX, Tektronix hex,
// raw binary or Verilog hex image.
//
// The image is written to a temporary file beside OUTPUT and renamed over
// OUTPUT only when it was written completely, so a failed conversion leaves
// OUTPUT as it was and no temporary file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/getopt.h"
#include "support/replace_file.h"
#include "support/version.h"
#include "tools/target_names.h"
#include "veld/veld.h"

namespace {

// The targets an image can be written with, whether their images carry
// symbols, and whether their writers keep a section's in-memory contents
// until the image is written (the others copy the bytes into a store of
// their own, or write them at once).
struct output_target {
  std::string_view name;
  bool carries_symbols;
  bool borrows_contents;
};
constexpr output_target kOutputTargets[] = {
    {"srec", false, true},   {"symbolsrec", true, true},
    {"ihex", false, true},   {"tekhex", true, false},
    {"binary", false, false}, {"verilog", false, true},
};

const output_target *find_output_target(std::string_view name) {
  for (const output_target &t : kOutputTargets)
    if (t.name == name) return &t;
  return nullptr;
}

// Sections that an image holds: contents that are allocated and loaded.
constexpr flagword kImageSection =
    VELD_SEC_HAS_CONTENTS | VELD_SEC_ALLOC | VELD_SEC_LOAD;

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream,
               "Usage: veldconv [-I TARGET] -O TARGET [OPTION]... INPUT "
               "OUTPUT\n"
               "Copies the loaded sections of INPUT, its start address and, "
               "for symbolsrec and\ntekhex, its defined symbols into the "
               "image OUTPUT.\n"
               "Options:\n"
               "  -I TARGET, --input-target=TARGET   read INPUT as TARGET "
               "(binary for a raw image)\n"
               "  -O TARGET, --output-target=TARGET  write OUTPUT as TARGET: "
               "srec, symbolsrec,\n"
               "                                     ihex, tekhex, binary or "
               "verilog\n"
               "  -j SECTION, --only-section=SECTION copy only the sections "
               "named (repeatable)\n"
               "  -R SECTION, --remove-section=SECTION\n"
               "                                     copy all sections but "
               "those named\n"
               "                                     (repeatable)\n"
               "  --change-section-lma SECTION=VALUE, SECTION+VALUE or "
               "SECTION-VALUE\n"
               "                                     set SECTION's load "
               "address to VALUE, or add\n"
               "                                     VALUE to it or subtract "
               "it (repeatable)\n"
               "  --no-change-warnings               no warning for a "
               "section named by -j or\n"
               "                                     --change-section-lma "
               "that INPUT lacks\n"
               "  -h, --help                         print this help and "
               "exit\n"
               "  -V, --version                      print the version and "
               "exit\n"
               "Input targets:\n  %s\n",
               tools::target_names().c_str());
  std::exit(status);
}

[[noreturn]] void print_version() {
  support::print_version("veldconv");
  std::exit(0);
}

// Reports a failure about `file` with the library's error text.
void report(const char *file) {
  std::fprintf(stderr, "veldconv: %s: %s\n", file,
               veld_errmsg(veld_get_error()));
}

void report_errno(const char *file) {
  std::fprintf(stderr, "veldconv: %s: %s\n", file, std::strerror(errno));
}

// A change of one section's load address: set, add or subtract.
struct lma_change {
  std::string_view section;
  char op;  // '=', '+' or '-'
  veld_vma value;

  veld_vma apply(veld_vma lma) const {
    switch (op) {
      case '=':
        return value;
      case '+':
        return lma + value;
      default:
        return lma - value;
    }
  }
};

// Which input sections are copied, and where they load.
struct section_choice {
  std::vector<std::string_view> only;     // -j: when any, just these
  std::vector<std::string_view> removed;  // -R
  std::vector<lma_change> changes;        // in the order given
  bool warn_missing = true;

  static bool names(const std::vector<std::string_view> &list,
                    std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  }
  bool copies(std::string_view name) const {
    return (only.empty() || names(only, name)) && !names(removed, name);
  }
  veld_vma load_address(std::string_view name, veld_vma lma) const {
    for (const lma_change &c : changes)
      if (c.section == name) lma = c.apply(lma);
    return lma;
  }
};

// Numbers as C writes them: decimal, 0x hexadecimal or 0 octal, up to the
// largest address.
std::optional<veld_vma> parse_address(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  const std::string copy(text);
  char *end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<veld_vma>(value);
}

// SECTION=VALUE, SECTION+VALUE or SECTION-VALUE; the first of the three
// signs ends the name.
std::optional<lma_change> parse_lma_change(std::string_view text) {
  const size_t sign = text.find_first_of("=+-");
  if (sign == std::string_view::npos || sign == 0) {
    std::fprintf(stderr,
                 "veldconv: --change-section-lma %.*s: not SECTION=VALUE, "
                 "SECTION+VALUE or SECTION-VALUE\n",
                 static_cast<int>(text.size()), text.data());
    return std::nullopt;
  }
  const std::string_view digits = text.substr(sign + 1);
  const std::optional<veld_vma> value = parse_address(digits);
  if (!value) {
    std::fprintf(stderr,
                 "veldconv: --change-section-lma %.*s: bad value `%.*s' (a "
                 "number up to 0xffffffff)\n",
                 static_cast<int>(text.size()), text.data(),
                 static_cast<int>(digits.size()), digits.data());
    return std::nullopt;
  }
  return lma_change{text.substr(0, sign), text[sign], *value};
}

// Warns about sections named by -j or --change-section-lma that the input
// lacks: a typing slip, or a program without that kind of data (an image
// made from it holds none).
void warn_missing_sections(veld *ibfd, const section_choice &choice) {
  if (!choice.warn_missing) return;
  const auto missing = [ibfd](std::string_view name) {
    for (const veld_section *s = ibfd->section_first; s != nullptr;
         s = s->next)
      if (s->name != nullptr && name == s->name) return false;
    return true;
  };
  std::vector<std::string_view> told;
  const auto warn = [&](std::string_view name, const char *what) {
    if (!missing(name) || section_choice::names(told, name)) return;
    told.push_back(name);
    std::fprintf(stderr, "veldconv: warning: %s: no section %.*s to %s\n",
                 ibfd->filename, static_cast<int>(name.size()), name.data(),
                 what);
  };
  for (std::string_view name : choice.only) warn(name, "copy");
  for (const lma_change &c : choice.changes) warn(c.section, "change");
}

struct InputCloser {
  void operator()(veld *abfd) const { veld_close(abfd); }
};
using Input = std::unique_ptr<veld, InputCloser>;

// An input section and the output section it is copied into.
struct section_pair {
  veld_section *in;
  veld_section *out;
};

// Makes the output sections of the sections chosen, at the input sections'
// load addresses as changed.
bool make_sections(veld *ibfd, veld *obfd, const section_choice &choice,
                   std::vector<section_pair> &pairs) {
  for (veld_section *isec = ibfd->section_first; isec != nullptr;
       isec = isec->next) {
    if ((isec->flags & kImageSection) != kImageSection || isec->size == 0 ||
        !choice.copies(isec->name))
      continue;
    const veld_vma lma = choice.load_address(isec->name, isec->lma);
    veld_section *osec = veld_make_section_anyway_with_flags(
        obfd, isec->name,
        isec->flags & (kImageSection | VELD_SEC_READONLY | VELD_SEC_CODE |
                       VELD_SEC_DATA));
    if (osec == nullptr || !veld_set_section_size(osec, isec->size) ||
        !veld_set_section_vma(osec, lma) ||
        !veld_set_section_lma(osec, lma) ||
        !veld_set_section_alignment(osec, isec->alignment_power))
      return false;
    pairs.push_back({isec, osec});
  }
  return true;
}

// Copies each section's bytes once, into a buffer: the hex readers parse a
// whole section straight into it, and for writers that borrow, the output
// section holds it as its contents, so that they keep a pointer to it until
// the image is written instead of a copy of their own.  So every byte of
// the image is held once.  Borrowed buffers must outlive the output
// descriptor; the others go as soon as the writer has the bytes.
using contents_buffer = std::unique_ptr<veld_byte[]>;
bool copy_contents(veld *ibfd, veld *obfd, const output_target &target,
                   const std::vector<section_pair> &pairs,
                   std::vector<contents_buffer> &buffers) {
  for (const section_pair &p : pairs) {
    const veld_size size = p.in->size;
    contents_buffer buffer(new (std::nothrow) veld_byte[size]);
    if (buffer == nullptr) {
      veld_set_error(veld_error_no_memory);
      report(ibfd->filename);
      return false;
    }
    if (!veld_get_section_contents(ibfd, p.in, buffer.get(), 0, size)) {
      report(ibfd->filename);
      return false;
    }
    if (target.borrows_contents) {
      p.out->contents = buffer.get();
      p.out->flags |= VELD_SEC_IN_MEMORY;
    }
    if (!veld_set_section_contents(obfd, p.out, buffer.get(), 0, size)) {
      report(obfd->filename);
      return false;
    }
    if (target.borrows_contents) buffers.push_back(std::move(buffer));
  }
  return true;
}

// The output copies of the input's defined symbols: those in absolute
// sections and in the sections copied; undefined and common symbols, and
// those of sections an image does not hold, are left out.  The copies and
// the table live in the output descriptor, which keeps them until closed.
// The input's table is asked for whatever its flags say: a raw image has no
// has-symbols flag yet names its start, end and size.
bool copy_symbols(veld *ibfd, veld *obfd,
                  const std::vector<section_pair> &pairs,
                  std::vector<veld_symbol *> &table) {
  const long bound = ibfd->target->get_symtab_upper_bound(ibfd);
  if (bound < 0) {
    report(ibfd->filename);
    return false;
  }
  std::vector<veld_symbol *> symbols(static_cast<size_t>(bound) /
                                         sizeof(veld_symbol *) +
                                     1);
  const long count = ibfd->target->canonicalize_symtab(ibfd, symbols.data());
  if (count < 0) {
    report(ibfd->filename);
    return false;
  }
  for (long i = 0; i < count; ++i) {
    const veld_symbol *sym = symbols[static_cast<size_t>(i)];
    if (sym == nullptr || sym->section == nullptr ||
        (sym->flags & (VELD_SYM_SECTION | VELD_SYM_FILE)) != 0)
      continue;
    veld_section *section = nullptr;
    if (veld_is_abs_section(sym->section)) {
      section = veld_abs_section_ptr();
    } else {
      for (const section_pair &p : pairs)
        if (p.in == sym->section) section = p.out;
    }
    if (section == nullptr) continue;
    veld_symbol *copy = veld_make_empty_symbol(obfd);
    if (copy == nullptr) {
      report(obfd->filename);
      return false;
    }
    copy->name = sym->name;
    copy->value = sym->value;
    copy->flags = sym->flags;
    copy->section = section;
    table.push_back(copy);
  }
  table.push_back(nullptr);
  if (!veld_set_symtab(obfd, table.data(),
                       static_cast<uint32_t>(table.size() - 1))) {
    report(obfd->filename);
    return false;
  }
  return true;
}

int convert(const char *input_target, const output_target &target,
            const section_choice &choice, const char *input,
            const char *output) {
  Input ibfd(veld_openr(input, input_target));
  if (ibfd == nullptr) {
    report(input);
    return 1;
  }
  const char **matching = nullptr;
  if (!veld_check_format_matches(ibfd.get(), veld_object, &matching)) {
    report(input);
    if (matching != nullptr) {
      std::fprintf(stderr, "veldconv: %s: matching formats:", input);
      for (const char **m = matching; *m != nullptr; ++m)
        std::fprintf(stderr, " %s", *m);
      std::fprintf(stderr, "\n");
      std::free(matching);
    }
    return 1;
  }
  warn_missing_sections(ibfd.get(), choice);

  // The image gets the mode an existing output has.
  support::ReplacementFile temporary(output, support::ReplacementMode::keep_existing);
  if (!temporary.ok()) {
    report_errno(output);
    return 1;
  }
  const std::string target_name(target.name);
  veld *obfd = veld_fdopenw(output, target_name.c_str(), temporary.release_descriptor());
  if (obfd == nullptr) {
    report(output);
    return 1;
  }

  std::vector<section_pair> pairs;
  std::vector<veld_symbol *> symbols;
  std::vector<contents_buffer> buffers;  // outlive obfd
  bool ok = veld_set_format(obfd, veld_object);
  if (!ok) report(output);
  if (ok && !make_sections(ibfd.get(), obfd, choice, pairs)) {
    report(output);
    ok = false;
  }
  ok = ok && veld_set_start_address(obfd, ibfd->start_address);
  ok = ok && (!target.carries_symbols ||
              copy_symbols(ibfd.get(), obfd, pairs, symbols));
  ok = ok && copy_contents(ibfd.get(), obfd, target, pairs, buffers);
  if (!ok) {
    veld_close_all_done(obfd);
  } else if (!veld_close(obfd)) {
    // Whether the write or the final close failed, the descriptor is not
    // used again: the library may already have released it.
    report(output);
    ok = false;
  }
  ibfd.reset();
  if (!ok) return 1;
  if (!temporary.commit()) {
    report_errno(output);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Codes of the options that have no short form.
  constexpr int kChangeSectionLma = 256;
  constexpr int kNoChangeWarnings = 257;
  static const support::option long_options[] = {
      {"input-target", support::required_argument, nullptr, 'I'},
      {"output-target", support::required_argument, nullptr, 'O'},
      {"only-section", support::required_argument, nullptr, 'j'},
      {"remove-section", support::required_argument, nullptr, 'R'},
      {"change-section-lma", support::required_argument, nullptr,
       kChangeSectionLma},
      {"no-change-warnings", support::no_argument, nullptr,
       kNoChangeWarnings},
      {"help", support::no_argument, nullptr, 'h'},
      {"version", support::no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  const char *input_target = nullptr;
  const char *output_target_name = nullptr;
  section_choice choice;
  for (int c; (c = support::getopt_long(argc, argv, "I:O:j:R:hV",
                                        long_options, nullptr)) != -1;) {
    switch (c) {
      case 'I':
        input_target = support::optarg;
        break;
      case 'O':
        output_target_name = support::optarg;
        break;
      case 'j':
        choice.only.emplace_back(support::optarg);
        break;
      case 'R':
        choice.removed.emplace_back(support::optarg);
        break;
      case kChangeSectionLma: {
        const std::optional<lma_change> change =
            parse_lma_change(support::optarg);
        if (!change) return 1;
        choice.changes.push_back(*change);
        break;
      }
      case kNoChangeWarnings:
        choice.warn_missing = false;
        break;
      case 'h':
        usage(stdout, 0);
      case 'V':
        print_version();
      default:
        usage(stderr, 1);
    }
  }
  if (output_target_name == nullptr || argc - support::optind != 2)
    usage(stderr, 1);
  const output_target *target = find_output_target(output_target_name);
  if (target == nullptr) {
    std::fprintf(stderr,
                 "veldconv: %s: not an output target (srec, symbolsrec, ihex, "
                 "tekhex, binary, verilog)\n",
                 output_target_name);
    return 1;
  }
  if (!tools::check_target("veldconv", input_target)) return 1;
  return convert(input_target, *target, choice, argv[support::optind],
                 argv[support::optind + 1]);
}
