// untwist: turns mangled symbol names back into readable text, from the
// command line or wherever they occur in text on standard input.
#include <libintl.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "demangle/demangle.h"
#include "filter/host_stream.h"
#include "filter/name_characters.h"
#include "filter/name_filter.h"
#include "support/argv.h"
#include "support/message_catalog.h"
#include "support/getopt.h"
#include "support/version.h"
#include "support/xmalloc.h"

namespace {

constexpr const char *kBugReportAddress = "the Kelp issue tracker";

int flags = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;
int strip_underscore = 0;
const char *program_name = "";

// The name being collected from standard input: at most 32766 characters
// and the terminating NUL.
constexpr size_t kNameBufferSize = 32767;
char mbuffer[kNameBufferSize];

constexpr std::array<support::option, 9> long_options = {{
    {"strip-underscore", support::no_argument, nullptr, '_'},
    {"format", support::required_argument, nullptr, 's'},
    {"help", support::no_argument, nullptr, 'h'},
    {"no-params", support::no_argument, nullptr, 'p'},
    {"no-strip-underscores", support::no_argument, nullptr, 'n'},
    {"no-verbose", support::no_argument, nullptr, 'i'},
    {"types", support::no_argument, nullptr, 't'},
    {"version", support::no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
}};

// Which characters besides ASCII letters and digits can be part of a name
// found in text, by demangling style.
struct SymbolAlphabet {
  demangling_style style;
  std::string_view characters;
};

constexpr std::string_view kStandardAlphabet = "_$.";
constexpr std::string_view kHpAlphabet = "_$.<>#,*&[]:(){}";

constexpr std::array<SymbolAlphabet, 9> symbol_alphabets = {{
    {style_auto, kStandardAlphabet},
    {style_kelp, kStandardAlphabet},
    {style_lucid, kStandardAlphabet},
    {style_arm, kStandardAlphabet},
    {style_edg, kStandardAlphabet},
    {style_kelp_v3, kStandardAlphabet},
    {style_java, kStandardAlphabet},
    {style_fern, kStandardAlphabet},
    {style_hp, kHpAlphabet},
}};

[[noreturn]] void fatal(const char *message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program_name, message);
  std::exit(1);
}

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [options] [mangled names]\n", program_name);
  std::fprintf(stream,
               "Options are:\n  [-_|--strip-underscore]     Ignore first "
               "leading underscore%s\n",
               "");
  std::fprintf(stream,
               "  [-n|--no-strip-underscore]  Do not ignore a leading "
               "underscore%s\n",
               " (default)");
  std::fprintf(stream,
               "  [-p|--no-params]            Do not display function "
               "arguments\n"
               "  [-i|--no-verbose]           Do not show implementation "
               "details (if any)\n"
               "  [-t|--types]                Also attempt to demangle type "
               "encodings\n"
               "  [-s|--format ");
  const demangler_engine *style = demangler_styles;
  std::fprintf(stream, "{%s", style->demangling_style_name);
  for (++style; style->demangling_style != style_unknown; ++style)
    std::fprintf(stream, ",%s", style->demangling_style_name);
  std::fprintf(stream, "}");
  std::fprintf(stream, "]\n");
  std::fprintf(stream,
               "  [@<file>]                   Read extra options from "
               "<file>\n"
               "  [-h|--help]                 Display this information\n"
               "  [-v|--version]              Show the version information\n"
               "Demangled names are displayed to stdout.\n"
               "If a name cannot be demangled it is just echoed to stdout.\n"
               "If no names are provided on the command line, stdin is "
               "read.\n");
  if (status == 0)
    std::fprintf(stream, gettext("Report bugs to %s.\n"), kBugReportAddress);
  std::exit(status);
}

// The version output names the program "untwist", whatever argv[0] says.
[[noreturn]] void print_version() {
  support::print_version("untwist");
  std::exit(0);
}

// The program runs on one thread, so standard output is used without the
// C library's per-call locking: the filter moves every byte of its input
// through it.
void write_text(std::string_view text) { write_bytes(stdout, text); }

struct FreeDeleter {
  void operator()(char *text) const { std::free(text); }
};

// The readable form of a name, or nothing when the name does not demangle.
struct ReadableName {
  bool dot = false;  // the name began with '.', which is printed back
  std::unique_ptr<char, FreeDeleter> text;

  explicit operator bool() const { return text != nullptr; }
};

ReadableName demangle_name(const char *mangled_name) {
  size_t skip = (mangled_name[0] == '.' || mangled_name[0] == '$') ? 1 : 0;
  if (strip_underscore && mangled_name[skip] == '_')
    ++skip;
  return {mangled_name[0] == '.',
          std::unique_ptr<char, FreeDeleter>(
              cplus_demangle(mangled_name + skip, flags))};
}

void write_readable(const ReadableName &name) {
  if (name.dot)
    write_text(".");
  write_text(name.text.get());
}

void demangle_it(const char *mangled_name) {
  if (ReadableName readable = demangle_name(mangled_name))
    write_readable(readable);
  else
    write_text(mangled_name);
}

// Where the filter's output goes: standard output, through demangle_name.
struct StandardOutput {
  void write(std::string_view bytes) const { write_text(bytes); }
  void write(const ReadableName &name) const { write_readable(name); }
  ReadableName demangle(const char *name) const { return demangle_name(name); }
};

// Copies standard input to standard output, demangling every maximal run of
// name characters.
void filter_standard_input() {
  const SymbolAlphabet *alphabet = nullptr;
  for (const SymbolAlphabet &entry : symbol_alphabets)
    if (entry.style == current_demangling_style)
      alphabet = &entry;
  if (alphabet == nullptr)
    fatal("Internal error: no symbol alphabet for current style");
  const NameCharacters name_characters(alphabet->characters);

  // Larger buffers than the host's default cut the number of reads and
  // writes; their size does not change what is written when.
  static std::array<char, 1 << 16> input_buffer;
  static std::array<char, 1 << 17> output_buffer;
  std::FILE *const in = stdin;
  std::FILE *const out = stdout;
  std::setvbuf(in, input_buffer.data(), _IOFBF, input_buffer.size());
  std::setvbuf(out, output_buffer.data(), _IOFBF, output_buffer.size());

  StandardOutput output;
  NameFilter filter(name_characters, std::span(mbuffer), output);
  for (;;) {
    // Only a read with nothing buffered can wait for the host.
    const int c = getc_unlocked(in);
    if (c == EOF)
      break;
    const char first = static_cast<char>(c);
    filter.feed({&first, 1});
    const std::string_view buffered = take_buffered_input(in);
    filter.feed(buffered);
    // Each finished output line must leave the program before the program
    // can wait for more input, which it may do at the next read.
    if (first == '\n' || buffered.find('\n') != std::string_view::npos)
      std::fflush(out);
  }
  filter.finish();
  std::fflush(out);
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  // untwist's own texts are the default domain.
  bind_message_catalog("untwist");
  textdomain("untwist");
  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  expandargv(&argc, &argv);

  int c;
  while ((c = support::getopt_long(argc, argv, "_hinps:tv",
                                   long_options.data(), nullptr)) != -1) {
    switch (c) {
    case '?':
      usage(stderr, 1);
    case 'h':
      usage(stdout, 0);
    case 'n':
      strip_underscore = 0;
      break;
    case 'p':
      flags &= ~DEM_PARAMS;
      break;
    case 't':
      flags |= DEM_TYPES;
      break;
    case 'i':
      flags &= ~DEM_VERBOSE;
      break;
    case 'v':
      print_version();
    case '_':
      strip_underscore = 1;
      break;
    case 's': {
      demangling_style style = cplus_demangle_name_to_style(support::optarg);
      if (style == style_unknown) {
        std::fprintf(stderr, "%s: unknown demangling style `%s'\n",
                     program_name, support::optarg);
        return 1;
      }
      cplus_demangle_set_style(style);
      break;
    }
    default:
      break;
    }
  }

  if (support::optind < argc) {
    for (; support::optind < argc; ++support::optind) {
      demangle_it(argv[support::optind]);
      write_text("\n");
    }
    return 0;
  }

  filter_standard_input();
  return 0;
}
