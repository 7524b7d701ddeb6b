// Archive writing: header fields, member names and the long-name table,
// the symbol map, thin archives, relative member paths and every failure of
// the writer, on archives written into memory and read back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/veld/archive_test_support.h"
#include "tests/veld/core_helpers.h"
#include "tests/veld/error_check.h"
#include "support/getpwd.h"
#include "veld/archive.h"
#include "veld/veld.h"

namespace {

using archive_test::ARCH;
using archive_test::be32;
using archive_test::test_dir;
using archive_test::THIN;
using archive_test::write_file;

// ---- members with symbols of the test's choosing ------------------------------

// Symbols handed out by the member target below, per member descriptor.
struct TestSymbol {
  const char *name;
  flagword flags;
  veld_section *section;
};
// The table is a function-local static, so it exists before any test uses it. Entries are removed
// by the MemoryArchive destructor. Looking up a descriptor with operator[] inserts an empty list
// for a member that was never given symbols.
std::map<const veld *, std::vector<TestSymbol>> &symbols_of() {
  static std::map<const veld *, std::vector<TestSymbol>> table;
  return table;
}

// Leaves room for each listed symbol plus the null that test_canonicalize_symtab writes after
// them. Example: two symbols give (2 + 1) * sizeof(veld_symbol *) bytes.
long test_symtab_upper_bound(veld *abfd) {
  return static_cast<long>((symbols_of()[abfd].size() + 1) * sizeof(veld_symbol *));
}

// Allocates one zeroed veld_symbol against abfd for each entry and copies the entry's name
// pointer, flags and section into it. The count it returns excludes the closing null.
long test_canonicalize_symtab(veld *abfd, veld_symbol **out) {
  const std::vector<TestSymbol> &list = symbols_of()[abfd];
  for (size_t i = 0; i < list.size(); ++i) {
    auto *sym = static_cast<veld_symbol *>(veld_zalloc(abfd, sizeof(veld_symbol)));
    sym->owner = abfd;
    // Only the pointer is copied, so the name text must outlive the member; the tests pass string
    // literals.
    sym->name = list[i].name;
    sym->flags = list[i].flags;
    sym->section = list[i].section;
    out[i] = sym;
  }
  // The terminator goes at index size, which is the extra slot counted by test_symtab_upper_bound.
  out[list.size()] = nullptr;
  return static_cast<long>(list.size());
}

// The AVR target, with symbols from the table above.
const veld_target &symbol_target() {
  // The lambda runs once. It copies the AVR vector and replaces only the two symbol hooks, so
  // every other operation stays AVR's.
  static const veld_target target = [] {
    veld_target t = veld_elf32_avr_vec;
    t.get_symtab_upper_bound = test_symtab_upper_bound;
    t.canonicalize_symtab = test_canonicalize_symtab;
    return t;
  }();
  return target;
}

// ---- descriptors -----------------------------------------------------------------

// A member read from memory; `symbols` makes it an object with those
// symbols, otherwise it is plain data.
veld *memory_member(std::string_view bytes, const char *name,
                    std::vector<TestSymbol> symbols = {}, bool object = false) {
  veld *member = core_test::memory_veld(bytes, name);
  // Each member starts as AVR data with a defaulted target. Only members with symbols, or with
  // `object` set, are switched to the symbol target below.
  member->target = &veld_elf32_avr_vec;
  member->target_defaulted = 1;
  // `object` makes a member with an empty symbol list still count as an object.
  // MapOfNoSymbolsAndLeadingSymdefMembersDropped relies on this.
  if (!symbols.empty() || object) {
    member->target = &symbol_target();
    member->format = veld_object;
    member->flags |= VELD_HAS_SYMS;
    // The table is keyed by the descriptor itself, which is how the two hooks find this member's
    // symbols.
    symbols_of()[member] = std::move(symbols);
  }
  return member;
}

// In these tests the absolute section stands for a defined symbol. Undefined and common symbols
// use their own section pointers instead.
veld_section *defined() { return veld_abs_section_ptr(); }

// An archive written into memory; its members are closed with it.
class MemoryArchive {
 public:
  // The descriptor starts empty in memory and is set up for writing in archive format.
  // _veld_generic_mkarchive must succeed before members are linked in.
  explicit MemoryArchive(const char *name = "lib.a", const veld_target *target = &veld_elf32_avr_vec)
      : arch_(core_test::memory_veld("", name)) {
    arch_->target = target;
    arch_->direction = veld_write_direction;
    arch_->format = veld_archive;
    EXPECT_TRUE(_veld_generic_mkarchive(arch_));
  }
  // The archive is closed before its members. Only members appended with add() are closed here,
  // and each one's symbol entry is erased first. Members appended with link() are left to their
  // owner.
  ~MemoryArchive() {
    arch_->direction = veld_read_direction;
    veld_close(arch_);
    for (veld *m : members_) {
      symbols_of().erase(m);
      veld_close(m);
    }
  }
  MemoryArchive(const MemoryArchive &) = delete;
  MemoryArchive &operator=(const MemoryArchive &) = delete;

  veld *get() const { return arch_; }
  // Appends a member that the archive closes at the end.
  MemoryArchive &add(veld *member) {
    members_.push_back(member);
    return link(member);
  }
  // Appends a member that somebody else closes.
  MemoryArchive &link(veld *member) {
    if (arch_->member_list == nullptr) {
      arch_->member_list = member;
    } else {
      veld *last = arch_->member_list;
      while (last->archive_link != nullptr) last = last->archive_link;
      last->archive_link = member;
    }
    return *this;
  }
  // Writes the current member list directly, without closing the descriptor.
  bool write() { return _veld_write_archive_contents(arch_); }
  std::string bytes() const {
    // The in-memory image belongs to the archive descriptor, so the bytes must be taken while the
    // MemoryArchive is still alive.
    const auto *image = static_cast<const veld_in_memory *>(arch_->stream);
    return {reinterpret_cast<const char *>(image->buffer), image->size};
  }

 private:
  veld *arch_;
  std::vector<veld *> members_;
};

// A member header as the writer makes it with fixed stamps.
std::string fixed_header(std::string_view name, size_t size) {
  std::string out(name);
  out.resize(16, ' ');
  std::string date_to_mode = "0           0     0     644     ";
  std::string size_text = std::to_string(size);
  // resize pads with blanks. Sizes in these tests never exceed ten digits.
  size_text.resize(10, ' ');
  return out + date_to_mode + size_text + "`\n";
}

std::string table_header(size_t size) {
  // The long-name table's header has "//" as its name. The date, owner, group and mode fields are
  // left blank, which is why 48 bytes are padded before the size.
  std::string out = "//";
  out.resize(48, ' ');
  std::string size_text = std::to_string(size);
  size_text.resize(10, ' ');
  return out + size_text + "`\n";
}

std::string map_header(size_t size) {
  std::string size_text = std::to_string(size);
  size_text.resize(10, ' ');
  // The symbol map's header has "/" as its name and zeros in the date, owner, group and mode
  // fields.
  return "/               0           0     0     0       " + size_text + "`\n";
}

// ---- header fields -----------------------------------------------------------------

TEST(ArchiveWriteFields, SpacepadPadsOrCuts) {
  struct Case {
    size_t width;
    const char *format;
    int32_t value;
    const char *expected;
  };
  const Case cases[] = {
      {12, "%-12ld", 1700000000, "1700000000  "},
      {6, "%ld", 0, "0     "},
      {6, "%ld", -2, "-2    "},
      {8, "%-8lo", 0100644, "100644  "},
      {8, "%-7lo", 0, "0       "},
      {6, "%ld", 12345678, "123456"},  // longer than the field: cut
      {14, "%-ld", 19, "19            "},
  };
  // The buffer is prefilled with '#', so any byte written past the field width shows up in the
  // check below.
  for (const Case &c : cases) {
    char field[16];
    std::memset(field, '#', sizeof field);
    _veld_ar_spacepad(field, c.width, c.format, c.value);
    EXPECT_EQ(std::string(field, c.width), c.expected) << c.format << " " << c.value;
    EXPECT_EQ(field[c.width], '#');  // nothing past the field
  }
}

TEST(ArchiveWriteFields, SizepadRefusesMoreThanTenDigits) {
  // The field holds ten digits. 4294967295 fills it exactly; 10000000000 has eleven digits, is
  // refused with file_too_big, and leaves the previous contents unchanged.
  char field[11] = "##########";
  ASSERT_TRUE(_veld_ar_sizepad(field, 4294967295u));
  EXPECT_EQ(std::string(field, 10), "4294967295");
  ASSERT_TRUE(_veld_ar_sizepad(field, 16));
  EXPECT_EQ(std::string(field, 10), "16        ");
  EXPECT_LEAVES_ERROR(veld_error_file_too_big,
                      EXPECT_FALSE(_veld_ar_sizepad(field, 10000000000ull)));
  EXPECT_EQ(std::string(field, 10), "16        ");
}

TEST(ArchiveWriteFields, TruncateArname) {
  struct Case {
    const char *path;
    bool cut;
    const char *expected;  // the 16-byte name field, blanks before
  };
  // The cases show what is expected. Directories are stripped at either separator. Names up to 15
  // characters end with '/'. A 16-character name is left blank for the long-name table unless
  // cutting is on. With cutting on, at most 15 characters are kept and position 16 is blank.
  const Case cases[] = {
      {"a.o", false, "a.o/            "},
      {"dir/sub\\b.o", false, "b.o/            "},
      {"exactly15chars.", false, "exactly15chars./"},
      {"sixteen_chars.oo", false, "                "},  // left to the table
      {"exactly15chars.", true, "exactly15chars. "},
      {"twenty_characters.oo", true, "twenty_characte "},
      {"a.o", true, "a.o/            "},
  };
  MemoryArchive archive;
  for (const Case &c : cases) {
    // The flag is cleared and then set per case, so one case's setting never carries into the
    // next.
    archive.get()->flags = (archive.get()->flags & ~VELD_CUT_MEMBER_NAMES) |
                           (c.cut ? VELD_CUT_MEMBER_NAMES : 0);
    char field[17];
    // The field is blank-filled the way a header starts, with a guard byte after its 16 bytes.
    std::memset(field, ' ', 16);
    field[16] = '#';
    veld_dont_truncate_arname(archive.get(), c.path, field);
    EXPECT_EQ(std::string(field, 16), c.expected) << c.path << (c.cut ? " cut" : "");
    EXPECT_EQ(field[16], '#');
  }
}

// ---- whole archives -------------------------------------------------------------------

TEST(ArchiveWrite, WorkedExampleByteForByte) {
  MemoryArchive archive;
  archive.get()->has_symbol_map = 1;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  archive.add(memory_member("abc", "a.o", {{"f", VELD_SYM_GLOBAL, defined()}}))
      .add(memory_member("wxyz", "longname_module.o", {{"g", VELD_SYM_GLOBAL, defined()}}));
  ASSERT_TRUE(archive.write()) << veld_errmsg(veld_get_error());

  // Offsets worked out: 8 magic + 60 map header + 16 map body (count 4, two offsets 8, "f\0g\0" 4)
  // + 60 table header + 20 table (19 characters + "\n" pad) = 164, which is a.o's header. Then 164
  // + 60 + 3 data + 1 pad = 228, which is the long-named member's header.
  const std::string expected = ARCH + map_header(16) + be32(2) + be32(164) + be32(228) +
                               std::string("f\0g\0", 4) + table_header(20) +
                               "longname_module.o/\n\n" + fixed_header("a.o/", 3) + "abc\n" +
                               fixed_header("/0", 4) + "wxyz";
  EXPECT_EQ(archive.bytes(), expected);
  // The first map offset must point exactly at a.o's header.
  EXPECT_EQ(archive.bytes().find("a.o/", 8), 164u + 0);
}

// Of the eight symbols, the expected map keeps global, weak, common, unique and indirect. It drops
// local, undefined and debugging.
TEST(ArchiveWrite, MapTakesGlobalWeakUniqueIndirectAndCommonDefinitionsOnly) {
  MemoryArchive archive;
  archive.get()->has_symbol_map = 1;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  archive.add(memory_member("ab", "m.o",
                            {{"global", VELD_SYM_GLOBAL, defined()},
                             {"local", VELD_SYM_LOCAL, defined()},
                             {"undefined", VELD_SYM_GLOBAL, veld_und_section_ptr()},
                             {"weak", VELD_SYM_WEAK, defined()},
                             {"common", 0, veld_com_section_ptr()},
                             {"unique", VELD_SYM_UNIQUE, defined()},
                             {"indirect", VELD_SYM_INDIRECT, defined()},
                             {"debug", VELD_SYM_DEBUGGING, defined()}}));
  ASSERT_TRUE(archive.write());
  // 35 = "global" 7 + "weak" 5 + "common" 7 + "unique" 7 + "indirect" 9, each counted with its
  // NUL.
  const std::string names = std::string("global\0weak\0common\0unique\0indirect\0", 35);
  // 4 + 5 * 4 + 35 = 59 bytes: one NUL pad byte makes it even.
  const std::string expected = ARCH + map_header(60) + be32(5) + be32(128) + be32(128) +
                               be32(128) + be32(128) + be32(128) + names + std::string(1, '\0') +
                               fixed_header("m.o/", 2) + "ab";
  EXPECT_EQ(archive.bytes(), expected);
}

TEST(ArchiveWrite, NoMapWithoutObjectsOrWithoutRequest) {
  // With no object among the members, the bytes are the same whether or not a map is requested.
  for (const bool request : {false, true}) {
    MemoryArchive archive;
    archive.get()->has_symbol_map = request;
    archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
    // Plain data is no object: stored, but no map is made for it.
    archive.add(memory_member("plain text\n", "notes_for_the_reader.txt"))
        .add(memory_member("x", "b.o"));
    ASSERT_TRUE(archive.write());
    // The table is 26 bytes ("notes_for_the_reader.txt/\n"). Both data sizes are odd, so each is
    // followed by a "\n" pad, including the last member's.
    EXPECT_EQ(archive.bytes(), ARCH + table_header(26) + "notes_for_the_reader.txt/\n" +
                                   fixed_header("/0", 11) + "plain text\n\n" +
                                   fixed_header("b.o/", 1) + "x\n")
        << request;
  }
  // With no name longer than 15 characters, no table is written. Empty data gets no padding.
  MemoryArchive no_table;
  no_table.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  no_table.add(memory_member("", "empty.o"));
  ASSERT_TRUE(no_table.write());
  EXPECT_EQ(no_table.bytes(), ARCH + fixed_header("empty.o/", 0));
}

TEST(ArchiveWrite, MapOfNoSymbolsAndLeadingSymdefMembersDropped) {
  MemoryArchive archive;
  archive.get()->has_symbol_map = 1;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  archive.add(memory_member("old map", "__.SYMDEF"))
      .add(memory_member("old map", "__.SYMDEF"))
      .add(memory_member("zz", "c.o", {}, true));
  ASSERT_TRUE(archive.write());
  // An object with no symbols still yields a map: just a zero count, four bytes long. Both leading
  // __.SYMDEF members disappear from the output.
  EXPECT_EQ(archive.bytes(), ARCH + map_header(4) + be32(0) + fixed_header("c.o/", 2) + "zz");
  // The dropped __.SYMDEF members are also unlinked from the descriptor's member list, so c.o is
  // now its head.
  EXPECT_EQ(archive.get()->member_list->filename, std::string("c.o"));
}

TEST(ArchiveWrite, NamesOf15And16CharactersAndCutNames) {
  MemoryArchive archive;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  archive.add(memory_member("1", "fifteen_chars.o")).add(memory_member("22", "sixteen_chars.oo"));
  ASSERT_TRUE(archive.write());
  // A 15-character name fits in the field together with its '/'. A 16-character name goes to an
  // 18-byte table, 16 characters plus "/\n".
  EXPECT_EQ(archive.bytes(), ARCH + table_header(18) + "sixteen_chars.oo/\n" +
                                 fixed_header("fifteen_chars.o/", 1) + "1\n" +
                                 fixed_header("/0", 2) + "22");

  MemoryArchive cut;
  cut.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS | VELD_CUT_MEMBER_NAMES;
  cut.add(memory_member("1", "twenty_characters.oo")).add(memory_member("", "sixteen_chars.oo"));
  ASSERT_TRUE(cut.write());
  // With cutting on, both names are cut to 15 characters and get a '/' in the header, so no table
  // is written at all.
  EXPECT_EQ(cut.bytes(), ARCH + fixed_header("twenty_characte/", 1) + "1\n" +
                             fixed_header("sixteen_chars.o/", 0));
}

TEST(ArchiveWrite, ThousandsOfLongNames) {
  MemoryArchive archive;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  std::vector<std::string> names;
  // (The peer checks store 3000 through veldpack; the memory stream grows
  // in small steps, so fewer members keep this test quick.)
  for (int i = 0; i < 1000; ++i) names.push_back("long_member_name_number_" + std::to_string(i) + ".o");
  for (const std::string &name : names) archive.add(memory_member(name, name.c_str()));
  ASSERT_TRUE(archive.write());

  std::string table;
  for (const std::string &name : names) table += name + "/\n";
  // (size + 1) / 2 * 2 rounds the table size up to even; a "\n" fills the odd case.
  std::string expected = ARCH + table_header((table.size() + 1) / 2 * 2) + table +
                         (table.size() % 2 ? "\n" : "");
  size_t offset = 0;
  for (const std::string &name : names) {
    std::string reference = "/" + std::to_string(offset);
    expected += fixed_header(reference, name.size()) + name + (name.size() % 2 ? "\n" : "");
    // Each reference is the byte offset of that entry in the table. The next one moves past the
    // name and its "/\n". Example: "long_member_name_number_0.o" has 27 characters, so the second
    // member is "/29".
    offset += name.size() + 2;
  }
  EXPECT_EQ(archive.bytes(), expected);
}

TEST(ArchiveWrite, HeadersFromFilesAndMemory) {
  const auto dir = test_dir();
  const std::string path = (dir / "data.o").string();
  write_file(path, "12345");
  // A fixed mode keeps the expected mode text independent of the umask.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);

  MemoryArchive archive;
  veld *file_member = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(file_member, nullptr);
  const std::time_t before = std::time(nullptr);
  archive.add(file_member).add(memory_member("m", "mem.o"));
  ASSERT_TRUE(archive.write());
  const std::time_t after = std::time(nullptr);
  const std::string bytes = archive.bytes();

  auto field = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  const std::string file_header = bytes.substr(8, 60);
  // A member taken from a file carries its stat data. The mode is written in octal and includes
  // the file-type bits, hence "100640".
  EXPECT_EQ(file_header, field("data.o/", 16) + field(std::to_string(st.st_mtime), 12) +
                             field(std::to_string(st.st_uid), 6) +
                             field(std::to_string(st.st_gid), 6) + field("100640", 8) +
                             field("5", 10) + "`\n");
  // The memory image: the current time, owner and group 0, mode 644.
  const std::string memory_header = bytes.substr(8 + 60 + 6, 60);
  // The stamp must fall between the clock readings taken before and after the write.
  const long stamp = std::strtol(memory_header.substr(16, 12).c_str(), nullptr, 10);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(memory_header.substr(28), field("0", 6) + field("0", 6) + field("644", 8) +
                                          field("1", 10) + "`\n");
}

// ---- thin archives ----------------------------------------------------------------------

TEST(ArchiveWrite, ThinArchiveNamesEveryMemberThroughTheTable) {
  const auto dir = test_dir();
  std::filesystem::create_directories(dir / "lib");
  std::filesystem::create_directories(dir / "src" / "deep");
  write_file(dir / "src" / "deep" / "x.o", "xx");
  write_file(dir / "y.o", "yyy");
  // An ordinary archive whose members are referred to by position.
  write_file(dir / "outer.a", ARCH + archive_test::member("p.o", "pp") +
                                  archive_test::member("q.o", "q"));
  // Member names relative to the working directory, the archive's absolute.
  const auto cwd = std::filesystem::current_path();
  const std::string archive_path = (dir / "lib" / "thin.a").string();
  // Member paths are given relative to the working directory. The writer must restate them
  // relative to the archive's own directory, dir/lib.
  const std::string x_path = (dir / "src" / "deep" / "x.o").lexically_relative(cwd).string();
  const std::string y_path = (dir / "y.o").lexically_relative(cwd).string();
  const std::string outer_path = (dir / "outer.a").lexically_relative(cwd).string();

  archive_test::OpenArchive outer(outer_path);
  ASSERT_TRUE(outer.recognise());
  // p and q are members of outer.a. They are appended with link(), so MemoryArchive leaves them to
  // outer to close.
  veld *p = veld_openr_next_archived_file(outer.get(), nullptr);
  veld *q = veld_openr_next_archived_file(outer.get(), p);
  ASSERT_NE(q, nullptr);

  MemoryArchive archive(archive_path.c_str());
  archive.get()->thin_archive = 1;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  veld *x = veld_openr(x_path.c_str(), nullptr);
  veld *y = veld_openr(y_path.c_str(), nullptr);
  archive.add(x).add(y).link(p).link(q);
  ASSERT_TRUE(archive.write()) << veld_errmsg(veld_get_error());

  // Names relative to the archive's directory, no member data; both
  // members of outer.a share its entry, each with its header position
  // there.  Their headers are copies of those in outer.a.
  const std::string table = "../src/deep/x.o/\n../y.o/\n../outer.a/\n";
  // Table offsets: "../src/deep/x.o/\n" is 17 bytes, so y.o's entry starts at 17, and "../y.o/\n"
  // adds 8, so outer.a's entry starts at 25. The total of 37 bytes is padded to 38. outer.a's
  // members are named by "/25:" plus their header position there: 8, and then 8 + 60 + 2 = 70.
  const std::string expected = THIN + table_header(table.size() + 1) + table + "\n" +
                               fixed_header("/0", 2) + fixed_header("/17", 3) +
                               archive_test::header("/25:8", "2") +
                               archive_test::header("/25:70", "1");
  EXPECT_EQ(archive.bytes(), expected);
}

// ---- relative member paths --------------------------------------------------------------

TEST(AdjustRelativePath, FromTheArchivesDirectory) {
  const std::string base = test_dir().string();
  // Two 150-character components push the full path past 260 characters.
  const std::string long_dir = base + "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
  struct Case {
    std::string path;
    std::string reference;
    std::string expected;
  };
  // The last case makes a relative path against an absolute reference. The path is taken from the
  // working directory, so the expected value is computed from current_path().
  const Case cases[] = {
      {base + "/foo/bar.o", base + "/baz/lib.a", "../foo/bar.o"},     // sibling
      {base + "/bar.o", base + "/lib.a", "bar.o"},                    // same directory
      {base + "/bar.o", base + "/sub/lib.a", "../bar.o"},             // parent
      {base + "/bar.o", base + "/s/t/lib.a", "../../bar.o"},          // grandparent
      {base + "/sub/deep/x.o", base + "/lib.a", "sub/deep/x.o"},      // nested
      {base + "/A/x.o", base + "/a/lib.a", "../A/x.o"},               // case matters here
      {base + "/a/./b/../x.o", base + "/a//lib.a", "x.o"},            // resolved first
      {base + "\\w\\x.o", base + "/w/lib.a", "x.o"},                  // either separator
      {long_dir + "/x.o", long_dir + "/lib.a", "x.o"},                // longer than 260
      {"foo/bar.o", "baz/lib.a", "../foo/bar.o"},                     // both relative
      {"bar.o", "lib.a", "bar.o"},
      {"Bar.O", base + "/lib.a",
       (std::filesystem::current_path() / "Bar.O").lexically_relative(base).string()},
  };
  for (const Case &c : cases) {
    // Each result is compared before the next call is made.
    const char *result = adjust_relative_path(c.path.c_str(), c.reference.c_str());
    ASSERT_NE(result, nullptr) << c.path;
    EXPECT_EQ(result, c.expected) << c.path << " from " << c.reference;
  }
}

// The path arithmetic alone, on names already made full and with a working
// directory of the test's choosing, so that steps down and names that cannot
// be related are reached without changing the process's directory.
TEST(RelativeMemberPath, StepsUpAndDown) {
  struct Case {
    const char *path;
    const char *reference;
    std::string_view cwd;
    std::optional<std::string_view> expected;
  };
  // In the step-down cases, the archive's directory lies above the working directory, so the path
  // must come back down through the cwd's own components. Example: "x.o" with "../lib.a" in
  // "/home/u/w" puts the archive in /home/u, so the result is "w/x.o". With cwd "/w", three ".."
  // steps run out of components and give nullopt.
  const Case cases[] = {
      {"/a/b/x.o", "/a/lib.a", "/w", "b/x.o"},             // below the archive
      {"/a/x.o", "/a/b/lib.a", "/w", "../x.o"},            // one step up
      {"/a/x.o", "/c/d/lib.a", "/w", "../../a/x.o"},       // nothing in common
      {"/ab/x.o", "/a/lib.a", "/w", "../ab/x.o"},          // a prefix is no common part
      {"\\a\\x.o", "/a/lib.a", "/w", "x.o"},               // either separator
      {"x.o", "lib.a", "/w", "x.o"},
      {"../x.o", "lib.a", "/w", "../x.o"},                 // the path's own ".." stays
      {"x.o", "../lib.a", "/home/u/w", "w/x.o"},           // one step down
      {"x.o", "../../lib.a", "/home/u/w", "u/w/x.o"},      // two steps down
      {"sub/x.o", "../lib.a", "/p/q", "q/sub/x.o"},
      {"x.o", "d/../lib.a", "/p/q", "../q/x.o"},           // up and down
      {"x.o", "/a/lib.a", "/w", std::nullopt},             // relative against absolute
      {"/a/x.o", "lib.a", "/w", std::nullopt},
      {"x.o", "../../../lib.a", "/w", std::nullopt},       // too few components
      {"x.o", "../lib.a", "", std::nullopt},               // no working directory
  };
  for (const Case &c : cases) {
    const std::optional<std::string> result =
        _veld_relative_member_path(c.path, c.reference, c.cwd);
    ASSERT_EQ(result.has_value(), c.expected.has_value())
        << c.path << " from " << c.reference << " in " << c.cwd;
    if (result) EXPECT_EQ(*result, *c.expected) << c.path << " from " << c.reference;
  }
}

TEST(AdjustRelativePathDeathTest, StepsDownThroughAVanishedWorkingDirectory) {
  const auto dir = test_dir();
  std::filesystem::create_directories(dir / "w" / "sub");
  const std::string sub = (dir / "w" / "sub").string();
  // EXPECT_EXIT runs the block in a child process, so chdir and rmdir do not touch the test
  // process's directory. Exit codes 2, 3 and 4 show which step failed; 0 means the answer was
  // "sub/x.o".
  EXPECT_EXIT(
      {
        if (::chdir(sub.c_str()) != 0) std::_Exit(2);
        getpwd();  // read while the directory exists
        if (::rmdir(sub.c_str()) != 0) std::_Exit(3);
        // No full names now: the reference still holds "..".
        const char *result = adjust_relative_path("x.o", "../lib.a");
        std::_Exit(result != nullptr && std::string_view(result) == "sub/x.o" ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// ---- failures --------------------------------------------------------------------------------

TEST(ArchiveWriteFailures, MemberOpenForWriting) {
  MemoryArchive archive;
  veld_set_error(veld_error_none);
  veld *member = memory_member("abc", "busy.o");
  // A member open in both directions must be refused. The error names the member and carries
  // "Invalid operation", and the members before it do not hide it.
  member->direction = veld_both_direction;
  archive.add(memory_member("x", "fine.o")).add(member);
  EXPECT_LEAVES_ERROR(veld_error_on_input, EXPECT_FALSE(archive.write()));
  EXPECT_STREQ(veld_errmsg(veld_get_error()), "Error reading busy.o: Invalid operation");
  // The direction is put back before the destructor closes the member.
  member->direction = veld_read_direction;
}

TEST(ArchiveWriteFailures, MemberFileGone) {
  const auto dir = test_dir();
  const std::string path = (dir / "gone.o").string();
  write_file(path, "data");
  veld *member = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(member, nullptr);
  // The descriptor stays open after the file is removed. The expected error carries ENOENT for
  // that path, raised while the archive is written.
  std::filesystem::remove(path);
  MemoryArchive archive;
  archive.add(member);
  EXPECT_LEAVES_ERROR(veld_error_on_input, EXPECT_FALSE(archive.write()));
  EXPECT_EQ(std::string(veld_errmsg(veld_get_error())),
            "Error reading " + path + ": " + std::strerror(ENOENT));
}

// A caller's stream that gives fewer bytes than its file holds: the file
// shrank between the header and the copy.
struct ShortStream {
  // The number of bytes the stream pretends to hold, whatever the file's real size.
  veld_file_offset available;
};
// The closure is handed back as the stream, so pread_short receives the ShortStream.
void *open_short(veld *, void *closure) { return closure; }
// Returns up to nbytes of 'z' from offset, but never past `available`, and 0 beyond it. Example:
// available 9000, offset 8192, nbytes 4096 gives left 808, so 808 bytes are returned.
veld_file_offset pread_short(veld *, void *stream, void *buf, veld_file_offset nbytes,
                             veld_file_offset offset) {
  const veld_file_offset left =
      std::max<veld_file_offset>(0, static_cast<ShortStream *>(stream)->available - offset);
  const veld_file_offset count = std::min(nbytes, left);
  std::memset(buf, 'z', static_cast<size_t>(count));
  return count;
}

TEST(ArchiveWriteFailures, MemberShrinksWhileCopied) {
  const auto dir = test_dir();
  const std::string path = (dir / "shrinking.o").string();
  // The file on disk holds 20000 bytes while the stream gives 9000. The copy runs short and must
  // fail with "File truncated" naming the path.
  write_file(path, std::string(20000, 'z'));
  ShortStream stream{9000};
  veld *member = veld_openr_stream(path.c_str(), nullptr, open_short, &stream, pread_short,
                                   nullptr, nullptr);
  ASSERT_NE(member, nullptr);
  MemoryArchive archive;
  archive.get()->has_symbol_map = 1;
  archive.add(member);
  EXPECT_LEAVES_ERROR(veld_error_on_input, EXPECT_FALSE(archive.write()));
  EXPECT_EQ(std::string(veld_errmsg(veld_get_error())),
            "Error reading " + path + ": File truncated");
}

// A member file that holds less than its header says, behind an object
// that makes a symbol map: the map pass reads the file once and gives up
// on it quietly; copying its data reads it again and names it.
TEST(ArchiveWriteFailures, MemberFileShorterThanItsHeaderWithAMap) {
  const auto dir = test_dir();
  const std::string path = (dir / "short.o").string();
  write_file(path, std::string(9000, 's'));
  veld *member = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(member, nullptr);
  // One calloc holds the member record followed by the 60-byte header text it points to. The
  // header and data_size claim 20000 bytes, but the file holds 9000.
  member->member_data = static_cast<archive_member_data *>(
      std::calloc(1, sizeof(archive_member_data) + ARCHIVE_HEADER_SIZE));
  member->member_data->header = reinterpret_cast<char *>(member->member_data + 1);
  std::memcpy(member->member_data->header, fixed_header("short.o/", 20000).data(),
              ARCHIVE_HEADER_SIZE);
  member->member_data->data_size = 20000;
  MemoryArchive archive;
  archive.get()->has_symbol_map = 1;
  archive.add(memory_member("f", "f.o", {{"f", VELD_SYM_GLOBAL, defined()}})).add(member);
  // The error code is cleared first, so the check below reflects only this write.
  veld_set_error(veld_error_none);
  EXPECT_FALSE(archive.write());
  EXPECT_EQ(veld_get_error(), veld_error_on_input);
  EXPECT_EQ(std::string(veld_errmsg(veld_get_error())),
            "Error reading " + path + ": File truncated");
  // The writing stopped in the short member's data, after its header.
  EXPECT_NE(archive.bytes().find(fixed_header("short.o/", 20000) + "ssss"), std::string::npos);
}

TEST(ArchiveWriteFailures, MemberPositionPast4GiB) {
  MemoryArchive archive;
  archive.get()->has_symbol_map = 1;
  // A memory member claiming nearly 4 GiB: the map is written before any
  // data, and the next member's position does not fit.
  veld *huge = memory_member("", "huge.o", {{"h", VELD_SYM_GLOBAL, defined()}});
  huge->member_data = static_cast<archive_member_data *>(
      std::calloc(1, sizeof(archive_member_data) + ARCHIVE_HEADER_SIZE));
  huge->member_data->header = reinterpret_cast<char *>(huge->member_data + 1);
  std::memcpy(huge->member_data->header,
              fixed_header("huge.o/", 0xFFFFFFF0u).data(), ARCHIVE_HEADER_SIZE);
  huge->member_data->data_size = 0xFFFFFFF0u;
  archive.add(huge).add(memory_member("t", "tail.o", {{"t", VELD_SYM_GLOBAL, defined()}}));
  EXPECT_LEAVES_ERROR(veld_error_file_truncated, EXPECT_FALSE(archive.write()));
  // Only the magic and the map's header and count were written.
  EXPECT_EQ(archive.bytes().size(), 8u + 60u + 4u + 4u);
}

TEST(ArchiveWriteFailures, TargetsWithoutLongNameTables) {
  // The srec target is expected to refuse the write with invalid_operation even though "x.o" is
  // short, and nothing is written.
  MemoryArchive archive("lib.a", &srec_vec);
  archive.add(memory_member("x", "x.o"));
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(archive.write()));
  EXPECT_EQ(archive.bytes(), "");
}

TEST(ArchiveWrite, MemberOfAFormatWithoutArchiveHeaders) {
  MemoryArchive archive;
  archive.get()->flags |= VELD_FIXED_ARCHIVE_STAMPS;
  veld *hex = memory_member(":00000001FF\n", "image.hex");
  hex->target = &ihex_vec;
  archive.add(hex);
  ASSERT_TRUE(archive.write()) << veld_errmsg(veld_get_error());
  // For the ihex member, the header's name field gets "image.hex" with no '/' after it. The 12
  // data bytes are even, so there is no pad.
  EXPECT_EQ(archive.bytes(), ARCH + fixed_header("image.hex ", 12) + ":00000001FF\n");
}

TEST(ArchiveWrite, MemberFromABsdArchiveGetsItsDataSize) {
  const auto dir = test_dir();
  // "#1/12" puts a 12-byte name ahead of the data, so the size field, 15, counts name plus data.
  // The reader must report a data size of 3.
  const std::string bsd = ARCH + archive_test::header("#1/12", "15") + "a_bsd_name.o" + "abc" + "\n";
  write_file(dir / "bsd.a", bsd);
  archive_test::OpenArchive source((dir / "bsd.a").string());
  ASSERT_TRUE(source.recognise());
  veld *member = veld_openr_next_archived_file(source.get(), nullptr);
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(member->member_data->data_size, 3u);

  MemoryArchive archive;
  archive.link(member);
  ASSERT_TRUE(archive.write());
  const std::string bytes = archive.bytes();
  // The rewritten header stores the name with a '/' and the size of the data alone.
  EXPECT_EQ(bytes.substr(8, 16), "a_bsd_name.o/   ");
  EXPECT_EQ(bytes.substr(8 + 48, 12), "3         `\n");
  EXPECT_EQ(bytes.substr(68), "abc\n");
}

}  // namespace

// ---- archives created through the public operations, read back ---------------------------

namespace {

struct Written {
  // The reader's name for the member, which in a thin archive includes the archive's directory.
  std::string name;   // member name the reader reports
  std::string bytes;  // its data
};

// Walks an archive file with the library's reader.
std::vector<Written> read_archive(const std::string &path) {
  std::vector<Written> out;
  archive_test::OpenArchive archive(path);
  EXPECT_TRUE(archive.recognise()) << path << ": " << veld_errmsg(veld_get_error());
  // Returns an empty list when the file was not recognised as an archive; the expectation above
  // has already failed by then.
  if (archive.get() == nullptr || archive.get()->format != veld_archive) return out;
  // The walk's end must be its own: the code is cleared before each step.
  veld_set_error(veld_error_none);
  veld *member = veld_openr_next_archived_file(archive.get(), nullptr);
  while (member != nullptr) {
    Written item{member->filename, std::string(member->member_data->data_size, '\0')};
    EXPECT_EQ(veld_seek(member, 0, SEEK_SET), 0);
    EXPECT_EQ(veld_bread(item.bytes.data(), static_cast<veld_size>(item.bytes.size()), member),
              static_cast<veld_file_offset>(item.bytes.size()));
    out.push_back(item);
    veld_set_error(veld_error_none);
    // Each step is preceded by clearing the error, so after the loop the code reflects only the
    // call that returned null.
    member = veld_openr_next_archived_file(archive.get(), member);
  }
  EXPECT_EQ(veld_get_error(), veld_error_no_more_archived_files);
  return out;
}

// Creates `archive_path` from the files through the public operations.
// With `release_members`, each member gives back its memory once opened, as
// a program holding thousands of them does.
bool create_archive(const std::string &archive_path, const std::vector<std::string> &files,
                    bool thin, flagword flags, bool release_members = false) {
  // Opens the files in order and chains them through archive_link. It then configures a new
  // descriptor. Nothing is written until veld_close, which builds the archive from the chain.
  std::vector<veld *> members;
  for (const std::string &file : files) {
    members.push_back(veld_openr(file.c_str(), nullptr));
    if (members.back() == nullptr) return false;
    if (release_members && !veld_release_memory(members.back())) return false;
    // Linking each new member after the previous one keeps the archive order the same as `files`.
    if (members.size() > 1) members[members.size() - 2]->archive_link = members.back();
  }
  veld *archive = veld_openw(archive_path.c_str(), nullptr);
  // The && chain stops at the first refusal. The descriptor is then discarded with
  // veld_close_all_done instead of being written.
  bool ok = archive != nullptr && veld_set_format(archive, veld_archive) &&
            veld_set_thin_archive(archive, thin) && veld_set_archive_symbol_map(archive, true) &&
            veld_set_archive_flags(archive, flags) &&
            veld_set_archive_head(archive, members.empty() ? nullptr : members.front());
  if (ok) {
    ok = veld_close(archive);
  } else if (archive != nullptr) {
    veld_close_all_done(archive);
  }
  // Members are closed only after the archive, which reads their data during its close, has been
  // written.
  for (veld *member : members) veld_close(member);
  return ok;
}

}  // namespace

TEST(ArchiveCreate, OrdinaryArchiveReadsBack) {
  const auto dir = test_dir();
  // The set covers odd and even sizes, a name of exactly 15 characters, long names, data above
  // 4096 bytes, and empty data.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"short.o", "odd"},
      {"fifteen_chars.o", "even"},
      {"a_name_longer_than_fifteen.dat", std::string(20000, 'x') + "tail"},
      {"empty", ""},
      {"another_long_member_name.o", "y"}};
  std::vector<std::string> paths;
  for (const auto &[name, bytes] : files) {
    write_file(dir / name, bytes);
    paths.push_back((dir / name).string());
  }
  const std::string archive = (dir / "lib.a").string();
  ASSERT_TRUE(create_archive(archive, paths, false, VELD_FIXED_ARCHIVE_STAMPS))
      << veld_errmsg(veld_get_error());
  const std::vector<Written> back = read_archive(archive);
  ASSERT_EQ(back.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(back[i].name, files[i].first);
    EXPECT_EQ(back[i].bytes, files[i].second) << files[i].first;
  }

  // Cut names: only the first 15 characters come back.
  ASSERT_TRUE(create_archive(archive, paths, false, VELD_CUT_MEMBER_NAMES));
  const std::vector<Written> cut = read_archive(archive);
  ASSERT_EQ(cut.size(), files.size());
  EXPECT_EQ(cut[2].name, "a_name_longer_t");
  EXPECT_EQ(cut[2].bytes, files[2].second);
}

// Returns the whole file, or an empty string if it cannot be opened.
std::string file_bytes(const std::string &path) {
  std::string bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
    std::fclose(f);
  }
  return bytes;
}

// Members that gave back their memory are recognised again for the symbol
// map: the archive is the same, byte for byte, as one written from members
// that kept theirs, objects and other files alike.
TEST(ArchiveCreate, MembersThatGaveBackTheirMemory) {
  const auto dir = test_dir();
  // CHECK_FIXTURES names the directory that holds the input members.
  const std::string members = std::string(CHECK_FIXTURES) + "/members/";
  const std::vector<std::string> files = {members + "count.o", members + "one.txt",
                                          members + "greet.o", members + "mega2560.o"};
  const std::string kept = (dir / "kept.a").string();
  const std::string released = (dir / "released.a").string();
  ASSERT_TRUE(create_archive(kept, files, false, VELD_FIXED_ARCHIVE_STAMPS))
      << veld_errmsg(veld_get_error());
  ASSERT_TRUE(create_archive(released, files, false, VELD_FIXED_ARCHIVE_STAMPS, true))
      << veld_errmsg(veld_get_error());
  const std::string bytes = file_bytes(kept);
  // A name field of "/" followed by blanks right after the magic shows that a map was written.
  EXPECT_EQ(bytes.compare(8, 16, "/               "), 0) << "no symbol map was written";
  EXPECT_EQ(file_bytes(released), bytes);
}

TEST(ArchiveCreate, ThinArchiveReadsBackFromAnywhere) {
  const auto dir = test_dir();
  std::filesystem::create_directories(dir / "lib");
  std::filesystem::create_directories(dir / "obj" / "Deep");
  write_file(dir / "obj" / "Deep" / "Mixed_Case.o", "first");
  write_file(dir / "top.o", "second!");
  write_file(dir / "lib" / "beside.o", "third");
  const std::string archive = (dir / "lib" / "thin.a").string();
  const auto cwd = std::filesystem::current_path();
  // Two paths are relative to the working directory and one is absolute. The reader must find all
  // three from the archive's location.
  ASSERT_TRUE(create_archive(
      archive,
      {(dir / "obj" / "Deep" / "Mixed_Case.o").lexically_relative(cwd).string(),
       (dir / "top.o").lexically_relative(cwd).string(), (dir / "lib" / "beside.o").string()},
      true, 0))
      << veld_errmsg(veld_get_error());
  const std::vector<Written> back = read_archive(archive);
  ASSERT_EQ(back.size(), 3u);
  // The reader joins each stored relative name onto the archive's directory without resolving
  // "..", and keeps the name's case.
  EXPECT_EQ(back[0].name, (dir / "lib" / "../obj/Deep/Mixed_Case.o").string());
  EXPECT_EQ(back[0].bytes, "first");
  EXPECT_EQ(back[1].name, (dir / "lib" / "../top.o").string());
  EXPECT_EQ(back[1].bytes, "second!");
  EXPECT_EQ(back[2].name, (dir / "lib" / "beside.o").string());
  EXPECT_EQ(back[2].bytes, "third");
}

TEST(ArchiveCreate, OperationsRefuseOtherDescriptors) {
  const auto dir = test_dir();
  write_file(dir / "a.o", "x");
  const std::string path = (dir / "a.o").string();
  veld *reader = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(reader, nullptr);
  // A descriptor opened for reading refuses all three archive setters.
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_set_archive_head(reader, nullptr)));
  EXPECT_FALSE(veld_set_thin_archive(reader, true));
  EXPECT_FALSE(veld_set_archive_symbol_map(reader, true));

  const std::string out_path = (dir / "out.a").string();
  veld *writer = veld_openw(out_path.c_str(), nullptr);
  ASSERT_NE(writer, nullptr);
  // Not an archive yet.
  EXPECT_FALSE(veld_set_archive_flags(writer, VELD_FIXED_ARCHIVE_STAMPS));
  ASSERT_TRUE(veld_set_format(writer, veld_archive));
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_operation,
      EXPECT_FALSE(veld_set_archive_flags(writer, VELD_FIXED_ARCHIVE_STAMPS | VELD_EXECUTABLE)));
  // Flags replace the earlier value rather than adding to it, so setting 0 clears the cut flag.
  EXPECT_TRUE(veld_set_archive_flags(writer, VELD_CUT_MEMBER_NAMES));
  EXPECT_TRUE(veld_set_archive_flags(writer, 0));
  EXPECT_EQ(writer->flags & VELD_CUT_MEMBER_NAMES, 0u);
  // A member still open for writing is refused when the archive is written.
  reader->direction = veld_write_direction;
  EXPECT_TRUE(veld_set_archive_head(writer, reader));
  EXPECT_FALSE(veld_close(writer));
  EXPECT_STREQ(veld_errmsg(veld_get_error()), ("Error reading " + path + ": Invalid operation").c_str());
  veld_close_all_done(writer);
  // The direction is restored before the reader is closed.
  reader->direction = veld_read_direction;
  veld_close(reader);
}
