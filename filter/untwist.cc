// untwist: turns mangled symbol names back into readable text, from the
// command line or wherever they occur in text on standard input.
#include <libintl.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "demangle/demangle.h"
#include "filter/host_stream.h"
#include "filter/name_characters.h"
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

constexpr size_t kMaxNameLength = kNameBufferSize - 1;

// Finds the maximal runs of name characters in text that arrives in
// pieces, writes each run that demangles in its readable form and copies
// everything else through.  Bytes waiting to be copied are written as one
// span, so a piece of text without names costs one copy.
class NameFilter {
public:
  explicit NameFilter(const NameCharacters &name_characters)
      : characters_(name_characters) {}

  // Handles piece, writing everything in it except the start of a name
  // that may continue in the next piece.
  void feed(std::string_view piece) {
    const char *p = piece.data();
    const char *const end = p + piece.size();
    const char *echo = p;  // the first byte not yet written
    if (length_ > 0) {  // the name left open by the last piece
      const char *name_end =
          characters_.name_end(p, p + std::min<size_t>(piece.size(),
                                                       kMaxNameLength - length_));
      append(p, name_end);
      if (name_end == end)
        return;
      write_name();
      // The byte that ended the name, a separator or the character after
      // a full buffer, is copied through.
      echo = name_end;
      p = name_end + 1;
    }
    while (p < end) {
      const char *name = characters_.next_name(p, end);
      if (name == end)
        break;
      const char *name_end = characters_.name_end(
          name, static_cast<size_t>(end - name) > kMaxNameLength
                    ? name + kMaxNameLength
                    : end);
      if (name_end == end) {
        write_text({echo, static_cast<size_t>(name - echo)});
        append(name, name_end);
        return;
      }
      const auto length = static_cast<size_t>(name_end - name);
      std::memcpy(mbuffer, name, length);
      mbuffer[length] = '\0';
      if (ReadableName readable = demangle_name(mbuffer)) {
        write_text({echo, static_cast<size_t>(name - echo)});
        write_readable(readable);
        echo = name_end;
      }
      p = name_end + 1;
    }
    write_text({echo, static_cast<size_t>(end - echo)});
  }

  // At end of input: the last name, if the input ended inside one.
  void finish() {
    if (length_ > 0)
      write_name();
  }

private:
  void append(const char *begin, const char *end) {
    std::memcpy(mbuffer + length_, begin, static_cast<size_t>(end - begin));
    length_ += static_cast<size_t>(end - begin);
  }

  // Writes the name collected in mbuffer, demangled or as it is.
  void write_name() {
    mbuffer[length_] = '\0';
    if (ReadableName readable = demangle_name(mbuffer))
      write_readable(readable);
    else
      write_text({mbuffer, length_});
    length_ = 0;
  }

  const NameCharacters &characters_;
  size_t length_ = 0;  // characters of an open name in mbuffer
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

  NameFilter filter(name_characters);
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
