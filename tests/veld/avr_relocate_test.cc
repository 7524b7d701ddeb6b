// Applying AVR relocations to section contents: every relocation type on
// small sections placed at chosen addresses, the range checks and their
// reports, symbols of every kind, discarded sections and bad input.
#include <gtest/gtest.h>

#include "tests/veld/link_test_support.h"

namespace {

using link_test::LinkedObject;
using link_test::reports;
using link_test::section_spec;
using link_test::symbol_spec;
using link_test::words;

// One relocation applied to a .text of one or two words. Each row runs through the parameterised
// test below, so a new case needs only a row in the table.
struct reloc_case {
  const char *name;
  std::vector<uint16_t> insn;      // the words of .text before
  uint32_t type;
  // Only the PC-relative types, 2 and 3, depend on it: their displacement is counted from the word
  // after the instruction, dot + 2.
  veld_vma dot;                    // where .text is placed
  // The PM and GS types work on target / 2 and report an odd target as out of range. For example,
  // HH8_LDI_PM of 0x2468AC takes word 0x123456 and writes its third byte, 0x12, as 0xE102.
  veld_vma target;                 // the value of the absolute symbol
  // Added to the target before anything else: the second RJMP case reaches 0x1F0 + 0x10 = 0x200,
  // the same word as the first case.
  int32_t addend;
  // An LDI immediate goes with its high nibble in bits 8-11 and its low nibble in bits 0-3, and
  // register bits 4-7 are kept. LO8_LDI of 0x1234 turns 0xE000 into 0xE304, and 0xAB turns 0xE0F0
  // into 0xEAFB. The NEG types negate first: HI8_LDI_NEG of 0x1234 takes 0xED from 0xFFFFEDCC.
  std::vector<uint16_t> expected;  // the words after (unchanged on a report)
  // Empty means relocate must report nothing; otherwise exactly this one string must appear.
  std::string report;              // the one report expected, or none
  // ORed with 0x80 when the object is built. With the default 5, a 0x800-word RJMP overflows,
  // while 2, 4 and 25 wrap it into the 12 bits and write 0xC800 without a report.
  uint32_t mach = 5;
};

// The trailing number is the relocation's offset in .text, as the bad-input test shows with
// offsets 1, 2 and 0x7FFFFFFF.
const std::string out_of_range = "warning internal error: out of range error target 0";
const std::string unsupported = "warning internal error: unsupported relocation error target 0";
// Builds the overflow report for the named relocation type against target at .text+0.
std::string overflow(const char *reloc) {
  return std::string("overflow ") + reloc + " target .text+0";
}

// RJMP stores (target + addend - (dot + 2)) / 2 in 12 bits. For example, (0x200 - 0x102) / 2 =
// 0x7F, and (0x1100 - 0x102) / 2 = 0x7FF is the forward limit, so 0x800 overflows. Going backward,
// (0x1002 - 0x2002) / 2 = -0x800 is still accepted. The difference wraps at 0x10000000: from
// 0x0FFFFF00 to 0x10 gives (0x10000010 - 0x0FFFFF02) / 2 = 0x87. Branches put 7 bits into bits
// 3-9: -1 turns 0xF401 into 0xF7F9, and -64 turns it into 0xF601.
const reloc_case reloc_cases[] = {
    // Relative jumps and calls: 12-bit word displacement.
    {"RJMP forward 127 words", {0xC000}, 3, 0x100, 0x200, 0, {0xC07F}, ""},
    {"RJMP with the addend", {0xC000}, 3, 0x100, 0x1F0, 0x10, {0xC07F}, ""},
    {"RJMP to itself", {0xC000}, 3, 0x100, 0x100, 0, {0xCFFF}, ""},
    {"RJMP at the forward limit", {0xC000}, 3, 0x100, 0x1100, 0, {0xC7FF}, ""},
    {"RJMP past the forward limit", {0xC000}, 3, 0x100, 0x1102, 0, {0xC000},
     overflow("R_AVR_13_PCREL")},
    {"RJMP at the backward limit", {0xC000}, 3, 0x2000, 0x1002, 0, {0xC800}, ""},
    {"RJMP past the backward limit", {0xC000}, 3, 0x2000, 0x1000, 0, {0xC000},
     overflow("R_AVR_13_PCREL")},
    {"RJMP wraps on avr2", {0xC000}, 3, 0x100, 0x1102, 0, {0xC800}, "", 2},
    {"RJMP wraps on avr4", {0xC000}, 3, 0x100, 0x1102, 0, {0xC800}, "", 4},
    {"RJMP wraps on avr25", {0xC000}, 3, 0x100, 0x1102, 0, {0xC800}, "", 25},
    {"RCALL keeps its opcode", {0xD000}, 3, 0x0, 0x10, 0, {0xD007}, ""},
    {"RJMP to an odd address", {0xC000}, 3, 0x100, 0x201, 0, {0xC000}, out_of_range},
    {"RJMP across the 0x10000000 wrap", {0xC000}, 3, 0x0FFFFF00, 0x10, 0, {0xC087}, ""},
    // Conditional branches: 7-bit word displacement in bits 3 to 9.
    {"BRNE to itself", {0xF401}, 2, 0x100, 0x100, 0, {0xF7F9}, ""},
    {"BRNE forward 63 words", {0xF401}, 2, 0x100, 0x180, 0, {0xF5F9}, ""},
    {"BRNE backward 64 words", {0xF401}, 2, 0x100, 0x82, 0, {0xF601}, ""},
    {"BRNE past the forward limit", {0xF401}, 2, 0x100, 0x182, 0, {0xF401},
     overflow("R_AVR_7_PCREL")},
    {"BRNE past the backward limit", {0xF401}, 2, 0x100, 0x80, 0, {0xF401},
     overflow("R_AVR_7_PCREL")},
    {"BRNE to an odd address", {0xF401}, 2, 0x100, 0x105, 0, {0xF401}, out_of_range},
    // LDI immediates.
    {"LO8_LDI", {0xE000}, 6, 0, 0x1234, 0, {0xE304}, ""},
    {"HI8_LDI", {0xE000}, 7, 0, 0x1234, 0, {0xE102}, ""},
    {"HH8_LDI", {0xE000}, 8, 0, 0x563412, 0, {0xE506}, ""},
    {"MS8_LDI", {0xE000}, 22, 0, 0x9A563412, 0, {0xE90A}, ""},
    {"LO8_LDI keeps the register", {0xE0F0}, 6, 0, 0xAB, 0, {0xEAFB}, ""},
    {"LO8_LDI_NEG", {0xE000}, 9, 0, 1, 0, {0xEF0F}, ""},
    {"HI8_LDI_NEG", {0xE000}, 10, 0, 0x1234, 0, {0xEE0D}, ""},
    {"HH8_LDI_NEG", {0xE000}, 11, 0, 0x10000, 0, {0xEF0F}, ""},
    {"MS8_LDI_NEG", {0xE000}, 23, 0, 1, 0, {0xEF0F}, ""},
    {"LO8_LDI_PM", {0xE000}, 12, 0, 0x2468, 0, {0xE304}, ""},
    {"HI8_LDI_PM", {0xE000}, 13, 0, 0x2468, 0, {0xE102}, ""},
    {"HH8_LDI_PM", {0xE000}, 14, 0, 0x2468AC, 0, {0xE102}, ""},
    {"LO8_LDI_PM of an odd address", {0xE000}, 12, 0, 0x101, 0, {0xE000}, out_of_range},
    {"HI8_LDI_PM of an odd address", {0xE000}, 13, 0, 0x101, 0, {0xE000}, out_of_range},
    {"HH8_LDI_PM of an odd address", {0xE000}, 14, 0, 0x101, 0, {0xE000}, out_of_range},
    {"LO8_LDI_PM_NEG", {0xE000}, 15, 0, 2, 0, {0xEF0F}, ""},
    {"HI8_LDI_PM_NEG", {0xE000}, 16, 0, 0x200, 0, {0xEF0F}, ""},
    {"HH8_LDI_PM_NEG", {0xE000}, 17, 0, 0x20000, 0, {0xEF0F}, ""},
    {"LO8_LDI_PM_NEG of an odd address", {0xE000}, 15, 0, 3, 0, {0xE000}, out_of_range},
    {"LO8_LDI_GS", {0xE000}, 24, 0, 0x2468, 0, {0xE304}, ""},
    {"HI8_LDI_GS", {0xE000}, 25, 0, 0x2468, 0, {0xE102}, ""},
    {"LO8_LDI_GS beyond 128 KiB has no stub", {0xE000}, 24, 0, 0x20000, 0, {0xE000},
     out_of_range},
    {"HI8_LDI_GS of an odd address", {0xE000}, 25, 0, 0x101, 0, {0xE000}, out_of_range},
    // R_AVR_LDI: a byte, or a small negative number.
    {"LDI 255", {0xE000}, 19, 0, 255, 0, {0xEF0F}, ""},
    {"LDI 256 overflows", {0xE000}, 19, 0, 256, 0, {0xE000}, overflow("R_AVR_LDI")},
    {"LDI -128", {0xE000}, 19, 0, 0xFFFFFF80, 0, {0xE800}, ""},
    {"LDI -129 overflows", {0xE000}, 19, 0, 0xFFFFFF7F, 0, {0xE000}, overflow("R_AVR_LDI")},
    // Program-memory word addresses.
    {"16_PM", {0x0000}, 5, 0, 0x1234, 0, {0x091A}, ""},
    {"16_PM at the 128 KiB limit", {0x0000}, 5, 0, 0x1FFFE, 0, {0xFFFF}, ""},
    {"16_PM beyond 128 KiB has no stub", {0x0000}, 5, 0, 0x20000, 0, {0x0000}, out_of_range},
    {"16_PM of an odd address", {0x0000}, 5, 0, 0x101, 0, {0x0000}, out_of_range},
    // CALL and JMP: 22-bit word address over two words.
    {"CALL", {0x940E, 0x0000}, 18, 0, 0x12344, 0, {0x940E, 0x91A2}, ""},
    {"CALL with bit 16 of the word", {0x940E, 0x0000}, 18, 0, 0x3FFFE, 0, {0x940F, 0xFFFF}, ""},
    {"CALL with all high bits", {0x940E, 0x0000}, 18, 0, 0x3FFFFE, 0, {0x94FF, 0xFFFF}, ""},
    {"JMP", {0x940C, 0x0000}, 18, 0, 0x40, 0, {0x940C, 0x0020}, ""},
    {"CALL to an odd address", {0x940E, 0x0000}, 18, 0, 0x101, 0, {0x940E, 0x0000},
     out_of_range},
    // Displacements of LDD/STD and immediates of ADIW.
    {"R_AVR_6 of 63", {0x8188}, 20, 0, 63, 0, {0xAD8F}, ""},
    {"R_AVR_6 of 64 overflows", {0x8188}, 20, 0, 64, 0, {0x8188}, overflow("R_AVR_6")},
    {"R_AVR_6 negative overflows", {0x8188}, 20, 0, 0xFFFFFFFF, 0, {0x8188}, overflow("R_AVR_6")},
    {"R_AVR_6_ADIW of 63", {0x9600}, 21, 0, 63, 0, {0x96CF}, ""},
    {"R_AVR_6_ADIW of 64 overflows", {0x9600}, 21, 0, 64, 0, {0x9600},
     overflow("R_AVR_6_ADIW")},
    // The generic path.
    {"R_AVR_16", {0x0000}, 4, 0, 0xBEEF, 0, {0xBEEF}, ""},
    {"R_AVR_16 keeps no high bits", {0x0000}, 4, 0, 0x12345, 0, {0x2345}, ""},
    {"R_AVR_32", {0x0000, 0x0000}, 1, 0, 0x12345678, 0, {0x5678, 0x1234}, ""},
    {"R_AVR_8", {0xAA00}, 26, 0, 0x7F, 0, {0xAA7F}, ""},
    {"R_AVR_8 of -256", {0xAA00}, 26, 0, 0xFFFFFF00, 0, {0xAA00}, ""},
    {"R_AVR_8 of 256 overflows", {0xAA00}, 26, 0, 0x100, 0, {0xAA00}, overflow("R_AVR_8")},
    {"R_AVR_8_LO8", {0xAA00}, 27, 0, 0x123456, 0, {0xAA56}, ""},
    {"R_AVR_8_HI8", {0xAA00}, 28, 0, 0x123456, 0, {0xAA34}, ""},
    {"R_AVR_8_HLO8", {0xAA00}, 29, 0, 0x123456, 0, {0xAA12}, ""},
    {"R_AVR_NONE changes nothing", {0x1234, 0x5678}, 0, 0, 0x9999, 0, {0x1234, 0x5678}, ""},
    // Types without a description.
    {"type 30", {0x1234}, 30, 0, 0, 0, {0x1234}, unsupported},
    {"type 255", {0x1234}, 255, 0, 0, 0, {0x1234}, unsupported},
};

class RelocateCase : public ::testing::TestWithParam<reloc_case> {};

// Builds .text from insn with one relocation at offset 0 against symbol 1, an absolute global
// holding target. It places .text at dot and checks both the rewritten words and the reports.
TEST_P(RelocateCase, WritesTheFieldOrReports) {
  const reloc_case &c = GetParam();
  // A relocation spec is {offset, type, symbol index, addend}, and a symbol spec starts {name,
  // section, value, global}.
  LinkedObject object({{".text", words(c.insn), {{0, c.type, 1, c.addend}}}},
                      {{"target", link_test::SHN_ABS, c.target, true}}, 0x80 | c.mach);
  ASSERT_TRUE(object.ok());
  object.place(".text", c.dot);
  std::vector<uint8_t> after;
  // A report does not fail the call. In this file relocate returns false only for the foreign hash
  // table and for the declining callback.
  EXPECT_TRUE(object.relocate(".text", &after));
  // CALL spreads the word address over two words. 0x3FFFFE is word 0x1FFFFF: its low 16 bits fill
  // the second word, bit 16 sets bit 0 of the first, and bits 17-20 set bits 4-7, giving 0x94FF.
  // R_AVR_6 of 63 is split into LDD's bits 0-2, 10-11 and 13, which turns 0x8188 into 0xAD8F.
  EXPECT_EQ(after, words(c.expected));
  const std::vector<std::string> expected_reports =
      c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report};
  EXPECT_EQ(reports(), expected_reports);
}

INSTANTIATE_TEST_SUITE_P(AvrRelocations, RelocateCase, ::testing::ValuesIn(reloc_cases),
                         link_test::case_name());

// Symbols of every kind: local labels and section symbols, globals defined
// in a placed section, weak undefined, undefined.
TEST(AvrRelocateSymbols, LocalAndGlobalSymbolsAddTheirSectionsPlace) {
  // Every relocation except the first has addend 0, so each value comes from its symbol alone. The
  // CALL words hold the address halved, for example 0x1004 / 2 = 0x0802.
  LinkedObject object(
      {{".text", words({0x940E, 0, 0x940E, 0, 0xE000, 0xE000, 0x940E, 0}),
        {{0, 18, 1, 4}, {4, 18, 2, 0}, {8, 6, 3, 0}, {10, 7, 4, 0}, {12, 18, 5, 0}}},
       {".data", {1, 2, 3, 4}, {}, link_test::SHF_ALLOC_WRITE}},
      {{"", 1, 0, false, 3},         // 1: .text's section symbol
       {"label", 1, 6, false},       // 2: a local label in .text
       {"var", 2, 2, true},          // 3: a global in .data
       {"weakref", 0, 0, true, 0, true},  // 4: weak undefined
       {"missing", 0, 0, true}});    // 5: undefined
  ASSERT_TRUE(object.ok());
  object.place(".text", 0x1000);
  object.place(".data", 0x800100);
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  EXPECT_EQ(after, words({0x940E, 0x0802,    // .text + 4 = 0x1004
                          0x940E, 0x0803,    // label = 0x1006
                          0xE002,            // lo8(var) = 0x02 of 0x800102
                          0xE000,            // hi8(weak undefined) = 0
                          0x940E, 0x0000}));  // undefined: S = 0
  // Only the strong undefined symbol is reported, with its relocation offset 12. The weak one
  // passes without a report, and relocate still succeeds.
  EXPECT_EQ(reports(), std::vector<std::string>{"undefined missing 12 error"});
}

// Runs the same undefined CALL under each unresolved-symbol policy. Ignoring leaves no report;
// warning reports it at offset 0 as a warning instead of an error.
TEST(AvrRelocateSymbols, UnresolvedSymbolsCanBeIgnoredOrWarned) {
  for (const auto &[method, expected] :
       {std::pair{RM_IGNORE, std::vector<std::string>{}},
        std::pair{RM_GENERATE_WARNING, std::vector<std::string>{"undefined gone 0 warning"}}}) {
    LinkedObject object({{".text", words({0x940E, 0}), {{0, 18, 1, 0}}}}, {{"gone", 0, 0, true}});
    ASSERT_TRUE(object.ok());
    object.info().unresolved_syms_in_objects = method;
    EXPECT_TRUE(object.relocate(".text"));
    EXPECT_EQ(reports(), expected);
  }
}

// Both relocations refer to symbols in .gone: its section symbol and f. Once .gone is discarded,
// relocate zeroes the words these relocations cover and wipes their info and addend instead of
// reporting.
TEST(AvrRelocateSymbols, DiscardedSectionClearsTheFieldAndTheRelocation) {
  LinkedObject object({{".text", words({0xE0F5, 0x940E, 0x0000}), {{0, 6, 1, 0}, {2, 18, 2, 0}}},
                       {".gone", words({0, 0}), {}}},
                      {{"", 2, 0, false, 3}, {"f", 2, 2, true}});
  ASSERT_TRUE(object.ok());
  object.discard(".gone");
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  // The destination-mask bits of both fields are cleared.
  EXPECT_EQ(after, words({0x0000, 0x0000, 0x0000}));
  const elf_internal_rela *relocs = object.relocs(".text");
  EXPECT_EQ(relocs[0].r_info, 0u);
  EXPECT_EQ(relocs[1].r_info, 0u);
  // Only the second relocation's addend is checked, because the first was created with addend 0.
  EXPECT_EQ(relocs[1].r_addend, 0u);
  EXPECT_TRUE(reports().empty());
}

// With relocatable output, the RJMP to 0x7777 is left for the final link: the word stays 0xC000
// and nothing is reported.
TEST(AvrRelocateSymbols, RelocatableOutputLeavesTheContentsAlone) {
  LinkedObject object({{".text", words({0xC000}), {{0, 3, 1, 0}}}},
                      {{"target", link_test::SHN_ABS, 0x7777, true}});
  ASSERT_TRUE(object.ok());
  object.info().relocatable = true;
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  EXPECT_EQ(after, words({0xC000}));
  EXPECT_TRUE(reports().empty());
}

// Damaged relocations are reported and skipped; nothing is read or written
// outside the section or the symbol table.
TEST(AvrRelocateBadInput, FieldsOutsideTheSectionAreOutOfRange) {
  // Each relocation puts its field past the 2-byte section: offset 2 for the 2-byte RJMP, offset 1
  // for the 4-byte CALL, offset 0 for the 4-byte R_AVR_32, and 0x7FFFFFFF for the LDI. Each one is
  // reported in order with its offset and then skipped, and relocate still returns true.
  LinkedObject object({{".text", words({0xC000}),
                        {{2, 3, 1, 0}, {1, 18, 1, 0}, {0, 1, 1, 0}, {0x7FFFFFFF, 6, 1, 0}}}},
                      {{"target", link_test::SHN_ABS, 0x10, true}});
  ASSERT_TRUE(object.ok());
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  EXPECT_EQ(after, words({0xC000}));
  EXPECT_EQ(reports(), (std::vector<std::string>{
                           "warning internal error: out of range error target 2",
                           "warning internal error: out of range error target 1",
                           "warning internal error: out of range error target 0",
                           "warning internal error: out of range error target 2147483647"}));
}

TEST(AvrRelocateBadInput, SymbolIndexBeyondTheTableIsReported) {
  // Symbol index 9 is beyond the one-entry table. The report names the index and offset 0, and the
  // word is left untouched.
  LinkedObject object({{".text", words({0xC000}), {{0, 3, 9, 0}}}},
                      {{"target", link_test::SHN_ABS, 0x10, true}});
  ASSERT_TRUE(object.ok());
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  EXPECT_EQ(after, words({0xC000}));
  EXPECT_EQ(reports(),
            std::vector<std::string>{"warning internal error: dangerous relocation symbol index 9 0"});
}

TEST(AvrRelocateBadInput, AnotherBackEndsTableIsRefused) {
  LinkedObject object({{".text", words({0xC000}), {{0, 3, 1, 0}}}},
                      {{"target", link_test::SHN_ABS, 0x10, true}});
  ASSERT_TRUE(object.ok());
  // A hash table tagged for another back end makes relocate return false.
  object.info().hash->hash_table_id = GENERIC_ELF_DATA;
  EXPECT_FALSE(object.relocate(".text"));
  object.info().hash->hash_table_id = AVR_ELF_DATA;
}

TEST(AvrRelocateBadInput, ACallbackThatDeclinesEndsTheOperation) {
  // Replaces the first callback, the one that receives an overflow, with one that returns false.
  static const veld_link_callbacks declining = {
      [](veld_link_info *, veld_link_hash_entry *, const char *, const char *, veld_vma, veld *,
         veld_section *, veld_vma) { return false; },
      link_test::record_undefined, link_test::record_warning, link_test::record_einfo};
  // Target 0x8000 from dot 0 is (0x8000 - 2) / 2 = 0x3FFF words, too far for 12 bits. The first
  // RJMP's overflow therefore reaches the declining callback, which ends the operation.
  LinkedObject object({{".text", words({0xC000, 0xC000}), {{0, 3, 1, 0}, {2, 3, 1, 0}}}},
                      {{"target", link_test::SHN_ABS, 0x8000, true}});
  ASSERT_TRUE(object.ok());
  object.info().callbacks = &declining;
  EXPECT_FALSE(object.relocate(".text"));
}

// With no stubs built, avr_get_stub_addr answers 0x20000 for any address, 0x100 included. That is
// the first byte a 16-bit word address cannot reach, and it is why the 16_PM and GS cases beyond
// 128 KiB report out of range.
TEST(AvrStubs, WithoutStubsTheLookupAnswersOutOfReach) {
  LinkedObject object({{".text", words({0}), {}}}, {});
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object.htab()->stub_count, 0u);
  EXPECT_FALSE(object.htab()->no_stubs);
  EXPECT_EQ(object.htab()->vector_base, 0u);
  EXPECT_EQ(avr_get_stub_addr(0x20000, object.htab()), 0x20000u);
  EXPECT_EQ(avr_get_stub_addr(0x100, object.htab()), 0x20000u);
}

// With no_stubs set, the far address 0x20010 becomes word 0x10008, and only its low 16 bits,
// 0x0008, are written.
TEST(AvrStubs, NoStubsWritesTheLowBitsOfFarAddresses) {
  LinkedObject object({{".text", words({0}), {{0, 5, 1, 0}}}},
                      {{"target", link_test::SHN_ABS, 0x20010, true}});
  ASSERT_TRUE(object.ok());
  object.htab()->no_stubs = true;
  std::vector<uint8_t> after;
  EXPECT_TRUE(object.relocate(".text", &after));
  EXPECT_EQ(after, words({0x0008}));
}

// The generic field update on descriptions of every overflow kind.
struct contents_case {
  const char *name;
  veld_reloc_howto howto;
  // The field's contents before the update, stored by put_field.
  uint32_t field;
  veld_vma value;
  // Compared only over the bytes the description's size covers.
  uint32_t expected;
  veld_reloc_status status;
};

// Builds a description from the given size, bit count, right shift, bit position, overflow check
// and masks. It is not PC-relative and has no special function.
constexpr veld_reloc_howto make_howto(int32_t size, uint32_t bits, uint32_t shift,
                                      uint32_t position, veld_overflow_check check,
                                      uint32_t src, uint32_t dst) {
  return veld_reloc_howto{0,     shift,   size,  bits,  false, position, check,
                          nullptr, "test", false, src, dst,   false};
}

// An 8-bit field accepts -128..127 when signed, 0..255 when unsigned, and -256..255 as a bitfield,
// which allows one more bit. Even on overflow the truncated value is written, for example 0x80 for
// signed too big. A source mask adds the old field: 0x80 + 0x80 = 0x100 overflows unsigned and
// leaves 0x00. For shift and position, 0x7E >> 1 = 0x3F is placed at bit 3 as 0x1F8 over 0xF401,
// giving 0xF5F9.
const contents_case contents_cases[] = {
    {"signed fits", make_howto(1, 8, 0, 0, veld_overflow_signed, 0, 0xFF), 0, 0x7F, 0x7F,
     veld_reloc_ok},
    {"signed too big", make_howto(1, 8, 0, 0, veld_overflow_signed, 0, 0xFF), 0, 0x80, 0x80,
     veld_reloc_overflow},
    {"signed negative fits", make_howto(1, 8, 0, 0, veld_overflow_signed, 0, 0xFF), 0,
     0xFFFFFF80, 0x80, veld_reloc_ok},
    {"signed too negative", make_howto(1, 8, 0, 0, veld_overflow_signed, 0, 0xFF), 0,
     0xFFFFFF7F, 0x7F, veld_reloc_overflow},
    {"bitfield takes one more bit", make_howto(1, 8, 0, 0, veld_overflow_bitfield, 0, 0xFF), 0,
     0xFF, 0xFF, veld_reloc_ok},
    {"bitfield -256", make_howto(1, 8, 0, 0, veld_overflow_bitfield, 0, 0xFF), 0, 0xFFFFFF00,
     0x00, veld_reloc_ok},
    {"bitfield -257", make_howto(1, 8, 0, 0, veld_overflow_bitfield, 0, 0xFF), 0, 0xFFFFFEFF,
     0xFF, veld_reloc_overflow},
    {"unsigned fits", make_howto(1, 8, 0, 0, veld_overflow_unsigned, 0, 0xFF), 0, 0xFF, 0xFF,
     veld_reloc_ok},
    {"unsigned too big", make_howto(1, 8, 0, 0, veld_overflow_unsigned, 0, 0xFF), 0, 0x100, 0,
     veld_reloc_overflow},
    {"unsigned with the old field", make_howto(1, 8, 0, 0, veld_overflow_unsigned, 0xFF, 0xFF),
     0x80, 0x80, 0x00, veld_reloc_overflow},
    {"shift and position", make_howto(1, 7, 1, 3, veld_overflow_bitfield, 0, 0x3F8), 0xF401,
     0x7E, 0xF5F9, veld_reloc_ok},
    {"negative size negates", make_howto(-1, 16, 0, 0, veld_overflow_none, 0, 0xFFFF), 0, 5,
     0xFFFB, veld_reloc_ok},
    {"four bytes", make_howto(2, 32, 0, 0, veld_overflow_bitfield, 0, 0xFFFFFFFF), 0,
     0xDEADBEEF, 0xDEADBEEF, veld_reloc_ok},
    {"one byte", make_howto(0, 8, 0, 0, veld_overflow_none, 0, 0xFF), 0x1234, 0x56, 0x56,
     veld_reloc_ok},
};

class ContentsCase : public ::testing::TestWithParam<contents_case> {};

TEST_P(ContentsCase, UpdatesTheFieldAndJudgesOverflow) {
  const contents_case &c = GetParam();
  LinkedObject object({{".text", words({0}), {}}}, {});
  ASSERT_TRUE(object.ok());
  // Four bytes hold the largest field; smaller sizes use only its low bytes.
  uint8_t field[4] = {};
  link_test::put_field(field, c.field);
  EXPECT_EQ(_veld_relocate_contents(&c.howto, object.abfd(), c.value, field), c.status);
  const unsigned size = veld_get_reloc_size(&c.howto);
  uint32_t got = 0;
  // Reassembles the field least significant byte first, over exactly the bytes the size covers.
  for (unsigned i = 0; i < size; ++i) got |= uint32_t{field[i]} << (8 * i);
  // 1u << 32 is undefined, so a four-byte field takes the full mask directly. In the one-byte case
  // only 0x56 is compared, and the 0x12 left above it is ignored.
  EXPECT_EQ(got, c.expected & (size == 4 ? 0xFFFFFFFF : (1u << (8 * size)) - 1));
}

INSTANTIATE_TEST_SUITE_P(GenericField, ContentsCase, ::testing::ValuesIn(contents_cases),
                         link_test::case_name());

// Generic relax succeeds and never asks for another pass. With relocatable output it reports that
// --relax and -r conflict, yet still returns true.
TEST(GenericRelax, ChangesNothingAndRefusesARelocatableLink) {
  LinkedObject object({{".text", words({0x940E, 0}), {{0, 18, 1, 0}}}},
                      {{"target", link_test::SHN_ABS, 4, true}});
  ASSERT_TRUE(object.ok());
  // Starts true so that the reset to false can be seen.
  bool again = true;
  EXPECT_TRUE(veld_generic_relax_section(object.abfd(), object.section(".text"), &object.info(),
                                         &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(reports().empty());
  object.info().relocatable = true;
  EXPECT_TRUE(veld_generic_relax_section(object.abfd(), object.section(".text"), &object.info(),
                                         &again));
  EXPECT_EQ(reports(),
            std::vector<std::string>{"%P%F: --relax and -r may not be used together\n"});
  // The generic ELF targets and the text formats relax nothing.
  EXPECT_EQ(veld_elf32_little_generic_vec.relax_section, veld_generic_relax_section);
  EXPECT_EQ(ihex_vec.relax_section, veld_generic_relax_section);
  EXPECT_EQ(veld_elf32_avr_vec.relax_section, elf32_avr_relax_section);
}

}  // namespace
