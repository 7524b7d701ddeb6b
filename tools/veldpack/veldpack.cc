// veldpack: creates a Unix `ar` archive from files, through the object-file
// library.  The archive is written under a temporary name beside ARCHIVE
// and renamed over it only when everything was written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/getopt.h"
#include "support/replace_file.h"
#include "support/version.h"
#include "veld/veld.h"

namespace {

constexpr const char *program_name = "veldpack";

constexpr const char *usage_text =
    "Usage: veldpack [options] ARCHIVE [FILE...]\n"
    "Create ARCHIVE anew from the FILEs, in order.\n"
    "\n"
    "  -D, --deterministic   dates, owners and groups 0, modes 644\n"
    "  -T, --thin            a thin archive: names only, the data stays in the FILEs\n"
    "      --no-symbol-map   write no symbol map\n"
    "      --cut-names       cut names longer than 15 characters instead of\n"
    "                        keeping them in a long-name table\n"
    "  -h, --help            print this help and exit\n"
    "  -V, --version         print the version and exit\n";

struct Options {
  flagword flags = 0;
  bool thin = false;
  bool symbol_map = true;
};

enum LongOnly : int { NO_SYMBOL_MAP = 256, CUT_NAMES };

constexpr support::option long_options[] = {
    {"deterministic", support::no_argument, nullptr, 'D'},
    {"thin", support::no_argument, nullptr, 'T'},
    {"no-symbol-map", support::no_argument, nullptr, NO_SYMBOL_MAP},
    {"cut-names", support::no_argument, nullptr, CUT_NAMES},
    {"help", support::no_argument, nullptr, 'h'},
    {"version", support::no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0}};

// An archive whose close failed; see pack().
veld *unfinished_archive = nullptr;

int fail(const char *name, const char *text) {
  std::fprintf(stderr, "%s: %s: %s\n", program_name, name, text);
  return 1;
}

int fail_with_library_error(const char *name) {
  return fail(name, veld_errmsg(veld_get_error()));
}

// The members, open for reading until the archive has been written.
class Members {
 public:
  ~Members() {
    for (veld *member : members_) veld_close(member);
  }
  void add(veld *member) {
    if (!members_.empty()) members_.back()->archive_link = member;
    members_.push_back(member);
  }
  veld *first() const { return members_.empty() ? nullptr : members_.front(); }

 private:
  std::vector<veld *> members_;
};

int pack(const char *archive_name, const std::vector<const char *> &files, const Options &options) {
  // An archive is a file that others read back, and a thin one names its
  // members relative to the archive's directory: "-" is no such file.
  if (archive_name == support::standard_output_name)
    return fail(archive_name, "an archive is not written to standard output (./- names a file)");
  Members members;
  for (const char *file : files) {
    veld *member = veld_openr(file, nullptr);
    if (member == nullptr) return fail_with_library_error(file);
    members.add(member);
    // Thousands of members are held open; each gets its memory back only
    // while the archive is written.
    veld_release_memory(member);
  }

  // Written under a temporary name; the archive carries its final name,
  // which thin archives relate their member names to.
  support::ReplacementFile output(archive_name);
  if (!output.ok()) return fail(archive_name, std::strerror(errno));
  veld *archive = veld_fdopenw(archive_name, nullptr, output.release_descriptor());
  if (archive == nullptr) return fail_with_library_error(archive_name);
  if (!veld_set_format(archive, veld_archive) || !veld_set_thin_archive(archive, options.thin) ||
      !veld_set_archive_symbol_map(archive, options.symbol_map) ||
      !veld_set_archive_flags(archive, options.flags) ||
      !veld_set_archive_head(archive, members.first())) {
    const int status = fail_with_library_error(archive_name);
    veld_close_all_done(archive);
    return status;
  }
  if (!veld_close(archive)) {
    // Whether the descriptor is still there depends on which step of the
    // close failed (writing leaves it, closing the file does not), so it
    // is left alone, still referenced, and the process ends right after.
    unfinished_archive = archive;
    return fail_with_library_error(archive_name);
  }
  if (!output.commit()) return fail(archive_name, std::strerror(errno));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  int c;
  while ((c = support::getopt_long(argc, argv, "DThV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'D':
        options.flags |= VELD_FIXED_ARCHIVE_STAMPS;
        break;
      case 'T':
        options.thin = true;
        break;
      case NO_SYMBOL_MAP:
        options.symbol_map = false;
        break;
      case CUT_NAMES:
        options.flags |= VELD_CUT_MEMBER_NAMES;
        break;
      case 'h':
        std::fputs(usage_text, stdout);
        return 0;
      case 'V':
        support::print_version(program_name);
        return 0;
      default:
        std::fputs(usage_text, stderr);
        return 1;
    }
  }
  if (argc - support::optind < 1) {
    std::fprintf(stderr, "%s: no archive named\n", program_name);
    std::fputs(usage_text, stderr);
    return 1;
  }
  const char *archive_name = argv[support::optind];
  const std::vector<const char *> files(argv + support::optind + 1, argv + argc);
  return pack(archive_name, files, options);
}
