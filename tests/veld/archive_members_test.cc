// Archive members: header names in every form, the long-name table, member
// positions and padding, the member cache, thin archives and teardown.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/veld/archive_test_support.h"
#include "tests/veld/error_check.h"
#include "veld/archive.h"
#include "veld/veld.h"

namespace {

using archive_test::ARCH;
using archive_test::header;
using archive_test::member;
using archive_test::OpenArchive;
using archive_test::test_dir;
using archive_test::THIN;
using archive_test::write_file;

using Record = archive_member_record;

// Reads the member header at `pos` of a recognised archive.
Record header_at(veld *archive, veld_file_offset pos) {
  // _veld_generic_read_ar_hdr takes no position and reads from wherever the descriptor stands, so
  // the seek has to succeed first. The result is wrapped in a Record, which the tests compare
  // against null.
  EXPECT_EQ(veld_seek(archive, pos, SEEK_SET), 0);
  return Record(_veld_generic_read_ar_hdr(archive));
}

// Writes the bytes to a file in the test's directory and returns its path. test_dir empties that
// directory on every call, so a second call in the same test removes the first file. The
// thin-archive tests therefore call test_dir once and write their files directly.
std::string archive_file(const std::string &bytes, const char *name = "test.a") {
  const auto path = test_dir() / name;
  write_file(path, bytes);
  return path.string();
}

// ---- names --------------------------------------------------------------------

struct PlainNameCase {
  // Raw text placed in the 16-byte name field of the header under test.
  const char *field;
  // Name the reader is expected to report for that field.
  const char *name;
};

// Names the case in test listings (the default prints raw bytes,
// pointers included).
void PrintTo(const PlainNameCase &c, std::ostream *os) { *os << c.field; }

// Each case puts one raw name field into an archive that has no long-name table.
class PlainNames : public testing::TestWithParam<PlainNameCase> {};

TEST_P(PlainNames, ResolveWithoutLongNameTable) {
  // A first member that is neither a map nor a long-name table, then the
  // header under test.
  const std::string first = member("first.o/", "1234");
  OpenArchive archive(archive_file(ARCH + first + member(GetParam().field, "data")));
  ASSERT_TRUE(archive.recognise());
  // The first member is named "first.o/" and not "//", so no long-name table is set up and every
  // reference must resolve without one.
  ASSERT_EQ(archive.data()->long_names, nullptr);
  // The header under test follows the 8-byte magic and the first member. That member is 60 header
  // bytes plus 4 data bytes, an even total with no pad, so the header sits at 8 + 64 = 72.
  Record record = header_at(archive.get(), 8 + static_cast<veld_file_offset>(first.size()));
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, GetParam().name);
  EXPECT_EQ(record->data_size, 4u);
  // A plain name carries no inline BSD name, so nothing is taken out of the data size.
  EXPECT_EQ(record->name_extra, 0u);
}

// A trailing slash ends a name and is dropped, while a name without one is kept whole. Blanks
// inside a name survive and the padding blanks go. A full 16-byte field with no slash loses its
// last byte. "/", "//" and a "/17" reference, with no table to look in, all give an empty name
// rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Fields, PlainNames,
    testing::Values(PlainNameCase{"foo.o/", "foo.o"}, PlainNameCase{"foo.o", "foo.o"},
                    PlainNameCase{"my file.o/", "my file.o"},
                    PlainNameCase{"abcdefghijklmnop", "abcdefghijklmno"},
                    PlainNameCase{"/", ""}, PlainNameCase{"//", ""},
                    PlainNameCase{"/17", ""}));

// One long-name case: the bytes of the "//" table member, the reference written in the next
// header's name field, and the expected name.
struct LongNameCase {
  const char *table;
  const char *reference;
  const char *name;  // null: the reference is refused as a malformed archive
};

void PrintTo(const LongNameCase &c, std::ostream *os) { *os << c.reference; }

class LongNames : public testing::TestWithParam<LongNameCase> {};

TEST_P(LongNames, ResolveThroughTheTable) {
  const std::string table = member("//", GetParam().table);
  OpenArchive archive(archive_file(ARCH + table + member(GetParam().reference, "data")));
  ASSERT_TRUE(archive.recognise());
  // Recognition takes the "//" first member as the long-name table.
  ASSERT_NE(archive.data()->long_names, nullptr);
  // Clears the error code so the check below sees only what this header read sets.
  veld_set_error(veld_error_none);
  // first_member_pos already points past the table member, at the header holding the reference.
  Record record = header_at(archive.get(), archive.data()->first_member_pos);
  if (GetParam().name == nullptr) {
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(veld_get_error(), veld_error_malformed_archive);
  } else {
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, GetParam().name);
    EXPECT_EQ(record->data_size, 4u);
  }
}

// Offsets count bytes into the table. "alpha.o/\n" takes 9, so "/9" lands on beta.o. 17 is the
// table's whole size, one past its last byte, so "/17" is refused like the overlong and negative
// numbers. In the bare-newline table "alpha.o\n" takes 8, so "/8" reaches beta.o.
INSTANTIATE_TEST_SUITE_P(
    Tables, LongNames,
    testing::Values(
        // 17 bytes: each SVR4 entry ends in "/\n".
        LongNameCase{"alpha.o/\nbeta.o/\n", "/0", "alpha.o"},
        LongNameCase{"alpha.o/\nbeta.o/\n", "/9", "beta.o"},
        LongNameCase{"alpha.o/\nbeta.o/\n", "/17", nullptr},
        LongNameCase{"alpha.o/\nbeta.o/\n", "/99999999999", nullptr},
        LongNameCase{"alpha.o/\nbeta.o/\n", "/-1", nullptr},
        // A blank followed by an index refers to the table too.
        LongNameCase{"alpha.o/\nbeta.o/\n", " 9", "beta.o"},
        // Entries ending in a bare newline, and backslashes as separators.
        LongNameCase{"alpha.o\nbeta.o\n", "/8", "beta.o"},
        LongNameCase{"dir\\sub\\x.o/\n", "/0", "dir/sub/x.o"}));

// In "#1/12" the 12 name bytes lead the member's data. The size field says 19 (12 name + 7
// payload), so the record reports 7 as data_size and 12 as name_extra. Because 19 is odd, member
// appends a pad byte.
TEST(ArchiveNames, BsdInlineNameCountsInTheSize) {
  const std::string data = "twelve.bytes" "payload";
  OpenArchive archive(archive_file(ARCH + member("#1/12", data)));
  ASSERT_TRUE(archive.recognise());
  Record record = header_at(archive.get(), 8);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "twelve.bytes");
  EXPECT_EQ(record->data_size, 7u);
  EXPECT_EQ(record->name_extra, 12u);

  // The member's data starts after the name.
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  char bytes[8] = {};
  // Asked for 8 bytes, the read stops at the member's 7-byte end. The zeroed buffer keeps the
  // result a terminated string.
  EXPECT_EQ(veld_bread(bytes, 8, first), 7);
  EXPECT_STREQ(bytes, "payload");
}

// A malformed member placed straight after the magic, with a label for test listings and the error
// code expected.
struct BadHeaderCase {
  const char *what;
  std::string bytes;
  veld_error_type error;
};

void PrintTo(const BadHeaderCase &c, std::ostream *os) { *os << c.what; }

class BadHeaders : public testing::TestWithParam<BadHeaderCase> {};

TEST_P(BadHeaders, AreRefused) {
  OpenArchive archive(archive_file(ARCH + GetParam().bytes));
  // Recognition still succeeds here. The bad header shows only when the walk opens the first
  // member.
  ASSERT_TRUE(archive.recognise()) << GetParam().what;
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_openr_next_archived_file(archive.get(), nullptr), nullptr) << GetParam().what;
  EXPECT_EQ(veld_get_error(), GetParam().error) << GetParam().what;
}

// A wrong trailer, a blank size or a size that is not a number makes the header malformed, and so
// does a 30-byte BSD name inside a 4-byte member. A header one byte short of its 60, or a BSD name
// cut off by the end of the file, reads as the end of the archive instead.
INSTANTIATE_TEST_SUITE_P(
    Headers, BadHeaders,
    testing::Values(
        BadHeaderCase{"trailer", header("a.o/", "4", "XX") + "data", veld_error_malformed_archive},
        BadHeaderCase{"blank size", header("a.o/", "") + "data", veld_error_malformed_archive},
        BadHeaderCase{"size not a number", header("a.o/", "four") + "data",
                      veld_error_malformed_archive},
        BadHeaderCase{"header cut short", header("a.o/", "4").substr(0, 59),
                      veld_error_no_more_archived_files},
        BadHeaderCase{"BSD name cut short", header("#1/30", "40") + "short",
                      veld_error_no_more_archived_files},
        BadHeaderCase{"BSD name longer than the member", header("#1/30", "4") +
                      std::string(30, 'x'), veld_error_malformed_archive}));

// ---- positions --------------------------------------------------------------------

TEST(ArchiveWalk, OddMembersArePaddedAndTheWalkEndsCleanly) {
  // "abc" is 3 bytes, so member adds one pad byte and the second header starts at 8 + 60 + 4 = 72.
  OpenArchive archive(archive_file(ARCH + member("odd.txt/", "abc") + member("next.txt/", "xy")));
  ASSERT_TRUE(archive.recognise());
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->filename, "odd.txt");
  // origin is where the member's data begins, just past its header: 8 + 60 = 68.
  EXPECT_EQ(first->origin, 8 + 60);
  veld *second = veld_openr_next_archived_file(archive.get(), first);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->filename, "next.txt");
  // The second member's data lies 60 header bytes past 72, at 132.
  EXPECT_EQ(second->origin, 8 + 60 + 4 + 60);
  // Past the last member the walk returns null and leaves no_more_archived_files, not a
  // malformed-archive error.
  EXPECT_LEAVES_ERROR(
      veld_error_no_more_archived_files,
      EXPECT_EQ(veld_openr_next_archived_file(archive.get(), second), nullptr));
}

// The 7-byte table "odd.o/\n" is padded to 8, so the first member starts at 8 + 60 + 8 = 76.
// long_names_size keeps the unpadded 7.
TEST(ArchiveWalk, OddLongNameTableMovesTheFirstMemberToAnEvenPosition) {
  OpenArchive archive(archive_file(ARCH + member("//", "odd.o/\n") + member("/0", "data")));
  ASSERT_TRUE(archive.recognise());
  EXPECT_EQ(archive.data()->first_member_pos, 8 + 60 + 8);
  EXPECT_EQ(archive.data()->long_names_size, 7u);
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->filename, "odd.o");
}

// Either magic with no members is recognised as an archive with no map and no table. The very
// first walk step already reports the end.
TEST(ArchiveWalk, MagicAloneIsAnEmptyArchive) {
  for (const char *magic : {"!<arch>\n", "!<bout>\n"}) {
    OpenArchive archive(archive_file(magic));
    ASSERT_TRUE(archive.recognise()) << magic;
    EXPECT_FALSE(archive.get()->has_symbol_map);
    EXPECT_EQ(archive.data()->long_names, nullptr);
    EXPECT_LEAVES_ERROR(
        veld_error_no_more_archived_files,
        EXPECT_EQ(veld_openr_next_archived_file(archive.get(), nullptr), nullptr));
  }
}

// A recognised object, not an archive, refuses the member walk with invalid_operation. It is
// opened without OpenArchive, so it is closed by hand.
TEST(ArchiveWalk, NextMemberOfAnObjectIsAnInvalidOperation) {
  const std::string path = std::string(CHECK_FIXTURES) + "/plain_object.o";
  veld *object = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(veld_check_format(object, veld_object));
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_operation,
      EXPECT_EQ(veld_openr_next_archived_file(object, nullptr), nullptr));
  EXPECT_TRUE(veld_close(object));
}

// The header's fields fill the stat result: the fixed date and ids that header writes, the mode
// text "100644" read as octal 0100644, and the size 5 of "12345".
TEST(ArchiveWalk, MemberStatusComesFromItsHeader) {
  OpenArchive archive(archive_file(ARCH + member("a.o/", "12345")));
  ASSERT_TRUE(archive.recognise());
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  struct stat status {};
  ASSERT_EQ(veld_generic_stat_arch_elt(first, &status), 0);
  EXPECT_EQ(status.st_mtime, 1700000000);
  EXPECT_EQ(status.st_uid, 501u);
  EXPECT_EQ(status.st_gid, 20u);
  EXPECT_EQ(status.st_mode, 0100644u);
  EXPECT_EQ(status.st_size, 5);

  // The archive itself has no member header, so asking for its status fails with -1 and
  // invalid_operation.
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_operation,
      EXPECT_EQ(veld_generic_stat_arch_elt(archive.get(), &status), -1));
}

// ---- the member cache -------------------------------------------------------------

TEST(MemberCache, SamePositionGivesTheSameDescriptorUntilClosed) {
  // Two members, of 4 and 2 bytes; the first header sits at 8.
  OpenArchive archive(archive_file(ARCH + member("a.o/", "aaaa") + member("b.o/", "bb")));
  ASSERT_TRUE(archive.recognise());
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  // Asking again for the first member returns the cached descriptor rather than a new one. A
  // lookup by its header position 8 does the same.
  EXPECT_EQ(veld_openr_next_archived_file(archive.get(), nullptr), first);
  EXPECT_EQ(_veld_get_elt_at_filepos(archive.get(), 8), first);
  const uint32_t first_id = first->id;

  // Closing the member drops it from the cache. The next walk builds a fresh descriptor for the
  // same a.o, told apart by its new id.
  ASSERT_TRUE(veld_close(first));
  veld *again = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id, first_id);
  EXPECT_STREQ(again->filename, "a.o");
}

TEST(MemberCache, ClosingTheArchiveClosesMembersStillOpen) {
  // Sanitizer builds report any member left behind as a leak.
  OpenArchive archive(archive_file(ARCH + member("a.o/", "aaaa") + member("b.o/", "bb")));
  ASSERT_TRUE(archive.recognise());
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  // The second member stays open while the first is closed, so the archive's close is left with
  // one member to close.
  veld *second = veld_openr_next_archived_file(archive.get(), first);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(veld_close(first));
  EXPECT_TRUE(archive.close());
}

TEST(MemberCache, MembersOfAbandonedRecognitionAttemptsAreClosedWithTheArchive) {
  // The format search tries every ELF target on this archive of a
  // big-endian object; each attempt opens the first member.
  OpenArchive archive(std::string(CHECK_FIXTURES) + "/big_ppc.a");
  ASSERT_TRUE(archive.recognise());
  EXPECT_STREQ(archive.get()->target->name, "elf32-big");
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  // The member read after recognition carries the target the archive settled on.
  EXPECT_STREQ(first->target->name, "elf32-big");
  // Closing the archive must also close the members that the failed recognition attempts left
  // open.
  EXPECT_TRUE(archive.close());
}

TEST(MemberCache, FirstMemberCheckDecidesBetweenFullAndLesserMatch) {
  OpenArchive avr(std::string(CHECK_FIXTURES) + "/avr_gnu.a");
  // With no target named, the search picks elf32-avr for this fixture and loads its symbol map.
  ASSERT_TRUE(avr.recognise());
  EXPECT_STREQ(avr.get()->target->name, "elf32-avr");
  EXPECT_TRUE(avr.get()->has_symbol_map);

  // Named explicitly, a target takes the archive without the member check.
  OpenArchive named(std::string(CHECK_FIXTURES) + "/avr_gnu.a", "elf32-big");
  ASSERT_TRUE(named.recognise());
  EXPECT_STREQ(named.get()->target->name, "elf32-big");
}

// ---- thin archives -------------------------------------------------------------------

TEST(ThinArchive, MembersAreFilesBesideTheArchive) {
  // test_dir is called once and the files are written directly, because every test_dir call
  // empties the directory.
  const auto dir = test_dir();
  write_file(dir / "x.o", "outside member");
  const std::string table = member("//", "x.o/\n");
  // The table "x.o/\n" is 5 bytes, padded to 6. The member header "/0" claims 14 bytes, the length
  // of "outside member", yet no data follows it in the archive.
  write_file(dir / "lib.a", THIN + table + header("/0", "14"));
  OpenArchive archive((dir / "lib.a").string());
  ASSERT_TRUE(archive.recognise());
  EXPECT_TRUE(archive.get()->thin_archive);
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  // The member name is joined to the archive's own directory.
  EXPECT_EQ(std::string(first->filename), (dir / "x.o").string());
  char bytes[15] = {};
  // The 14 bytes are read from x.o itself.
  EXPECT_EQ(veld_bread(bytes, 14, first), 14);
  EXPECT_STREQ(bytes, "outside member");
  // The header is all the thin archive holds of the member.
  EXPECT_LEAVES_ERROR(
      veld_error_no_more_archived_files,
      EXPECT_EQ(veld_openr_next_archived_file(archive.get(), first), nullptr));
}

TEST(ThinArchive, AbsoluteNamesAreKeptAndMissingFilesAreMalformed) {
  const auto dir = test_dir();
  const std::string absolute = (dir / "abs.o").string();
  write_file(absolute, "abs");
  // Entry 0 is the absolute path followed by "/\n". Entry 1 names a file that is never written.
  const std::string table = member("//", absolute + "/\nmissing.o/\n");
  // missing.o's offset is the absolute path's length plus its two terminating bytes.
  const std::string second_ref = "/" + std::to_string(absolute.size() + 2);
  write_file(dir / "lib.a", THIN + table + header("/0", "3") + header(second_ref, "3"));
  OpenArchive archive((dir / "lib.a").string());
  ASSERT_TRUE(archive.recognise());
  veld *first = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first, nullptr);
  // An absolute name is used as it stands, not joined to the archive's directory.
  EXPECT_EQ(std::string(first->filename), absolute);
  // The missing file makes the second member malformed rather than ending the archive.
  EXPECT_LEAVES_ERROR(
      veld_error_malformed_archive,
      EXPECT_EQ(veld_openr_next_archived_file(archive.get(), first), nullptr));
}

TEST(ThinArchive, NestedArchiveMembersShareOneNestedDescriptor) {
  const auto dir = test_dir();
  // inner.a: two members at 8 and 8 + 60 + 4.
  write_file(dir / "inner.a", ARCH + member("one.o/", "1111") + member("two.o/", "22"));
  const std::string table = member("//", "inner.a/\n");  // 9 bytes, padded
  // Each reference names table entry 0, inner.a, and after the colon a member header position
  // inside it: 8 for one.o and 72 for two.o.
  const std::string refs = header("/0:8", "4") + header("/0:72", "2");
  write_file(dir / "thin.a", THIN + table + refs);
  OpenArchive archive((dir / "thin.a").string());
  ASSERT_TRUE(archive.recognise());

  veld *one = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->filename, "one.o");
  veld *two = veld_openr_next_archived_file(archive.get(), one);
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(two->filename, "two.o");
  // Both members come through one nested descriptor for inner.a, kept on the thin archive's
  // opened_archives with nothing linked after it. Each member names that descriptor as its parent.
  ASSERT_NE(archive.get()->opened_archives, nullptr);
  EXPECT_EQ(archive.get()->opened_archives->archive_link, nullptr);
  EXPECT_EQ(one->parent_archive, archive.get()->opened_archives);
  EXPECT_EQ(two->parent_archive, one->parent_archive);
  // The two headers are all that thin.a holds, so the walk ends after two.o.
  EXPECT_EQ(veld_openr_next_archived_file(archive.get(), two), nullptr);
}

TEST(ThinArchive, NestedReferenceToItselfIsMalformed) {
  const auto dir = test_dir();
  const std::string table = member("//", "self.a/\n");
  // "self.a/\n" is 8 bytes, so the reference header begins at 8 + 60 + 8 = 76. "/0:76" therefore
  // points into self.a at that very header.
  write_file(dir / "self.a", THIN + table + header("/0:76", "4"));
  OpenArchive archive((dir / "self.a").string());
  ASSERT_TRUE(archive.recognise());
  // The self-reference is refused as malformed.
  EXPECT_LEAVES_ERROR(
      veld_error_malformed_archive,
      EXPECT_EQ(veld_openr_next_archived_file(archive.get(), nullptr), nullptr));
}

}  // namespace
