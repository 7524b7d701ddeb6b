// Relaxing AVR code: calls and jumps made short, call-and-return pairs
// made jumps, unreachable returns deleted, and everything after a deletion
// moved down.
#include <gtest/gtest.h>

#include "tests/veld/link_test_support.h"

namespace {

using link_test::LinkedObject;
using link_test::reports;
using link_test::section_spec;
using link_test::symbol_spec;
using link_test::words;

// Tests of AVR relaxation on objects built by LinkedObject. Each test writes section bytes as
// instruction words with their relocations and places the section, usually at a chosen address. It
// then runs one relax pass through relax() and checks the resulting bytes, section size,
// relocation types, offsets and addends, and symbol values. Two parameter tables cover how far a
// short form reaches and when a RET may be deleted. Tests that look at local labels call
// cache_local_symbols() before relaxing, because the relaxer sees labels only through that cache.
// Each constant here is the encoding with its operand fields zero.
constexpr uint16_t CALL = 0x940E, JMP = 0x940C, RCALL = 0xD000, RJMP = 0xC000, RET = 0x9508,
                   NOP = 0x0000;

// Runs one pass and returns the pass's "again" flag, which the tests take to mean bytes were
// deleted. The pass's own return value is only checked through EXPECT_TRUE, so a failing pass is
// recorded and the flag is still returned.
bool relax(LinkedObject &object, const char *section) {
  bool again = false;
  EXPECT_TRUE(elf32_avr_relax_section(object.abfd(), object.section(section), &object.info(),
                                      &again));
  return again;
}

// Reads the relocations again after relaxing, so the result shows any type the pass rewrote, for
// example 18 turned into 3 when a CALL became an RCALL.
uint32_t reloc_type(LinkedObject &object, const char *section, unsigned index) {
  return elf32_r_type(object.relocs(section)[index].r_info);
}

// CALL at 0x100 to f at 0x100+4000. Shortening drops the operand word, so the section goes from 6
// bytes to 4 and the relocation type goes from 18 to 3. The word offset is (4000-2)/2 = 1999 =
// 0x7CF, and 0xD000|0x7CF gives 0xD7CF.
TEST(AvrRelax, NearCallBecomesRcallAndTheSectionShrinks) {
  LinkedObject object({{".text", words({CALL, 0, NOP}), {{0, 18, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 0x100 + 4000, true}});
  ASSERT_TRUE(object.ok());
  object.place(".text", 0x100);
  EXPECT_TRUE(relax(object, ".text"));
  EXPECT_EQ(object.bytes(".text"), words({RCALL, NOP}));
  EXPECT_EQ(object.section(".text")->size, 4u);
  EXPECT_EQ(reloc_type(object, ".text", 0), 3u);
  // Applied, the RCALL reaches 3998 bytes ahead of the next word.
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  EXPECT_EQ(after, words({0xD7CF, NOP}));
}

// In these two sections the short form is padded with a NOP where the operand word was, so the
// size stays 4. Nothing is deleted, so the pass reports no further work.
TEST(AvrRelax, NearCallInTheVectorsGetsANop) {
  for (const char *name : {".vectors", ".jumptables"}) {
    LinkedObject object({{name, words({CALL, 0x1234}), {{0, 18, 1, 0}}}},
                        {{"f", link_test::SHN_ABS, 4000, true}});
    ASSERT_TRUE(object.ok());
    EXPECT_FALSE(relax(object, name)) << name;
    EXPECT_EQ(object.bytes(name), words({RCALL, NOP})) << name;
    EXPECT_EQ(object.section(name)->size, 4u) << name;
    EXPECT_EQ(reloc_type(object, name, 0), 3u) << name;
  }
}

// One reach case: a long instruction at a fixed address, its target at address plus gap, and
// whether it should become the short form.
struct gap_case {
  const char *section;
  uint16_t insn;
  veld_vma gap;  // target minus the address of the instruction
  bool shortened;
};

// Rows come in pairs on each side of a limit. In .text, 4097 is shortened and 4098 is not;
// backwards, -4094 is shortened and -4095 is not. In .vectors the limits are 4095/4097 ahead and
// -4096/-4097 behind. The JMP rows check distances that wrap around 0x10000000.
const gap_case gap_cases[] = {
    {".text", CALL, 4097, true},
    {".vectors", CALL, 4097, false},
    {".vectors", CALL, 4095, true},
    {".text", CALL, 4098, false},
    {".text", CALL, static_cast<veld_vma>(-4094), true},
    {".text", CALL, static_cast<veld_vma>(-4095), false},
    {".vectors", CALL, static_cast<veld_vma>(-4095), true},
    {".vectors", CALL, static_cast<veld_vma>(-4096), true},
    {".vectors", CALL, static_cast<veld_vma>(-4097), false},
    {".text", JMP, 0x0FFFF000, false},               // wrapped distance -4096
    {".text", JMP, 0x10000000 - 2000, true},         // wrapped distance -2000
    {".text", JMP, 0x10000000 - 2292, true},         // the wrapped limits
    {".text", JMP, 0x10000000 - 2294, false},
    {".text", JMP, static_cast<veld_vma>(-0x10000000 + 2294), true},
    {".text", JMP, static_cast<veld_vma>(-0x10000000 + 2296), false},
};

class GapCase : public ::testing::TestWithParam<gap_case> {};

TEST_P(GapCase, ShortensOnlyWithinReach) {
  const gap_case &c = GetParam();
  // The instruction sits at 0x20000, so both forward and backward gaps stay inside the address
  // space.
  constexpr veld_vma dot = 0x20000;
  LinkedObject object({{c.section, words({c.insn, 0, NOP}), {{0, 18, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, dot + c.gap, true}});
  ASSERT_TRUE(object.ok());
  object.place(c.section, dot);
  relax(object, c.section);
  const uint16_t short_form = c.insn == CALL ? RCALL : RJMP;
  const std::vector<uint8_t> bytes = object.bytes(c.section);
  const std::vector<uint8_t> first_word(bytes.begin(), bytes.begin() + 2);
  // Only the first word is compared, because a shortened .text section is two bytes smaller than
  // one left long.
  EXPECT_EQ(first_word, words({c.shortened ? short_form : c.insn}));
  EXPECT_EQ(reloc_type(object, c.section, 0), c.shortened ? 3u : 18u);
}

INSTANTIATE_TEST_SUITE_P(Reach, GapCase, ::testing::ValuesIn(gap_cases));

// f at 0x100000 is out of short reach, so the CALL is not shortened, only turned into a JMP.
TEST(AvrRelax, CallFollowedByReturnBecomesAJump) {
  // A far CALL stays long but becomes a JMP; an RCALL becomes an RJMP.
  LinkedObject object({{".text", words({CALL, 0, RET, RCALL, RET, NOP}),
                        {{0, 18, 1, 0}, {6, 3, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 0x100000, true}});
  ASSERT_TRUE(object.ok());
  EXPECT_TRUE(relax(object, ".text"));
  EXPECT_EQ(object.bytes(".text"), words({JMP, 0, RET, RJMP, RET, NOP}));
  // Turning a call into a jump changes no sizes, yet the pass still reports true: 6 words stay 12
  // bytes.
  EXPECT_EQ(object.section(".text")->size, 12u);
}

// The CALL is the last instruction and has no following word to test for a RET, so the pass leaves
// it and reports false.
TEST(AvrRelax, CallAtTheEndIsLeftAlone) {
  LinkedObject object({{".text", words({NOP, CALL, 0}), {{2, 18, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 0x100000, true}});
  ASSERT_TRUE(object.ok());
  EXPECT_FALSE(relax(object, ".text"));
  EXPECT_EQ(object.bytes(".text"), words({NOP, CALL, 0}));
}

// One RET-deletion case, with the relocation type of the jump and whether two bytes should go.
struct ret_case {
  const char *name;
  std::vector<uint16_t> code;  // the jump to `f` is at `jump`, a RET after it
  uint32_t jump;
  uint32_t type;
  bool deleted;
};

// A RET right after an unconditional jump is dropped unless the word before the jump is a skip
// instruction, which could skip the jump and reach the RET. 0xFC08 differs from SBRC only in bit 3
// and is not treated as a skip. A jump with nothing before it, or no RET right after it, leaves
// the code unchanged.
const ret_case ret_cases[] = {
    {"RET after RJMP", {NOP, RJMP, RET, NOP}, 2, 3, true},
    {"RET after far JMP", {NOP, JMP, 0, RET, NOP}, 2, 18, true},
    {"RET as the last word", {NOP, RJMP, RET}, 2, 3, true},
    {"after SBIS", {0x9B00, RJMP, RET, NOP}, 2, 3, false},
    {"after SBIC", {0x9900, RJMP, RET, NOP}, 2, 3, false},
    {"after CPSE", {0x1000, RJMP, RET, NOP}, 2, 3, false},
    {"after SBRC", {0xFC00, RJMP, RET, NOP}, 2, 3, false},
    {"after SBRS", {0xFE07, RJMP, RET, NOP}, 2, 3, false},
    {"SBRC look-alike with bit 3 set", {0xFC08, RJMP, RET, NOP}, 2, 3, true},
    {"jump as the first word", {RJMP, RET, NOP}, 0, 3, false},
    {"no RET after the jump", {NOP, RJMP, NOP, RET}, 2, 3, false},
};

class RetCase : public ::testing::TestWithParam<ret_case> {};

TEST_P(RetCase, DeletesOnlyAnUnreachableReturn) {
  const ret_case &c = GetParam();
  const std::vector<uint8_t> code = words(c.code);
  LinkedObject linked({{".text", code, {{c.jump, c.type, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 0x100000, true}});
  ASSERT_TRUE(linked.ok());
  relax(linked, ".text");
  EXPECT_EQ(linked.section(".text")->size, code.size() - (c.deleted ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(Returns, RetCase, ::testing::ValuesIn(ret_cases),
                         link_test::case_name());

// The RET at offset 4 is reached in three ways: the local label "here" at 4, the global g at 4,
// and a .data relocation through the .text section symbol with addend 4. In each case the section
// keeps all 8 bytes.
TEST(AvrRelax, ReturnWithALabelOrAReferenceStays) {
  const std::vector<uint8_t> code = words({NOP, RJMP, RET, NOP});
  // A local label, a global label, a relocation through a local symbol.
  LinkedObject local_label({{".text", code, {{2, 3, 2, 0}}}},
                           {{"here", 1, 4}, {"f", link_test::SHN_ABS, 0x100000, true}});
  LinkedObject global_label({{".text", code, {{2, 3, 1, 0}}}},
                            {{"f", link_test::SHN_ABS, 0x100000, true}, {"g", 1, 4, true}});
  LinkedObject referenced({{".text", code, {{2, 3, 2, 0}}},
                           {".data", words({0}), {{0, 5, 1, 4}}, link_test::SHF_ALLOC_WRITE}},
                          {{"", 1, 0, false, 3}, {"f", link_test::SHN_ABS, 0x100000, true}});
  for (LinkedObject *object : {&local_label, &global_label, &referenced}) {
    ASSERT_TRUE(object->ok());
    if (object == &local_label) {
      // The local symbols must be cached for the label to be seen.
      object->cache_local_symbols();
    }
    relax(*object, ".text");
    EXPECT_EQ(object->section(".text")->size, 8u);
  }
}

// Symbols: 1 is the .text section symbol, 2 and 3 are local labels, 4 is f, 5 is g. The
// relocations at 6 and 8 go through the section symbol, so their addends are section offsets and
// must move with the code.
TEST(AvrRelax, DeletionMovesWhatLiesBehindIt) {
  // .text: NOP RJMP RET NOP NOP; the RET at 4 is deleted.
  LinkedObject object(
      {{".text", words({NOP, RJMP, RET, NOP, 0x1111}), {{2, 3, 4, 0}, {6, 3, 1, 8}, {8, 3, 1, 2}}},
       {".data", words({0, 0}), {{0, 5, 1, 8}, {2, 5, 1, 2}}, link_test::SHF_ALLOC_WRITE}},
      {{"", 1, 0, false, 3},              // 1: .text
       {"after", 1, 8, false},            // 2: local label behind the RET
       {"end", 1, 10, false},             // 3: local label at the end
       {"f", link_test::SHN_ABS, 0x100000, true},
       {"g", 1, 6, true}});               // global behind the RET
  ASSERT_TRUE(object.ok());
  object.cache_local_symbols();
  EXPECT_TRUE(relax(object, ".text"));
  EXPECT_EQ(object.bytes(".text"), words({NOP, RJMP, NOP, 0x1111}));
  const elf_internal_symbol *locals = elf_cached_local_syms(object.abfd());
  EXPECT_EQ(locals[2].st_value, 6u);   // "after"
  // The label at the old end (10) is not moved, even though the section is now 8 bytes.
  EXPECT_EQ(locals[3].st_value, 10u);  // "end" stays
  EXPECT_EQ(object.global("g")->u.def.value, 4u);
  const elf_internal_rela *text = object.relocs(".text");
  EXPECT_EQ(text[0].r_offset, 2u);
  EXPECT_EQ(text[1].r_offset, 4u);
  EXPECT_EQ(text[1].r_addend, 6u);  // .text + 8 moved down
  EXPECT_EQ(text[2].r_offset, 6u);
  EXPECT_EQ(text[2].r_addend, 2u);  // .text + 2 lies before the deletion
  const elf_internal_rela *data = object.relocs(".data");
  EXPECT_EQ(data[0].r_addend, 6u);
  EXPECT_EQ(data[1].r_addend, 2u);
}

// With keep_memory false, the relocations are read again without being cached for good. The test
// then checks that the rewritten copy ends up in cached_relocs.
TEST(AvrRelax, WithoutKeptMemoryTheChangedRelocationsStayCached) {
  // The check for references to the RET reads this section's relocations
  // again and keeps them; the copy that relaxation changed replaces that
  // one, which is freed (the sanitizer build's leak check sees it).
  LinkedObject object({{".text", words({NOP, RJMP, RET, NOP, RJMP}), {{2, 3, 1, 0}, {8, 3, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 0x100000, true}});
  ASSERT_TRUE(object.ok());
  object.info().keep_memory = false;
  EXPECT_TRUE(relax(object, ".text"));
  EXPECT_EQ(object.bytes(".text"), words({NOP, RJMP, NOP, RJMP}));
  const elf_internal_rela *relocs = elf_section_data(object.section(".text"))->cached_relocs;
  ASSERT_NE(relocs, nullptr);
  EXPECT_EQ(relocs[0].r_offset, 2u);
  EXPECT_EQ(relocs[1].r_offset, 6u);
  // The RET has gone and the RJMP at 6 is now the last word, so a second pass finds nothing to
  // delete.
  EXPECT_FALSE(relax(object, ".text"));
}

// Calls the deletion routine directly. Contents, local symbols and relocations are cached first,
// as a relax pass would have them, so the routine edits those cached copies.
TEST(AvrRelax, DeleteBytesKeepsWhatIsExactlyAtEitherEnd) {
  LinkedObject object({{".text", words({NOP, NOP, 0x2222, 0x3333, 0x4444}), {{4, 3, 1, 0}}}},
                      {{"", 1, 0, false, 3}, {"at_a", 1, 4}, {"a_plus_4", 1, 8},
                       {"at_end", 1, 10}, {"a_plus_2", 1, 6}});
  ASSERT_TRUE(object.ok());
  veld_section *text = object.section(".text");
  veld_byte *contents = nullptr;
  ASSERT_TRUE(veld_malloc_and_get_section(object.abfd(), text, &contents));
  elf_cache_contents(text, contents);
  object.cache_local_symbols();
  ASSERT_NE(object.relocs(".text"), nullptr);
  // Deletes 2 bytes at offset 4 (the 0x2222 word). A symbol or relocation exactly at 4 stays at 4,
  // and anything from 6 onward moves down by 2.
  ASSERT_TRUE(elf32_avr_relax_delete_bytes(object.abfd(), text, 4, 2));
  EXPECT_EQ(object.bytes(".text"), words({NOP, NOP, 0x3333, 0x4444}));
  const elf_internal_symbol *locals = elf_cached_local_syms(object.abfd());
  EXPECT_EQ(locals[2].st_value, 4u);   // at a: stays
  EXPECT_EQ(locals[3].st_value, 6u);   // a + 4 moves to a + 2
  EXPECT_EQ(locals[4].st_value, 10u);  // the old end stays
  EXPECT_EQ(locals[5].st_value, 4u);   // a + 2 moves to a
  EXPECT_EQ(object.relocs(".text")[0].r_offset, 4u);
}

// Three cases the pass skips: a writable .data section, a .text section without relocations, and
// an object whose e_flags lacks the 0x80 bit set by the default.
TEST(AvrRelax, SectionsThatAreNotRelaxedStayAsTheyAre) {
  const std::vector<uint8_t> code = words({CALL, 0, RET});
  LinkedObject data({{".data", code, {{0, 18, 1, 0}}, link_test::SHF_ALLOC_WRITE}},
                    {{"f", link_test::SHN_ABS, 8, true}});
  LinkedObject no_relocs({{".text", code, {}}}, {{"f", link_test::SHN_ABS, 8, true}});
  LinkedObject unprepared({{".text", code, {{0, 18, 1, 0}}}},
                          {{"f", link_test::SHN_ABS, 8, true}}, 5);
  for (auto [object, name] : {std::pair{&data, ".data"}, std::pair{&no_relocs, ".text"},
                              std::pair{&unprepared, ".text"}}) {
    ASSERT_TRUE(object->ok());
    EXPECT_FALSE(relax(*object, name));
    EXPECT_EQ(object->bytes(name), code);
    EXPECT_EQ(object->section(name)->size, 6u);
  }
}

// The recording callback keeps only the einfo format string, so the report is the raw text with
// its format codes.
TEST(AvrRelax, RelocatableLinkIsRefused) {
  LinkedObject object({{".text", words({CALL, 0, RET}), {{0, 18, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 8, true}});
  ASSERT_TRUE(object.ok());
  object.info().relocatable = true;
  EXPECT_FALSE(relax(object, ".text"));
  EXPECT_EQ(reports(),
            std::vector<std::string>{"%P%F: --relax and -r may not be used together\n"});
  EXPECT_EQ(object.bytes(".text"), words({CALL, 0, RET}));
}

TEST(AvrRelax, AnotherBackEndsTableIsRefused) {
  LinkedObject object({{".text", words({CALL, 0, RET}), {{0, 18, 1, 0}}}},
                      {{"f", link_test::SHN_ABS, 8, true}});
  ASSERT_TRUE(object.ok());
  // Relaxing is refused for a table whose id is not AVR_ELF_DATA. The id is set back afterwards
  // because the destructor frees the table with the AVR free routine.
  object.info().hash->hash_table_id = GENERIC_ELF_DATA;
  bool again = false;
  EXPECT_FALSE(elf32_avr_relax_section(object.abfd(), object.section(".text"), &object.info(),
                                       &again));
  object.info().hash->hash_table_id = AVR_ELF_DATA;
}

// Relocations: one to an undefined symbol, one at offset 6 (the section's size, so past its last
// word), and one naming symbol 7 in a table of only two entries.
TEST(AvrRelax, UndefinedTargetsAndDamagedRelocationsArePassedOver) {
  // An undefined symbol, a relocation past the section's end, a symbol
  // index beyond the table: nothing changes and nothing is read outside.
  LinkedObject object({{".text", words({CALL, 0, RET}),
                        {{0, 18, 1, 0}, {6, 18, 1, 0}, {0, 18, 7, 0}}}},
                      {{"missing", 0, 0, true}});
  ASSERT_TRUE(object.ok());
  EXPECT_FALSE(relax(object, ".text"));
  EXPECT_EQ(object.bytes(".text"), words({CALL, 0, RET}));
}

}  // namespace
