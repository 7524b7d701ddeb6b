// Archives searched through their symbol map or by their members' symbols,
// groups, libraries, devices and their memory regions, messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "tests/link/link_fixture.h"

namespace {

using namespace link_test;
using kind = veldlink::input::kind;

// An object defining `defines` in .text.DEFINES, calling `needs` there
// when given.
std::vector<uint8_t> member(const std::string &defines, const std::string &needs) {
  // With needs empty the member is a single return; otherwise it carries an undefined symbol for
  // needs and one call relocation.
  std::vector<symbol_spec> symbols = {global(defines, 1)};
  std::vector<rela_spec> relocs;
  if (!needs.empty()) {
    symbols.push_back(undefined(needs));
    // The relocation sits at offset 0, where call_insn begins.
    relocs.push_back({0, R_AVR_CALL, 2, 0});
  }
  return build_object({{".text." + defines, needs.empty() ? ret_insn : call_insn, relocs}},
                      symbols, avr5);
}

// m1 defines f1 and needs f3; m2 defines f2; m3 defines f3 and needs f2.
// A walk over the members takes m1, then m3 in the same pass, then m2 in
// the next.
std::vector<archive_member_spec> chained_members() {
  // m2 sits between m1 and m3, so when m3 adds the need for f2, the walk has already passed m2 and
  // only reaches it in the next pass.
  return {{"m1.o", member("f1", "f3")}, {"m2.o", member("f2", "")}, {"m3.o", member("f3", "f2")}};
}

std::vector<uint8_t> main_calling(const std::string &callee) {
  return build_object({{".text.main", call_insn, {{0, R_AVR_CALL, 2, 0}}}},
                      {global("main", 1), undefined(callee)}, avr5);
}

std::vector<std::string> member_order(const veldlink::link_result &result) {
  std::vector<std::string> order;
  for (const veldlink::placed_input &in : result.section(".text")->inputs)
    if (in.file.starts_with("lib.a(")) order.push_back(in.file);
  return order;
}

TEST(Archives, TheSymbolMapChoosesTheSameMembersInTheSameOrderAsAScan) {
  // Each map entry pairs a symbol with the index of the member that defines it.
  const std::vector<std::pair<std::string, size_t>> map = {{"f1", 0}, {"f2", 1}, {"f3", 2}};
  const std::vector<std::string> expected = {"lib.a(m1.o)", "lib.a(m3.o)", "lib.a(m2.o)"};
  // The same members are linked once with the map and once with an empty one; both must give m1,
  // m3, m2.
  for (const bool with_map : {true, false}) {
    test_link link;
    link.add("crt.o", start_object())
        .add("main.o", main_calling("f1"))
        .add("lib.a", build_archive(chained_members(), with_map ? map : decltype(map){}));
    const veldlink::link_result result = link.run();
    ASSERT_TRUE(result.ok) << all_text(result);
    EXPECT_EQ(member_order(result), expected) << (with_map ? "map" : "scan");
  }
}

TEST(Archives, WithAMapMembersNoNameLeadsToAreNeverRead) {
  // The first member is no object at all: a scan stops there, the map
  // never leads to it.
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'o', 'b', 'j'};
  // The map leads main to index 1, so the junk member at index 0 is never opened.
  std::vector<archive_member_spec> members = {{"junk.o", junk}, {"main.o", main_object()}};
  test_link mapped;
  mapped.add("crt.o", start_object()).add("lib.a", build_archive(members, {{"main", 1}}));
  veldlink::link_result result = mapped.run();
  EXPECT_TRUE(result.ok) << all_text(result);

  test_link scanned;
  scanned.add("crt.o", start_object()).add("lib.a", build_archive(members));
  result = scanned.run();
  // Without a map the scan reads junk.o and the link fails on it.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result), "lib.a(junk.o): not an AVR relocatable object\n");
}

TEST(Archives, AGroupIsSearchedUntilNothingMoreIsTaken) {
  // a.a's member needs b, b.a's member needs c, which a.a has.
  const std::vector<archive_member_spec> a = {{"a.o", member("a", "b")}, {"c.o", member("c", "")}};
  const std::vector<archive_member_spec> b = {{"b.o", member("b", "c")}};
  // The same archives are linked with and without group markers around them.
  for (const bool grouped : {false, true}) {
    test_link link;
    link.add("crt.o", start_object()).add("main.o", main_calling("a"));
    if (grouped) link.mark(kind::group_start);
    // a.a is searched through its map, b.a by a scan of its one member.
    link.add("a.a", build_archive(a, {{"a", 0}, {"c", 1}})).add("b.a", build_archive(b));
    if (grouped) link.mark(kind::group_end);
    const veldlink::link_result result = link.run();
    if (grouped) {
      EXPECT_TRUE(result.ok) << all_text(result);
      EXPECT_NE(find_input(result, ".text.c", "a.a(c.o)"), nullptr);
    } else {
      EXPECT_FALSE(result.ok);
      // Without the group each archive is searched once in turn, so c, needed only after b.a's
      // member is taken, is never looked for in a.a again.
      EXPECT_EQ(all_text(result), "b.a(b.o): .text.b+0x0: R_AVR_CALL against 'c': undefined symbol\n");
    }
  }
}

// A folder for one test's files, removed at the end.
class temp_folder {
 public:
  // The process id and the test's name go into the path, so separate test processes and separate
  // tests do not share a folder.
  temp_folder()
      : path_(std::filesystem::temp_directory_path() /
              ("link_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_);
  }
  ~temp_folder() {
    // The error_code overload reports failure through ec instead of throwing, so a cleanup failure
    // is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path &path() const { return path_; }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    const std::filesystem::path file = path_ / name;
    // Names may hold subfolders, as in first/libutil.a, so the parent folders are made first.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the path is returned.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

TEST(Libraries, MinusLSearchesThePathInOrder) {
  temp_folder folder;
  folder.write("first/libutil.a", build_archive({{"main.o", main_object()}}, {{"main", 0}}));
  folder.write("second/libutil.a", build_archive({{"junk.o", {1, 2, 3}}}));
  test_link link;
  link.add("crt.o", start_object());
  // A library input named util, searched for as libutil.a.
  link.options.inputs.push_back({kind::library, "util", {}});
  // The missing folder is skipped and first wins; second's copy holds junk that would fail the
  // link if it were read.
  link.options.library_paths = {(folder.path() / "missing").string(),
                                (folder.path() / "first").string(),
                                (folder.path() / "second").string()};
  veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_EQ(find_input(result, ".text.main")->file,
            (folder.path() / "first/libutil.a").string() + "(main.o)");

  // The same link again with a name that no folder on the path holds.
  link.options.inputs.back().name = "nothere";
  result = link.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result), "cannot find -lnothere: no libnothere.a in the library path\n");
}

// The device-information note of an avr-libc start-up object: flash
// 0/0x40000, RAM 0x200/0x2000, EEPROM 0/0x1000, then the offset table and
// the string table with the device's name.
std::vector<uint8_t> device_note(const std::string &name) {
  std::vector<uint8_t> out;
  // Appends v as four little-endian bytes.
  const auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
  };
  // The string table begins with a zero byte, so the device name starts at offset 1.
  std::vector<uint8_t> strings{0};
  strings.insert(strings.end(), name.begin(), name.end());
  strings.push_back(0);
  word(4);
  // The descriptor is the eight words of 32 bytes plus the string table: for atmega2560, 1 + 10 +
  // 1 = 12 string bytes, giving 44.
  word(static_cast<uint32_t>(32 + strings.size()));
  word(1);
  for (char ch : std::string("AVR\0", 4)) out.push_back(static_cast<uint8_t>(ch));
  for (uint32_t v : {0u, 0x40000u, 0x200u, 0x2000u, 0u, 0x1000u, 8u, 1u}) word(v);
  out.insert(out.end(), strings.begin(), strings.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

TEST(Device, TheNoteSetsTheDataStartAndTheRegions) {
  test_link link;
  link.add("crt.o", start_object({}, {{".note.gnu.avr.deviceinfo", device_note("atmega2560"), {}, 0,
                                       SHT_NOTE_TYPE, 0, 4}}))
      .add("main.o", build_object({{".text.main", ret_insn}, {".data", {1, 2}, {}, 0x3}},
                                  {global("main", 1)}, avr5));
  link.options.verbose = true;
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_EQ(result.device, "atmega2560");
  // The RAM start 0x200 from the note, placed in the data address space at 0x800000.
  EXPECT_EQ(result.section(".data")->address, 0x800200u);
  ASSERT_GE(result.regions.size(), 3u);
  EXPECT_EQ(result.regions[0].name, "FLASH");
  EXPECT_EQ(result.regions[0].size, 0x40000u);
  EXPECT_EQ(result.regions[0].used, 10u);  // .text and .data
  EXPECT_EQ(result.regions[1].size, 0x2000u);
  EXPECT_EQ(result.regions[2].size, 0x1000u);
  // Verbose output says nothing about missing device facts when the note supplies them.
  EXPECT_EQ(all_text(result).find("no device facts"), std::string::npos);
}

TEST(Device, WithoutFactsTheDefaultsHoldAndVerboseSaysSo) {
  test_link link;
  link.add("crt.o", start_object()).add("main.o", main_object());
  link.options.verbose = true;
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_NE(all_text(result).find("no device facts in the inputs: program memory is taken as"
                                  " 65536 bytes, the most an avr5 device has"),
            std::string::npos)
      << all_text(result);
  // Without facts the size of the second region, RAM, is left unknown.
  EXPECT_FALSE(result.regions[1].size.has_value());
}

// One overflow case: name becomes the test's suffix, regions are symbols put into the start-up
// object, sections follow .text.main, and message is the whole expected output.
struct overflow_case {
  const char *name;
  std::vector<symbol_spec> regions;
  std::vector<section_spec> sections;
  const char *message;
};

class RegionOverflow : public ::testing::TestWithParam<overflow_case> {};

TEST_P(RegionOverflow, FailsNamingTheRegionItsSizeAndTheOverflow) {
  const overflow_case &c = GetParam();
  std::vector<section_spec> sections = {{".text.main", ret_insn}};
  sections.insert(sections.end(), c.sections.begin(), c.sections.end());
  test_link link;
  link.add("crt.o", start_object(c.regions))
      .add("main.o", build_object(sections, {global("main", 1)}, avr5));
  const veldlink::link_result result = link.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result), c.message);
  // A link that overflows a region returns no sections at all.
  EXPECT_TRUE(result.sections.empty());
}

// Each message gives size, overflow and total: FLASH 8 with 11 used over by 3, RAM 4 with 2 + 3 +
// 1 = 6 over by 2, EEPROM 1 with 2 over by 1, FUSE 2 with 3 over by 1.
INSTANTIATE_TEST_SUITE_P(
    Regions, RegionOverflow,
    ::testing::Values(
        overflow_case{"flash",
                      {absolute("__TEXT_REGION_LENGTH__", 8)},
                      {{".data", {1, 2, 3}, {}, 0x3}},
                      "region FLASH of 8 bytes overflowed by 3 bytes: .text and .data take 11\n"},
        overflow_case{"ram",
                      {absolute("__DATA_REGION_LENGTH__", 4)},
                      {{".data", {1, 2}, {}, 0x3},
                       {".bss", std::vector<uint8_t>(3), {}, 0x3, SHT_NOBITS_TYPE},
                       {".noinit", std::vector<uint8_t>(1), {}, 0x3, SHT_NOBITS_TYPE}},
                      "region RAM of 4 bytes overflowed by 2 bytes: .data, .bss and .noinit"
                      " take 6\n"},
        overflow_case{"eeprom",
                      {absolute("__EEPROM_REGION_LENGTH__", 1)},
                      {{".eeprom", {1, 2}, {}, 0x3}},
                      "region EEPROM of 1 byte overflowed by 1 byte: .eeprom takes 2\n"},
        overflow_case{"fuse",
                      {absolute("__FUSE_REGION_LENGTH__", 2)},
                      {{".fuse", {1, 2, 3}, {}, 0x3}},
                      "region FUSE of 2 bytes overflowed by 1 byte: .fuse takes 3\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Device, DefsymOverridesARegionSymbol) {
  test_link link;
  link.add("crt.o", start_object({absolute("__TEXT_REGION_LENGTH__", 4)}))
      .add("main.o", main_object());
  // A FLASH region of 4 bytes is too small for the program.
  EXPECT_FALSE(link.run().ok);
  // The value given on the command line, as text 0x8000, replaces the start-up object's 4.
  link.options.defsyms = {{"__TEXT_REGION_LENGTH__", "0x8000"}};
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_EQ(result.regions[0].size, 0x8000u);
}

TEST(Device, MmcuPutsTheStartUpObjectFirstAndItsLibraryLast) {
  temp_folder folder;
  // The start-up object needs chip_init, which only the device library defines, so the link
  // succeeds only if that library is searched after it.
  folder.write("lib/avr5/crtmychip.o", start_object({undefined("chip_init")}));
  folder.write("lib/avr5/libmychip.a",
               build_archive({{"chip.o", build_object({{".init3", ret_insn}},
                                                      {global("chip_init", 1)}, avr5)}},
                             {{"chip_init", 0}}));
  test_link link;
  link.add("main.o", main_object());
  // The device name selects crtmychip.o and libmychip.a under the sysroot's lib/avr5 folder.
  link.options.device = "mychip";
  link.options.sysroot = folder.path().string();
  veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  const std::string crt = (folder.path() / "lib/avr5/crtmychip.o").string();
  EXPECT_EQ(find_input(result, ".vectors")->file, crt);
  // .vectors from the start-up object at address 0 shows that the object was placed first.
  EXPECT_EQ(find_input(result, ".vectors")->address, 0u);
  EXPECT_EQ(find_input(result, ".init3")->file,
            (folder.path() / "lib/avr5/libmychip.a").string() + "(chip.o)");

  // No crtotherchip.o exists, so the link fails naming the folder it searched.
  link.options.device = "otherchip";
  result = link.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result), "unknown device 'otherchip': no crtotherchip.o in " +
                                  (folder.path() / "lib").string() +
                                  " or its folders (see --sysroot)\n");
}

TEST(Messages, CxxNamesAreShownDemangledUnlessAskedNotTo) {
  test_link link;
  link.add("crt.o", start_object()).add("main.o", build_object(
      {{".text.main", call_insn, {{0, R_AVR_CALL, 2, 0}}}},
      {global("main", 1), undefined("_ZN3led6toggleEi")}, avr5));
  veldlink::link_result result = link.run();
  // The mangled name appears in the message as led::toggle(int).
  EXPECT_EQ(all_text(result),
            "main.o: .text.main+0x0: R_AVR_CALL against 'led::toggle(int)': undefined symbol\n");
  // With demangling off the same message shows the raw symbol name.
  link.options.demangle = false;
  result = link.run();
  EXPECT_EQ(all_text(result),
            "main.o: .text.main+0x0: R_AVR_CALL against '_ZN3led6toggleEi': undefined symbol\n");
}

TEST(Messages, ACallToAnOddAddressSaysSo) {
  test_link link;
  link.add("crt.o", start_object()).add("main.o", main_calling("odd"));
  // The defined address 0x101 is odd, and CALL addresses words, so no CALL can reach it.
  link.options.defsyms = {{"odd", "0x101"}};
  const veldlink::link_result result = link.run();
  EXPECT_EQ(all_text(result),
            "main.o: .text.main+0x0: R_AVR_CALL against 'odd': call to an odd address (0x101)\n");
}

TEST(Messages, ACallToAnOddLocalLabelSaysSo) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", {0x0E, 0x94, 0, 0, 0x08, 0x95, 0x08, 0x95},
                                    {{0, R_AVR_CALL, 1, 0}}}},
                                   {{"halfway", 1, 5}, global("main", 1)}, avr5));
  const veldlink::link_result result = link.run();
  EXPECT_EQ(all_text(result),
            "main.o: .text.main+0x0: R_AVR_CALL against 'halfway': call to an odd address"
            " (0xb)\n");
}

TEST(Relaxation, TheBytesSavedAreTheChangeInTextSize) {
  // Two calls in reach: each becomes an RCALL, two bytes shorter.
  const auto program = [] {
    // Two CALLs at offsets 0 and 4, then a return; both relocations target helper in its own
    // section.
    return build_object({{".text.main", {0x0E, 0x94, 0, 0, 0x0E, 0x94, 0, 0, 0x08, 0x95},
                          {{0, R_AVR_CALL, 2, 0}, {4, R_AVR_CALL, 2, 0}}},
                         {".text.helper", ret_insn}},
                        {global("main", 1), global("helper", 2)}, relaxable_avr5);
  };
  test_link link;
  link.add("crt.o", build_object({{".vectors", rjmp_insn},
                                  {".init9", call_insn, {{0, R_AVR_CALL, 1, 0}}}},
                                 {undefined("main")}, relaxable_avr5))
      .add("main.o", program());
  const veldlink::link_result plain = link.run();
  ASSERT_TRUE(plain.ok) << all_text(plain);
  link.options.relax = true;
  const veldlink::link_result relaxed = link.run();
  ASSERT_TRUE(relaxed.ok) << all_text(relaxed);
  EXPECT_GT(relaxed.relax_saved, 0);
  // The bytes reported as saved must equal how much .text shrank between the plain and the relaxed
  // link.
  EXPECT_EQ(relaxed.relax_saved,
            int64_t{plain.section(".text")->size} - int64_t{relaxed.section(".text")->size});
  EXPECT_EQ(relaxed.elf_flags, 0x85u);
  EXPECT_EQ(plain.elf_flags, 5u);
}

TEST(Relaxation, ACallRelocationOnAnotherInstructionIsRefused) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", {0, 0, 0, 0, 0x08, 0x95},
                                    {{0, R_AVR_CALL, 1, 0}}}},
                                   {global("main", 1)}, relaxable_avr5));
  link.options.relax = true;
  const veldlink::link_result result = link.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result),
            "main.o: .text.main+0x0: R_AVR_CALL on a word that is neither CALL nor JMP; the"
            " object cannot be relaxed\n");
}

// Reads a little-endian 32-bit word at byte offset at.
uint32_t word_at(const std::vector<uint8_t> &elf, size_t at) {
  return uint32_t{elf[at]} | uint32_t{elf[at + 1]} << 8 | uint32_t{elf[at + 2]} << 16 |
         uint32_t{elf[at + 3]} << 24;
}

void put_word(std::vector<uint8_t> &elf, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) elf[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Index of the first section of type `type` (and size `size` when given),
// or 0 when there is none.
uint32_t section_index(const std::vector<uint8_t> &elf, uint32_t type,
                       std::optional<uint32_t> size = {}) {
  // In an ELF32 header, the section count is the 16-bit field at 0x30 and the header table offset
  // the word at 0x20; each section header takes 40 bytes, and index 0, the null section, is
  // skipped.
  const uint32_t count = uint32_t{elf[0x30]} | uint32_t{elf[0x31]} << 8;
  for (uint32_t i = 1; i < count; ++i) {
    const size_t header = word_at(elf, 0x20) + size_t{i} * 40;
    // sh_type is at offset 4 of a header and sh_size at offset 20.
    if (word_at(elf, header + 4) == type && (!size || word_at(elf, header + 20) == *size))
      return i;
  }
  return 0;
}

// Sets field `field` (a byte offset) of section header `index`.
void set_header_field(std::vector<uint8_t> &elf, uint32_t index, size_t field, uint32_t value) {
  put_word(elf, word_at(elf, 0x20) + size_t{index} * 40 + field, value);
}

constexpr size_t sh_link_field = 24, sh_size_field = 20;
constexpr uint32_t sht_progbits = 1, sht_symtab = 2;

TEST(DamagedInputs, ContentsPastTheEndOfTheFileAreRefusedBeforeAnythingIsRead) {
  // Claims of nearly 4 GiB must fail the link with a message, not make
  // the linker ask for that much memory.
  for (const uint32_t claimed : {0xEE000000u, 0x1000u}) {
    std::vector<uint8_t> main_bytes = main_object();
    // The first PROGBITS section of 2 bytes, the size of a return instruction.
    const uint32_t text = section_index(main_bytes, sht_progbits, 2);
    ASSERT_NE(text, 0u);
    set_header_field(main_bytes, text, sh_size_field, claimed);
    test_link link;
    link.add("crt.o", start_object()).add("main.o", std::move(main_bytes));
    const veldlink::link_result result = link.run();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(all_text(result).find("main.o: section `.text.main' extends past the end of the file"),
              std::string::npos)
        << all_text(result);
  }
}

TEST(DamagedInputs, ASymbolTableThatIsItsOwnStringTableKeepsItsCachesApart) {
  // Names read from the symbol table cache its bytes in its header; the
  // local symbols the link keeps must not be taken from, or freed as,
  // that cache.
  std::vector<uint8_t> main_bytes = main_object();
  const uint32_t symtab = section_index(main_bytes, sht_symtab);
  ASSERT_NE(symtab, 0u);
  // Pointing sh_link at the symbol table itself makes it its own string table.
  set_header_field(main_bytes, symtab, sh_link_field, symtab);
  test_link link;
  link.add("crt.o", start_object()).add("main.o", main_bytes);
  const veldlink::link_result result = link.run();
  EXPECT_FALSE(result.ok);
  // The name lookup fails for global symbol 1, and the link stops with that one message.
  EXPECT_EQ(all_text(result), "main.o: global symbol 1 has no name\n");
}

}  // namespace
