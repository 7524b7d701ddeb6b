// Archive symbol maps: SVR4 and BSD layouts, the second SVR4 map, maps that
// do not fit their member, and names that would run outside the map.
#include <string>

#include "tests/veld/archive_test_support.h"
#include "veld/archive.h"
#include "veld/veld.h"

namespace {

using archive_test::ARCH;
using archive_test::be32;
using archive_test::header;
using archive_test::le32;
using archive_test::member;
using archive_test::OpenArchive;
using archive_test::test_dir;
using archive_test::write_file;

// Writes the archive as map.a in the test's directory, which test_dir empties first, and returns
// the path.
std::string archive_file(const std::string &bytes) {
  const auto path = test_dir() / "map.a";
  write_file(path, bytes);
  return path.string();
}

// Builds an SVR4 map member named "/": a big-endian count, one big-endian member position per
// entry, then each name ending in a NUL. Two entries "foo" and "bar" give 4 + 8 + 8 = 20 bytes.
std::string svr4_map(std::initializer_list<std::pair<uint32_t, std::string>> entries) {
  std::string body = be32(static_cast<uint32_t>(entries.size()));
  for (const auto &entry : entries) body += be32(entry.first);
  for (const auto &entry : entries) body += entry.second + '\0';
  return member("/", body);
}

// Reads the map of an archive whose recognition is done by hand, so that
// the reader's own result and error code can be seen.
class MapReader {
 public:
  // Gives the descriptor a zeroed archive_data by hand, with the first member at 8 and the file
  // positioned there. This is the state from which veld_slurp_armap reads the first header.
  explicit MapReader(const std::string &bytes) : archive_(archive_file(bytes)) {
    veld *abfd = archive_.get();
    abfd->format_data = veld_zalloc(abfd, sizeof(archive_data));
    veld_ardata(abfd)->first_member_pos = 8;
    veld_seek(abfd, 8, SEEK_SET);
  }
  // The destructor body runs before archive_ closes the descriptor, so the hand-made archive_data
  // is detached first.
  ~MapReader() { archive_.get()->format_data = nullptr; }

  // Returns veld_slurp_armap's own result; the caller reads the error code it leaves.
  bool read() { return veld_slurp_armap(archive_.get()); }
  veld *get() const { return archive_.get(); }
  archive_data *data() const { return archive_.data(); }

 private:
  OpenArchive archive_;
};

TEST(Svr4Map, EntriesHoldNamesAndMemberPositions) {
  // Positions 0x44 and 0xA0 come back as 68 and 160.
  const std::string map = svr4_map({{0x44, "foo"}, {0xA0, "bar"}});
  OpenArchive archive(archive_file(ARCH + map + member("a.o/", "data")));
  ASSERT_TRUE(archive.recognise());
  ASSERT_TRUE(archive.get()->has_symbol_map);
  ASSERT_EQ(archive.data()->map_symbol_count, 2u);
  EXPECT_STREQ(archive.data()->map_symbols[0].name, "foo");
  EXPECT_EQ(archive.data()->map_symbols[0].member_pos, 68);
  EXPECT_STREQ(archive.data()->map_symbols[1].name, "bar");
  EXPECT_EQ(archive.data()->map_symbols[1].member_pos, 160);
  // The map's data is 4 + 8 + 8 = 20 bytes.
  EXPECT_EQ(archive.data()->first_member_pos, 8 + 60 + 20);
}

TEST(Svr4Map, EmptyMapIsAccepted) {
  // An empty map is only its 4-byte zero count, so the first member follows at 8 + 60 + 4 = 72.
  OpenArchive archive(archive_file(ARCH + svr4_map({}) + member("a.o/", "data")));
  ASSERT_TRUE(archive.recognise());
  EXPECT_TRUE(archive.get()->has_symbol_map);
  EXPECT_EQ(archive.data()->map_symbol_count, 0u);
  EXPECT_EQ(archive.data()->first_member_pos, 8 + 60 + 4);
}

TEST(Svr4Map, SecondMapMemberIsSkipped) {
  const std::string first = svr4_map({{0x44, "foo"}});  // 4 + 4 + 4 bytes
  const std::string second = member("/", "other map");  // 9 bytes, padded
  OpenArchive archive(archive_file(ARCH + first + second + member("a.o/", "data")));
  ASSERT_TRUE(archive.recognise());
  // Both "/" members are passed over. The first is 60 + 12 = 72 bytes and the second is 60 + 9 + 1
  // pad = 70, so the first real member begins at 8 + 72 + 70 = 150.
  EXPECT_EQ(archive.data()->first_member_pos, 8 + 72 + 70);
  veld *first_member = veld_openr_next_archived_file(archive.get(), nullptr);
  ASSERT_NE(first_member, nullptr);
  EXPECT_STREQ(first_member->filename, "a.o");
}

TEST(Svr4Map, FewerNamesThanEntriesGiveEmptyNames) {
  // Three entries, all at position 8, but only one name in the string area. The last two names
  // come back empty rather than failing the read.
  const std::string body = be32(3) + be32(8) + be32(8) + be32(8) + std::string("only\0", 5);
  MapReader reader(ARCH + member("/", body));
  ASSERT_TRUE(reader.read());
  ASSERT_EQ(reader.data()->map_symbol_count, 3u);
  EXPECT_STREQ(reader.data()->map_symbols[0].name, "only");
  EXPECT_STREQ(reader.data()->map_symbols[1].name, "");
  EXPECT_STREQ(reader.data()->map_symbols[2].name, "");
}

// A map of several megabytes (more than is read in one piece) comes back
// whole, read straight from a file that holds it.
TEST(Svr4Map, MapsOfMegabytesReadWhole) {
  constexpr uint32_t count = 150000;
  std::string body = be32(count);
  std::string names;
  for (uint32_t i = 0; i < count; ++i) {
    // Positions run 0x1000 + 2i and names run symbol_0 upward, so any entry can be checked from
    // its index.
    body += be32(0x1000 + 2 * i);
    names += "symbol_" + std::to_string(i) + '\0';
  }
  MapReader reader(ARCH + member("/", body + names));
  ASSERT_TRUE(reader.read()) << veld_errmsg(veld_get_error());
  ASSERT_EQ(reader.data()->map_symbol_count, count);
  // Checks the first two entries, one in the middle and the last.
  for (uint32_t i : {0u, 1u, 77777u, count - 1}) {
    // Comparing a C string with a std::string compares contents.
    EXPECT_EQ(reader.data()->map_symbols[i].name, "symbol_" + std::to_string(i));
    EXPECT_EQ(reader.data()->map_symbols[i].member_pos, 0x1000 + 2 * i);
  }
}

// One refused map: a label, the whole archive's bytes, and the error code the reader leaves.
struct BadMapCase {
  const char *what;
  std::string archive;
  veld_error_type error;  // as left by the map reader
};

// Names the case in test listings (the default prints raw bytes,
// pointers included).
void PrintTo(const BadMapCase &c, std::ostream *os) { *os << c.what; }

class BadMaps : public testing::TestWithParam<BadMapCase> {};

// The reader has its own scope, so its descriptor is closed before archive_file empties the
// directory and rewrites map.a. Full recognition must then refuse the same bytes.
TEST_P(BadMaps, AreRefusedAndTheArchiveIsNotRecognised) {
  {
    MapReader reader(GetParam().archive);
    // Cleared first, so a reader that sets no code of its own leaves veld_error_none.
    veld_set_error(veld_error_none);
    EXPECT_FALSE(reader.read()) << GetParam().what;
    EXPECT_EQ(veld_get_error(), GetParam().error) << GetParam().what;
  }
  OpenArchive archive(archive_file(GetParam().archive));
  EXPECT_FALSE(archive.recognise()) << GetParam().what;
}

// Counts the reader judges impossible, whether more entries than the map holds or above its limit,
// fail with no code of their own. Sizes that run past the end of the file give malformed_archive.
// A 64-bit map, and BSD maps whose own lengths overrun the member, give wrong_format.
INSTANTIATE_TEST_SUITE_P(
    Maps, BadMaps,
    testing::Values(
        BadMapCase{"count beyond the map", ARCH + member("/", be32(1000) + be32(8)),
                   veld_error_none},
        BadMapCase{"count above the limit", ARCH + member("/", be32(0x10000000)),
                   veld_error_none},
        BadMapCase{"count cut short", ARCH + header("/", "4") + "ab",
                   veld_error_malformed_archive},
        BadMapCase{"positions cut short", ARCH + header("/", "12") + be32(2) + "ab",
                   veld_error_malformed_archive},
        // Megabytes of names claimed by a file of a few bytes.
        BadMapCase{"names claimed past the file",
                   ARCH + header("/", "3000000") + be32(1) + be32(8) + "x",
                   veld_error_malformed_archive},
        BadMapCase{"64-bit map", ARCH + member("/SYM64/", std::string(8, '\0')),
                   veld_error_wrong_format},
        // The short read itself leaves its own code; the map reader adds none.
        BadMapCase{"partial name field", ARCH + "__.SYM", veld_error_file_truncated},
        BadMapCase{"BSD entries beyond the map",
                   ARCH + member("__.SYMDEF", le32(64) + le32(0)), veld_error_wrong_format},
        BadMapCase{"BSD map shorter than its size word", ARCH + member("__.SYMDEF", "ab"),
                   veld_error_wrong_format},
        BadMapCase{"BSD map cut short", ARCH + header("__.SYMDEF", "100") + le32(8),
                   veld_error_malformed_archive}));

TEST(BsdMap, LittleEndianEntriesForTheAvrTarget) {
  // R = 16: two entries, then the string area's size and the strings.
  const std::string body = le32(16) + le32(0) + le32(0x44) + le32(4) + le32(0xA0) + le32(8) +
                           std::string("foo\0bar\0", 8);
  // Entries pair a name offset with a member position. Offsets 0 and 4 pick "foo" and "bar" out of
  // the 8-byte string area.
  OpenArchive archive(archive_file(ARCH + member("__.SYMDEF", body) + member("a.o/", "data")));
  ASSERT_TRUE(archive.recognise());
  ASSERT_TRUE(archive.get()->has_symbol_map);
  ASSERT_EQ(archive.data()->map_symbol_count, 2u);
  EXPECT_STREQ(archive.data()->map_symbols[0].name, "foo");
  EXPECT_EQ(archive.data()->map_symbols[0].member_pos, 0x44);
  EXPECT_STREQ(archive.data()->map_symbols[1].name, "bar");
  EXPECT_EQ(archive.data()->map_symbols[1].member_pos, 0xA0);
  // The map body is 6 words plus 8 string bytes, 32 in all, so the first member follows at 8 + 60
  // + 32 = 100.
  EXPECT_EQ(archive.data()->first_member_pos, 8 + 60 + static_cast<veld_file_offset>(body.size()));
}

TEST(BsdMap, LongNameFormAndNameOffsetsOutsideTheStrings) {
  const std::string name = std::string("__.SYMDEF SORTED") + std::string(4, '\0');
  const std::string body = le32(8) + le32(0x7FFFFFFF) + le32(0x44) + le32(4) + "abc";
  // The "#1/20" header holds the map's 20-byte name, "__.SYMDEF SORTED" padded with NULs, ahead of
  // the body. The size field counts both, and the trailing newline pads that odd total of 39.
  const std::string map = header("#1/20", std::to_string(20 + body.size())) + name + body + "\n";
  MapReader reader(ARCH + map);
  ASSERT_TRUE(reader.read());
  ASSERT_EQ(reader.data()->map_symbol_count, 1u);
  // The name offset 0x7FFFFFFF lies far past the strings, so the name comes back empty while
  // position 0x44 is kept.
  EXPECT_STREQ(reader.data()->map_symbols[0].name, "");
  EXPECT_EQ(reader.data()->map_symbols[0].member_pos, 0x44);
}

TEST(ArchiveMap, FirstMemberThatIsNoMapLeavesThePositionAlone) {
  OpenArchive archive(archive_file(ARCH + member("foo.o/", "data")));
  ASSERT_TRUE(archive.recognise());
  EXPECT_FALSE(archive.get()->has_symbol_map);
  // A first member named "foo.o/" is no map, so the archive has none and members start right after
  // the 8-byte magic.
  EXPECT_EQ(archive.data()->first_member_pos, 8);
}

TEST(ArchiveMap, SymbolIndexOpensTheDefiningMember) {
  OpenArchive archive(std::string(CHECK_FIXTURES) + "/avr_gnu.a");
  ASSERT_TRUE(archive.recognise());
  const archive_data *data = archive.data();
  ASSERT_GE(data->map_symbol_count, 3u);
  for (veld_size i = 0; i < data->map_symbol_count; ++i) {
    veld *member = _veld_generic_get_elt_at_index(archive.get(), i);
    ASSERT_NE(member, nullptr) << data->map_symbols[i].name;
    const std::string symbol = data->map_symbols[i].name;
    // Each map entry opens, by its index, the member that defines the symbol: greeting in greet.o,
    // every other symbol in count.o.
    EXPECT_STREQ(member->filename, symbol == "greeting" ? "greet.o" : "count.o");
  }
}

}  // namespace
