// veldinfo: shows what the object-file library sees in each file named on
// the command line: archive members, sections, symbols and relocations.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demangle/demangle.h"
#include "support/getopt.h"
#include "support/version.h"
#include "tools/target_names.h"
#include "veld/veld.h"

namespace {

// Prefixes every message and the usage line.
constexpr const char *kProgram = "veldinfo";

// Filled in by main from the command line. When none of symbols, sections or relocs is set,
// list_object lists the symbols. members switches from listing objects to listing archive members
// only.
struct Options {
  const char *target = nullptr;
  bool symbols = false;
  bool sections = false;
  bool relocs = false;
  bool members = false;
  bool debug_syms = false;
  bool demangle = false;
};

// Long options without a short form.
constexpr int kSymbolsOption = 256;

// --symbols returns 256, a value no short option character can take, so main's switch can tell it
// apart from every letter in the short-option string.
constexpr support::option kLongOptions[] = {
    {"target", support::required_argument, nullptr, 'T'},
    {"symbols", support::no_argument, nullptr, kSymbolsOption},
    {"sections", support::no_argument, nullptr, 'S'},
    {"relocs", support::no_argument, nullptr, 'r'},
    {"members", support::no_argument, nullptr, 'm'},
    {"debug-syms", support::no_argument, nullptr, 'a'},
    {"demangle", support::no_argument, nullptr, 'C'},
    {"help", support::no_argument, nullptr, 'h'},
    {"version", support::no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Never returns, because it calls std::exit. That is why the cases in main that call it need no
// break.
void usage(FILE *stream, int status) {
  std::fprintf(stream,
               "Usage: %s [options] FILE...\n"
               "Shows what the object-file library reads in object files and archives.\n"
               "  -T NAME, --target=NAME  read the files as target NAME\n"
               "  --symbols               list the symbols (the default)\n"
               "  -a, --debug-syms        also list section and file symbols\n"
               "  -C, --demangle          show symbol names demangled\n"
               "  -S, --sections          list the sections\n"
               "  -r, --relocs            list the relocations of each section\n"
               "  -m, --members           list the members of archives\n"
               "  -h, --help              show this text\n"
               "  -V, --version           show the version\n"
               "Targets:\n  %s\n",
               kProgram, tools::target_names().c_str());
  std::exit(status);
}

// Section flags as words, in this order.
struct flag_word {
  flagword flag;
  const char *word;
};
// The row order sets the order of the words in the output. A flag that has no row here is not
// shown.
constexpr flag_word kSectionFlagWords[] = {
    {VELD_SEC_ALLOC, "ALLOC"},
    {VELD_SEC_LOAD, "LOAD"},
    {VELD_SEC_RELOC, "RELOC"},
    {VELD_SEC_READONLY, "READONLY"},
    {VELD_SEC_CODE, "CODE"},
    {VELD_SEC_DATA, "DATA"},
    {VELD_SEC_CONSTRUCTOR, "CONSTRUCTOR"},
    {VELD_SEC_HAS_CONTENTS, "CONTENTS"},
    {VELD_SEC_NEVER_LOAD, "NEVER_LOAD"},
    {VELD_SEC_THREAD_LOCAL, "THREAD_LOCAL"},
    {VELD_SEC_IS_COMMON, "IS_COMMON"},
    {VELD_SEC_DEBUGGING, "DEBUGGING"},
    {VELD_SEC_IN_MEMORY, "IN_MEMORY"},
    {VELD_SEC_EXCLUDE, "EXCLUDE"},
    {VELD_SEC_LINK_ONCE, "LINK_ONCE"},
    {VELD_SEC_LINKER_CREATED, "LINKER_CREATED"},
    {VELD_SEC_SMALL_DATA, "SMALL_DATA"},
    {VELD_SEC_MERGE, "MERGE"},
    {VELD_SEC_STRINGS, "STRINGS"},
    {VELD_SEC_GROUP, "GROUP"},
};

// Joins the words of the set flags with ", ". For example, ALLOC|LOAD|HAS_CONTENTS gives "ALLOC,
// LOAD, CONTENTS", and zero flags give an empty string.
std::string flag_words(flagword flags) {
  std::string words;
  for (const flag_word &row : kSectionFlagWords) {
    if ((flags & row.flag) == 0) continue;
    if (!words.empty()) words += ", ";
    words += row.word;
  }
  return words;
}

// Reports a failure of `name` with the library's error text; the run's
// status becomes 1.
class Reporter {
 public:
  void fail(const std::string &name) {
    // Flushes the listing already printed, so that when stdout and stderr share a terminal the
    // error appears after it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), veld_errmsg(veld_get_error()));
    // Stays set once set. main keeps going with the remaining files and only uses this for the
    // exit status.
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

class Lister {
 public:
  Lister(const Options &options, Reporter &reporter) : options_(options), reporter_(reporter) {}

  // Lists one opened file, an archive or an object.
  void list_file(veld *abfd, const std::string &name) {
    // Tests for an archive before an object. With -m, an archive prints its name and members,
    // while a plain object file prints nothing.
    if (veld_check_format(abfd, veld_archive)) {
      if (options_.members) std::printf("\n%s:\n", name.c_str());
      list_archive(abfd, name, "");
    } else if (veld_check_format(abfd, veld_object)) {
      if (!options_.members) list_object(abfd, name);
    } else {
      // Neither format matched, so the error left by the last veld_check_format is reported.
      reporter_.fail(name);
    }
  }

 private:
  // `inner` names the nested archives on the way to this one, as
  // "inner.a(" ... for the member list.
  void list_archive(veld *archive, const std::string &name, const std::string &inner) {
    // Clears the error so that the check after the loop sees only what the member walk left
    // behind.
    veld_set_error(veld_error_none);
    veld *member = veld_openr_next_archived_file(archive, nullptr);
    while (member != nullptr) {
      const std::string member_name = name + "(" + member->filename + ")";
      // Most members are objects: try that first, it is the cheaper miss.
      const bool object = veld_check_format(member, veld_object);
      // Tries the archive format only after the object test has missed.
      const bool nested = !object && veld_check_format(member, veld_archive);
      if (options_.members) print_member(archive, member, nested, inner);
      // Recurses with the member's name as the archive name and adds "member(" to inner. For
      // example, for x.o inside lib.a inside top.a, the member line shows "lib.a(x.o)".
      if (nested)
        list_archive(member, member_name, inner + member->filename + "(");
      else if (!object)
        reporter_.fail(member_name);
      else if (!options_.members)
        list_object(member, member_name);
      // The step to the next member reads this one's position and size.
      veld *next = veld_openr_next_archived_file(archive, member);
      // veld_close may change the library error, so the error from the step is saved. It is put
      // back after the close, so that a null next is judged by why the step failed.
      const veld_error_type step_error = veld_get_error();
      veld_close(member);
      veld_set_error(step_error);
      member = next;
    }
    // A normal end leaves veld_error_no_more_archived_files. Any other error means the walk
    // stopped early, and the archive is reported.
    if (veld_get_error() != veld_error_no_more_archived_files) reporter_.fail(name);
  }

  void print_member(veld *archive, veld *member, bool nested, const std::string &inner) {
    // A member without member_data is shown with size 0.
    const uint32_t size = member->member_data != nullptr ? member->member_data->data_size : 0;
    // Each "(" in inner opens one nesting level, so the same number of ")" are added after the
    // member name to close them.
    const size_t depth = std::count(inner.begin(), inner.end(), '(');
    std::printf("%10u %s%s%s%s%s\n", static_cast<unsigned>(size), inner.c_str(),
                member->filename, std::string(depth, ')').c_str(),
                archive->thin_archive ? " [thin]" : "", nested ? " [archive]" : "");
  }

  void list_object(veld *abfd, const std::string &name) {
    std::printf("\n%s:\n", name.c_str());
    // all is true when no listing option was given, and then only the symbols are listed.
    const bool all = !options_.symbols && !options_.sections && !options_.relocs;
    if (options_.sections) list_sections(abfd);
    std::unique_ptr<veld_symbol *[], FreeDeleter> symbols;
    long count = 0;
    // The table is read for -r as well, because canonicalize_reloc takes it to resolve each
    // relocation's symbol.
    if (options_.symbols || options_.relocs || all) {
      if (!read_symbols(abfd, symbols, count)) {
        reporter_.fail(name);
        return;
      }
    }
    if (options_.symbols || all) list_symbols(symbols.get(), count);
    // When this fails the symbols are already printed. The failure still marks the run.
    if (options_.relocs && !list_relocations(abfd, symbols.get())) reporter_.fail(name);
  }

  static bool read_symbols(veld *abfd, std::unique_ptr<veld_symbol *[], FreeDeleter> &symbols,
                           long &count) {
    const long bound = abfd->target->get_symtab_upper_bound(abfd);
    if (bound < 0) return false;
    // bound is a size in bytes. Allocating at least one byte means a zero bound still gives a
    // non-null pointer, so a null can only mean the allocation failed. With a zero bound the table
    // is not read and count is 0.
    symbols.reset(static_cast<veld_symbol **>(std::malloc(bound > 0 ? bound : 1)));
    if (symbols == nullptr) {
      veld_set_error(veld_error_no_memory);
      return false;
    }
    count = bound > 0 ? abfd->target->canonicalize_symtab(abfd, symbols.get()) : 0;
    return count >= 0;
  }

  void list_sections(veld *abfd) {
    std::printf("Idx %-20s %-8s %-8s %-8s %-8s %-5s %s\n", "Name", "Size", "VMA", "LMA",
                "File off", "Algn", "Flags");
    // Size, VMA and LMA are shown truncated to 32 bits. The file offset is shown in full.
    for (const veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next)
      std::printf("%3d %-20s %08x %08x %08x %08llx 2**%-2u %s\n", sec->index, sec->name,
                  static_cast<unsigned>(sec->size), static_cast<unsigned>(sec->vma),
                  static_cast<unsigned>(sec->lma), static_cast<unsigned long long>(sec->filepos),
                  static_cast<unsigned>(sec->alignment_power), flag_words(sec->flags).c_str());
  }

  void list_symbols(veld_symbol **symbols, long count) {
    for (long i = 0; i < count; ++i) {
      const veld_symbol *sym = symbols[i];
      // Symbols flagged as debugging are skipped unless -a was given.
      if ((sym->flags & VELD_SYM_DEBUGGING) != 0 && !options_.debug_syms) continue;
      veld_symbol_info_record info{};
      veld_symbol_info(sym, &info);
      const std::string name = shown_name(info.name);
      // Undefined and weak-undefined types print eight blanks instead of a value, so the type and
      // name columns stay aligned.
      if (info.type == 'U' || info.type == 'w' || info.type == 'v')
        std::printf("%8s %c %s\n", "", info.type, name.c_str());
      else
        std::printf("%08x %c %s\n", static_cast<unsigned>(info.value), info.type, name.c_str());
    }
  }

  bool list_relocations(veld *abfd, veld_symbol **symbols) {
    for (veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next) {
      // Skips sections without the RELOC flag or with no relocations. Each such section gets its
      // own buffer, sized by the bound in bytes.
      if ((sec->flags & VELD_SEC_RELOC) == 0 || sec->reloc_count == 0) continue;
      const long bound = abfd->target->get_reloc_upper_bound(abfd, sec);
      if (bound < 0) return false;
      std::unique_ptr<veld_reloc_entry *[], FreeDeleter> relocs(
          static_cast<veld_reloc_entry **>(std::malloc(bound > 0 ? bound : 1)));
      if (relocs == nullptr) {
        veld_set_error(veld_error_no_memory);
        return false;
      }
      const long count = abfd->target->canonicalize_reloc(abfd, sec, relocs.get(), symbols);
      if (count < 0) return false;
      if (count == 0) continue;
      std::printf("relocations of %s:\n", sec->name);
      for (long i = 0; i < count; ++i) print_relocation(*relocs[i]);
    }
    return true;
  }

  void print_relocation(const veld_reloc_entry &entry) {
    std::string type;
    if (entry.howto != nullptr && entry.howto->name != nullptr)
      type = entry.howto->name;
    else
      type = "unknown(" + std::to_string(entry.type) + ")";
    // entry.symbol points to a table slot. A null pointer or slot shows as an empty name.
    const veld_symbol *sym = entry.symbol != nullptr ? *entry.symbol : nullptr;
    const std::string name = shown_name(sym != nullptr ? sym->name : nullptr);
    // The addend is taken as a signed 32-bit value. Subtracting from 0u gives its size without
    // signed overflow, even for INT32_MIN. For example, -8 prints "-0x8", +16 prints "+0x10", and
    // 0 prints nothing.
    const auto addend = static_cast<int32_t>(entry.addend);
    char addend_text[24] = "";
    if (addend > 0)
      std::snprintf(addend_text, sizeof addend_text, "+0x%x", static_cast<unsigned>(addend));
    else if (addend < 0)
      std::snprintf(addend_text, sizeof addend_text, "-0x%x", 0u - static_cast<unsigned>(addend));
    std::printf("%08x %-20s %s%s\n", static_cast<unsigned>(entry.address), type.c_str(),
                name.c_str(), addend_text);
  }

  // A null name gives an empty string. When the demangler returns null, the raw name is used. The
  // result is copied into the string before the buffer is freed.
  std::string shown_name(const char *name) const {
    if (name == nullptr) return "";
    if (!options_.demangle) return name;
    std::unique_ptr<char, FreeDeleter> demangled(
        cplus_demangle(name, DEM_AUTO | DEM_PARAMS | DEM_ANSI));
    return demangled != nullptr ? demangled.get() : name;
  }

  // Held by reference, so main's options and reporter must outlive the Lister, as they do in main.
  const Options &options_;
  Reporter &reporter_;
};

}  // namespace

int main(int argc, char **argv) {
  Options options;
  int c;
  while ((c = support::getopt_long(argc, argv, "T:SrmaChV", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'T':
        options.target = support::optarg;
        break;
      case kSymbolsOption:
        options.symbols = true;
        break;
      case 'S':
        options.sections = true;
        break;
      case 'r':
        options.relocs = true;
        break;
      case 'm':
        options.members = true;
        break;
      case 'a':
        options.debug_syms = true;
        break;
      case 'C':
        options.demangle = true;
        break;
      case 'h':
        usage(stdout, 0);
      case 'V':
        support::print_version(kProgram);
        return 0;
      default:
        usage(stderr, 1);
    }
  }
  // At least one file must follow the options.
  if (support::optind >= argc) usage(stderr, 1);
  // The target is checked once, before any file is opened. A null target is handled by
  // check_target.
  if (!tools::check_target(kProgram, options.target)) return 1;

  Reporter reporter;
  Lister lister(options, reporter);
  for (int i = support::optind; i < argc; ++i) {
    const char *file = argv[i];
    // Every file is opened with the same target. A file that will not open is reported, and the
    // loop goes on to the next one.
    veld *abfd = veld_openr(file, options.target);
    if (abfd == nullptr) {
      reporter.fail(file);
      continue;
    }
    lister.list_file(abfd, file);
    // Archive members are closed inside list_archive. Only the top-level descriptor is closed
    // here.
    veld_close(abfd);
  }
  // The status is 1 if any file or member failed.
  return reporter.failed() ? 1 : 0;
}
