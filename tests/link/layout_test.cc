// The memory map: groups at even addresses, constructor tables, COMDAT
// groups, EEMEM and fuse sections, sections the map does not place, and
// garbage collection.
#include <gtest/gtest.h>

#include "tests/link/link_fixture.h"

namespace {

using namespace link_test;

TEST(Layout, EveryProgramMemoryGroupStartsEvenAfterOddData) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".progmem.data", {1, 2, 3}, {}, 0x2},
                                   {".text.main", ret_insn}},
                                  {global("main", 2)}, avr5));
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  // Flash holds .vectors at 0..1 and the 3 bytes of .progmem.data at 2..4, so .init9 would begin
  // at the odd address 5; the layout instead starts each group on an even address, because AVR
  // program memory is addressed by 16-bit words.
  EXPECT_EQ(find_input(result, ".progmem.data")->address, 2u);
  EXPECT_EQ(find_input(result, ".init9")->address, 6u);  // 5 made even
  EXPECT_EQ(find_input(result, ".text.main")->address, 10u);
  // The call in .init9 reaches main's even word address (10 / 2).
  const veldlink::output_section *text = result.section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->bytes[5], 0);  // the pad byte
  // Bytes 6 and 7 hold the CALL opcode, and bytes 8 and 9 hold its target field, so byte 8 is the
  // low byte of the word address.
  EXPECT_EQ(text->bytes[8], 5);
  // With .text.main's 2 bytes, the section ends at 12.
  EXPECT_EQ(text->size % 2, 0u);
}

// crt.o asks for the four bound symbols as undefined ones, so the link must define them from where
// it places .ctors and .dtors.
TEST(Layout, ConstructorTablesComeBeforeInitWithTheirBounds) {
  const std::vector<symbol_spec> bounds = {undefined("__ctors_start"), undefined("__ctors_end"),
                                           undefined("__dtors_start"), undefined("__dtors_end")};
  test_link link;
  link.add("crt.o", start_object(bounds))
      .add("a.o", build_object({{".ctors", {0xA1, 0xA2}, {}, 0x3}, {".text.main", ret_insn}},
                               {global("main", 2)}, avr5))
      .add("b.o", build_object({{".ctors", {0xB1, 0xB2}, {}, 0x3},
                                {".dtors", {0xD1, 0xD2}, {}, 0x3}},
                               {}, avr5));
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  // The .ctors inputs stay in command-line order inside .text, a.o before b.o.
  EXPECT_EQ(files_of(result, ".text", ".ctors"), (std::vector<std::string>{"a.o", "b.o"}));
  // After the 2-byte .vectors come a.o's .ctors at 2 and b.o's at 4, then .dtors at 6, and .init9
  // only after both tables, at 8.
  EXPECT_EQ(find_input(result, ".ctors", "a.o")->address, 2u);
  EXPECT_EQ(find_input(result, ".ctors", "b.o")->address, 4u);
  EXPECT_EQ(find_input(result, ".dtors")->address, 6u);
  EXPECT_EQ(find_input(result, ".init9")->address, 8u);
  // Each start bound is a table's first address and each end bound is the address just past it, so
  // __ctors_end and __dtors_start are both 6.
  EXPECT_EQ(find_symbol(result, "__ctors_start")->value, 2u);
  EXPECT_EQ(find_symbol(result, "__ctors_end")->value, 6u);
  EXPECT_EQ(find_symbol(result, "__dtors_start")->value, 6u);
  EXPECT_EQ(find_symbol(result, "__dtors_end")->value, 8u);
}

// Two objects with the same inline function in a COMDAT group, as a C++
// compiler makes them.
std::vector<uint8_t> comdat_object(uint8_t marker) {
  // The .group section lists section 2, .text._Z6inlinev, whose flags carry SHF_GROUP_MEMBER.
  // .text.user calls symbol 1, _Z6inlinev, through R_AVR_CALL. The marker is the function's first
  // byte, so the two copies differ.
  return build_object({{".group", comdat_members({2}), {}, 0, SHT_GROUP_TYPE, 1},
                       {".text._Z6inlinev", {marker, 0x95}, {}, 0x6 | SHF_GROUP_MEMBER},
                       {".text.user", call_insn, {{0, R_AVR_CALL, 1, 0}}}},
                      {global("_Z6inlinev", 2)}, avr5);
}

TEST(Layout, ComdatGroupIsKeptFromTheFirstInputOnly) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", main_object())
      .add("one.o", comdat_object(0x08))
      .add("two.o", comdat_object(0x18));
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  // Only one.o's group copy survives because one.o comes first, while the .text.user sections,
  // which are in no group, are kept from both files.
  EXPECT_EQ(files_of(result, ".text", ".text._Z6inlinev"), (std::vector<std::string>{"one.o"}));
  EXPECT_EQ(files_of(result, ".text", ".text.user"),
            (std::vector<std::string>{"one.o", "two.o"}));
  const veldlink::placed_input *kept = find_input(result, ".text._Z6inlinev");
  // The symbol resolves to the surviving copy, not to two.o's discarded one.
  EXPECT_EQ(find_symbol(result, "_Z6inlinev")->value, kept->address);
  // Both users call the one copy.
  const veldlink::output_section *text = result.section(".text");
  for (const std::string file : {"one.o", "two.o"}) {
    const veldlink::placed_input *user = find_input(result, ".text.user", file);
    // Byte 2 of each 4-byte call is the low byte of the target word address, so both users must
    // hold the kept copy's address halved.
    EXPECT_EQ(text->bytes[user->address + 2], kept->address / 2) << file;
  }
}

// Each of these sections sits in its own space above flash: .eeprom at 0x810000, then fuse, lock
// and signature, each 0x10000 after the one before.
TEST(Layout, EepromAndFuseSectionsGetTheirOwnAddressSpaces) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", ret_insn},
                                   {".eeprom", {0x11, 0x22}, {}, 0x3},
                                   {".fuse", {0xFF, 0xD9, 0xFD}, {}, 0x3},
                                   {".lock", {0xFC}, {}, 0x3},
                                   {".signature", {0x0F, 0x95, 0x1E}, {}, 0x3}},
                                  {global("main", 1), global("calibration", 2, 1)}, avr5));
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  const struct {
    const char *name;
    veld_vma address;
    std::vector<uint8_t> bytes;
  } expected[] = {{".eeprom", 0x810000, {0x11, 0x22}},
                  {".fuse", 0x820000, {0xFF, 0xD9, 0xFD}},
                  {".lock", 0x830000, {0xFC}},
                  {".signature", 0x840000, {0x0F, 0x95, 0x1E}}};
  for (const auto &want : expected) {
    const veldlink::output_section *s = result.section(want.name);
    ASSERT_NE(s, nullptr) << want.name;
    EXPECT_EQ(s->address, want.address) << want.name;
    EXPECT_EQ(s->bytes, want.bytes) << want.name;
  }
  // calibration is defined at offset 1 in section 2, .eeprom, so its value is 0x810000 + 1.
  EXPECT_EQ(find_symbol(result, "calibration")->value, 0x810001u);
  // The flash image holds none of them.
  EXPECT_EQ(result.section(".data"), nullptr);
  // The 8 bytes are .vectors 2 + .init9 4 + .text.main 2.
  EXPECT_EQ(result.section(".text")->size, 8u);
}

// A NOBITS .eeprom of 0x10001 bytes is one more than the 0x10000 bytes between 0x810000 and
// 0x820000, so the link fails even though the section has no file contents.
TEST(Layout, EepromBeyondItsAddressSpaceFails) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", ret_insn},
                                   {".eeprom", std::vector<uint8_t>(0x10001), {}, 0x3,
                                    SHT_NOBITS_TYPE}},
                                  {global("main", 1)}, avr5));
  const veldlink::link_result result = link.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result),
            "address space overflow: .eeprom is 65537 bytes, more than the 65536 bytes of its"
            " address space\n");
}

// .init_array is allocated (flags 0x3), but the memory map has no place for it, so the first run
// fails and the message hints at --discard.
TEST(Layout, AnAllocatedSectionTheMapDoesNotPlaceFailsUnlessDiscarded) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", ret_insn}, {".init_array", {1, 0}, {}, 0x3}},
                                  {global("main", 1)}, avr5));
  veldlink::link_result result = link.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(all_text(result),
            "main.o: section .init_array is not placed by the memory map"
            " (--discard=PATTERN drops it)\n");

  // The same test_link runs again with changed options; run() is const and the images stay in the
  // fixture, so the second link sees the same inputs.
  link.options.discard_patterns = {".init_*"};
  result = link.run();
  EXPECT_TRUE(result.ok) << all_text(result);
  EXPECT_EQ(find_input(result, ".init_array"), nullptr);
}

// .comment has flags 0, so it is not allocated: it is dropped without failing the link, and
// verbose output names it.
TEST(Layout, SectionsNotAllocatedAreDroppedAndListedWhenVerbose) {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", ret_insn}, {".comment", {'x', 0}, {}, 0}},
                                  {global("main", 1)}, avr5));
  link.options.verbose = true;
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_NE(all_text(result).find("discarding main.o(.comment): not allocated"),
            std::string::npos)
      << all_text(result);
}

// main calls used(); unused() (which loads the address of table) and
// unused_too() are referenced by nothing.
std::vector<uint8_t> gc_object() {
  // Symbol indices count from 1 in list order. main's R_AVR_CALL targets symbol 2, used, and
  // unused's R_AVR_LO8_LDI targets symbol 5, table in .data.unused, so keeping .text.unused also
  // keeps that data section.
  return build_object({{".text.main", call_insn, {{0, R_AVR_CALL, 2, 0}}},
                       {".text.used", ret_insn},
                       {".text.unused", {0xE0, 0xE0, 0x08, 0x95}, {{0, R_AVR_LO8_LDI, 5, 0}}},
                       {".data.unused", {1, 2}, {}, 0x3},
                       {".text.unused_too", ret_insn}},
                      {global("main", 1), global("used", 2), global("unused", 3),
                       global("unused_too", 5), global("table", 4)},
                      avr5);
}

TEST(GcSections, KeepsWhatTheRootsReachAndRemovesTheRest) {
  test_link link;
  link.add("crt.o", start_object()).add("main.o", gc_object());
  link.options.gc_sections = true;
  veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  // The start-up sections stay although nothing refers to them, and they reach main through
  // .init9's call.
  EXPECT_NE(find_input(result, ".vectors"), nullptr);
  EXPECT_NE(find_input(result, ".init9"), nullptr);
  EXPECT_NE(find_input(result, ".text.main"), nullptr);
  EXPECT_NE(find_input(result, ".text.used"), nullptr);
  std::vector<std::string> removed;
  for (const veldlink::placed_input &r : result.removed) removed.push_back(r.section);
  // The expected order puts both .text inputs ahead of .data.unused, although .data.unused comes
  // before .text.unused_too in main.o.
  EXPECT_EQ(removed, (std::vector<std::string>{".text.unused", ".text.unused_too",
                                               ".data.unused"}));
  // A symbol whose section was removed is left out of the output symbols.
  EXPECT_EQ(find_symbol(result, "unused"), nullptr);

  // -u makes a root, and what it refers to stays too.
  link.options.undefined_symbols = {"unused"};
  result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_NE(find_input(result, ".text.unused"), nullptr);
  EXPECT_NE(find_input(result, ".data.unused"), nullptr);
  // unused_too is still unreached, since the -u root leads only to .text.unused and, through its
  // relocation, to .data.unused.
  EXPECT_EQ(find_input(result, ".text.unused_too"), nullptr);

  // So does the entry symbol.
  link.options.undefined_symbols.clear();
  // undefined_symbols is cleared first, so only the entry makes the new root.
  link.options.entry = "unused_too";
  result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_NE(find_input(result, ".text.unused_too"), nullptr);
  // result.entry is the entry symbol's address, the start of .text.unused_too.
  EXPECT_EQ(result.entry, find_input(result, ".text.unused_too")->address);
}

// The same object without gc_sections keeps all five sections and removes nothing.
TEST(GcSections, WithoutTheOptionNothingIsRemoved) {
  test_link link;
  link.add("crt.o", start_object()).add("main.o", gc_object());
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_TRUE(result.removed.empty());
  EXPECT_NE(find_input(result, ".text.unused_too"), nullptr);
}

}  // namespace
