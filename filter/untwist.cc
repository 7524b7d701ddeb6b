// untwist: turns mangled symbol names back into readable text, from the
// command line or wherever they occur in text on standard input.
#include <libintl.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "demangle/demangle.h"
#include "filter/host_stream.h"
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

// A table of name characters for one alphabet, indexed by the value a
// character read returns plus one, so that end of input (-1) has a slot and
// is no name character.  Bytes of 128 and above are never part of a name.
struct NameCharacters {
  std::array<bool, 257> member{};

  explicit NameCharacters(std::string_view extra) {
    for (int c = '0'; c <= '9'; ++c)
      member[c + 1] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
      member[c + 1] = true;
    for (int c = 'a'; c <= 'z'; ++c)
      member[c + 1] = true;
    for (char c : extra)
      member[static_cast<unsigned char>(c) + 1] = true;
  }

  // c is a byte value or EOF.
  bool contains(int c) const { return member[static_cast<unsigned>(c + 1)]; }
};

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

// The program runs on one thread, so standard input and output are used
// without the C library's per-call locking: the filter moves every byte of
// its input through them.
void write_byte(int c) { putchar_unlocked(c); }
void write_text(const char *text) { fputs_unlocked(text, stdout); }

void demangle_it(const char *mangled_name) {
  size_t skip = (mangled_name[0] == '.' || mangled_name[0] == '$') ? 1 : 0;
  if (strip_underscore && mangled_name[skip] == '_')
    ++skip;
  char *result = cplus_demangle(mangled_name + skip, flags);
  if (result == nullptr) {
    write_text(mangled_name);
    return;
  }
  if (mangled_name[0] == '.')
    write_byte('.');
  write_text(result);
  std::free(result);
}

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

  // The streams are held in locals so that the byte loop keeps them in
  // registers.
  std::FILE *const in = stdin;
  std::FILE *const out = stdout;
  constexpr size_t kMaxNameLength = kNameBufferSize - 1;
  for (;;) {
    int c = getc_unlocked(in);
    if (c == EOF)
      break;
    size_t length = 0;
    while (name_characters.contains(c) && length < kMaxNameLength) {
      mbuffer[length++] = static_cast<char>(c);
      c = getc_unlocked(in);
    }
    if (length > 0) {
      mbuffer[length] = '\0';
      demangle_it(mbuffer);
    }
    if (c == EOF)
      break;
    putc_unlocked(c, out);
    // Each finished output line must leave the program before the program
    // can wait for more input.  Flushing at a line end whose successor has
    // already been read adds nothing to that but a write per line, which is
    // most of the filter's cost on large inputs; such lines leave with the
    // next flush, which always comes before the next wait.
    if (c == '\n' && !input_already_buffered(in))
      std::fflush(out);
  }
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
      write_byte('\n');
    }
    return 0;
  }

  filter_standard_input();
  return 0;
}
