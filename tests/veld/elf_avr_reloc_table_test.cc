// The AVR relocation table and its lookups by ELF type, by
// relocation code and by name.
#include <gtest/gtest.h>

#include <string>

#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each of the 30 rows sits at the index equal to its own type, so a lookup by type can index the
// table directly.
TEST(AvrRelocTable, RowsSitAtTheirTypes) {
  ASSERT_EQ(elf_avr_howto_table.size(), 30u);
  for (unsigned i = 0; i < elf_avr_howto_table.size(); ++i) {
    const veld_reloc_howto &row = elf_avr_howto_table[i];
    EXPECT_EQ(row.type, i);
    EXPECT_FALSE(row.partial_inplace) << row.name;
    EXPECT_EQ(row.special_function, &veld_elf_generic_reloc) << row.name;
    // rfind with a start position of 0 can only match at the front, so this checks that the name
    // begins with R_AVR_.
    EXPECT_EQ(std::string(row.name).rfind("R_AVR_", 0), 0u) << row.name;
  }
}

TEST(AvrRelocTable, SelectedRowsInFull) {
  const veld_reloc_howto &pcrel7 = elf_avr_howto_table[2];
  EXPECT_STREQ(pcrel7.name, "R_AVR_7_PCREL");
  EXPECT_EQ(pcrel7.right_shift, 1u);
  EXPECT_EQ(pcrel7.size, 1);
  EXPECT_EQ(pcrel7.bit_size, 7u);
  EXPECT_TRUE(pcrel7.pc_relative);
  EXPECT_EQ(pcrel7.bit_position, 3u);
  EXPECT_EQ(pcrel7.overflow_check, veld_overflow_bitfield);
  EXPECT_EQ(pcrel7.source_mask, 0xFFFFu);
  EXPECT_EQ(pcrel7.dest_mask, 0xFFFFu);
  EXPECT_TRUE(pcrel7.pcrel_offset);

  const veld_reloc_howto &call = elf_avr_howto_table[18];
  EXPECT_STREQ(call.name, "R_AVR_CALL");
  EXPECT_EQ(call.right_shift, 1u);
  EXPECT_EQ(call.size, 2);
  EXPECT_EQ(call.bit_size, 23u);
  EXPECT_FALSE(call.pc_relative);
  EXPECT_EQ(call.overflow_check, veld_overflow_none);
  EXPECT_EQ(call.source_mask, 0xFFFFFFFFu);

  const veld_reloc_howto &hlo8 = elf_avr_howto_table[29];
  EXPECT_STREQ(hlo8.name, "R_AVR_8_HLO8");
  EXPECT_EQ(hlo8.right_shift, 16u);
  EXPECT_EQ(hlo8.size, 0);
  EXPECT_EQ(hlo8.dest_mask, 0xFFFFFFu);

  // R_AVR_NONE has both masks zero, so applying it takes no bits and changes none.
  const veld_reloc_howto &none = elf_avr_howto_table[0];
  EXPECT_EQ(none.size, 2);
  EXPECT_EQ(none.bit_size, 32u);
  EXPECT_EQ(none.source_mask, 0u);
  EXPECT_EQ(none.dest_mask, 0u);
  EXPECT_EQ(elf_avr_howto_table[26].source_mask, 0xFFu);
  EXPECT_EQ(elf_avr_howto_table[3].dest_mask, 0xFFFu);
}

TEST(AvrRelocTable, ByElfType) {
  veld_reloc_entry entry{};
  // The type is the low byte of r_info: 0x512 gives 0x12 = 18, R_AVR_CALL, and the 0x5 above it
  // plays no part.
  elf_internal_rela rela{0x10, 0x00000512, 4};
  avr_info_to_howto_rela(nullptr, &entry, &rela);
  ASSERT_NE(entry.howto, nullptr);
  EXPECT_STREQ(entry.howto->name, "R_AVR_CALL");

  for (uint32_t type = 0; type < 30; ++type) {
    // The 7 put above the low byte shows that the higher bits do not affect the row chosen.
    rela.r_info = (7u << 8) | type;
    avr_info_to_howto_rela(nullptr, &entry, &rela);
    EXPECT_EQ(entry.howto, &elf_avr_howto_table[type]);
  }
  // 30 and more: an assertion report and no description.
  for (uint32_t type : {30u, 31u, 255u}) {
    rela.r_info = type;
    // Set to row 0 first, so the null check below proves that the lookup cleared it.
    entry.howto = &elf_avr_howto_table[0];
    CaptureStderr();
    avr_info_to_howto_rela(nullptr, &entry, &rela);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(entry.howto, nullptr) << type;
    EXPECT_NE(err.find("assertion fail"), std::string::npos) << err;
  }
}

// The generic codes do not follow table order (MS8_LDI goes to 22, LO8_LDI_GS to 24), so every
// code is listed with its row.
TEST(AvrRelocTable, ByCode) {
  const struct {
    veld_reloc_code code;
    unsigned type;
  } map[] = {
      {VELD_RELOC_NONE, 0},
      {VELD_RELOC_32, 1},
      {VELD_RELOC_AVR_7_PCREL, 2},
      {VELD_RELOC_AVR_13_PCREL, 3},
      {VELD_RELOC_16, 4},
      {VELD_RELOC_AVR_16_PM, 5},
      {VELD_RELOC_AVR_LO8_LDI, 6},
      {VELD_RELOC_AVR_HI8_LDI, 7},
      {VELD_RELOC_AVR_HH8_LDI, 8},
      {VELD_RELOC_AVR_MS8_LDI, 22},
      {VELD_RELOC_AVR_LO8_LDI_NEG, 9},
      {VELD_RELOC_AVR_HI8_LDI_NEG, 10},
      {VELD_RELOC_AVR_HH8_LDI_NEG, 11},
      {VELD_RELOC_AVR_MS8_LDI_NEG, 23},
      {VELD_RELOC_AVR_LO8_LDI_PM, 12},
      {VELD_RELOC_AVR_LO8_LDI_GS, 24},
      {VELD_RELOC_AVR_HI8_LDI_PM, 13},
      {VELD_RELOC_AVR_HI8_LDI_GS, 25},
      {VELD_RELOC_AVR_HH8_LDI_PM, 14},
      {VELD_RELOC_AVR_LO8_LDI_PM_NEG, 15},
      {VELD_RELOC_AVR_HI8_LDI_PM_NEG, 16},
      {VELD_RELOC_AVR_HH8_LDI_PM_NEG, 17},
      {VELD_RELOC_AVR_CALL, 18},
      {VELD_RELOC_AVR_LDI, 19},
      {VELD_RELOC_AVR_6, 20},
      {VELD_RELOC_AVR_6_ADIW, 21},
      {VELD_RELOC_8, 26},
      {VELD_RELOC_AVR_8_LO8, 27},
      {VELD_RELOC_AVR_8_HI8, 28},
      {VELD_RELOC_AVR_8_HLO8, 29},
  };
  for (const auto &m : map) {
    // The direct function and the target vector's reloc_type_lookup must give the same row.
    EXPECT_EQ(veld_elf32_veld_reloc_type_lookup(nullptr, m.code), &elf_avr_howto_table[m.type])
        << m.type;
    EXPECT_EQ(veld_elf32_avr_vec.reloc_type_lookup(nullptr, m.code),
              &elf_avr_howto_table[m.type]);
  }
  // Codes that are not AVR relocations give null without setting an error, which is checked after
  // the loop.
  veld_set_error(veld_error_none);
  for (veld_reloc_code code : {VELD_RELOC_64, VELD_RELOC_UNUSED, VELD_RELOC_32_PCREL,
                               VELD_RELOC_CODE_END})
    EXPECT_EQ(veld_elf32_veld_reloc_type_lookup(nullptr, code), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_none);
}

TEST(AvrRelocTable, AvrCodesAreConsecutive) {
  // Twenty-six AVR codes with a difference of 25 between the ends; the remaining checks pin the
  // neighbours around the places where table order and code order differ.
  EXPECT_EQ(VELD_RELOC_AVR_8_HLO8 - VELD_RELOC_AVR_7_PCREL, 25);
  EXPECT_EQ(VELD_RELOC_AVR_13_PCREL, VELD_RELOC_AVR_7_PCREL + 1);
  EXPECT_EQ(VELD_RELOC_AVR_MS8_LDI, VELD_RELOC_AVR_HH8_LDI + 1);
  EXPECT_EQ(VELD_RELOC_AVR_LO8_LDI_GS, VELD_RELOC_AVR_LO8_LDI_PM + 1);
  EXPECT_EQ(VELD_RELOC_AVR_CALL, VELD_RELOC_AVR_HH8_LDI_PM_NEG + 1);
  EXPECT_EQ(VELD_RELOC_AVR_8_LO8, VELD_RELOC_AVR_6_ADIW + 1);
}

TEST(AvrRelocTable, ByName) {
  veld_set_error(veld_error_none);
  // Names match regardless of case, so "r_avr_call" finds row 18 and "R_AVR_8_hlo8" finds row 29.
  EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, "r_avr_call"), &elf_avr_howto_table[18]);
  EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, "R_AVR_8_hlo8"), &elf_avr_howto_table[29]);
  EXPECT_EQ(veld_elf32_avr_vec.reloc_name_lookup(nullptr, "R_AVR_NONE"), &elf_avr_howto_table[0]);
  for (const veld_reloc_howto &row : elf_avr_howto_table)
    EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, row.name), &row);
  // Only whole names match: an unknown number, a prefix, a longer name and the empty string all
  // give null, and no error is set.
  EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, "R_AVR_99"), nullptr);
  EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, "R_AVR_CAL"), nullptr);
  EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, "R_AVR_CALLS"), nullptr);
  EXPECT_EQ(veld_elf32_veld_reloc_name_lookup(nullptr, ""), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_none);
}

TEST(AvrRelocTable, GenericRelocSpecialFunction) {
  veld_section input{};
  input.output_offset = 0x40;
  veld_symbol global{nullptr, "g", 0, VELD_SYM_GLOBAL, &input, nullptr};
  veld_symbol section_symbol{nullptr, ".text", 0, VELD_SYM_SECTION, &input, nullptr};
  veld output{};
  veld_reloc_entry entry{nullptr, 0x10, 0, &elf_avr_howto_table[18], 18};

  // With no output veld the function returns veld_reloc_continue and leaves the address at 0x10.
  EXPECT_EQ(veld_elf_generic_reloc(nullptr, &entry, &global, nullptr, &input, nullptr, nullptr),
            veld_reloc_continue);
  EXPECT_EQ(entry.address, 0x10u);
  // A section symbol also returns veld_reloc_continue and leaves the address alone.
  EXPECT_EQ(veld_elf_generic_reloc(nullptr, &entry, &section_symbol, nullptr, &input, &output,
                                   nullptr),
            veld_reloc_continue);
  EXPECT_EQ(entry.address, 0x10u);
  // A global symbol with an output veld returns veld_reloc_ok and adds the section's
  // output_offset: 0x10 + 0x40 = 0x50.
  EXPECT_EQ(veld_elf_generic_reloc(nullptr, &entry, &global, nullptr, &input, &output, nullptr),
            veld_reloc_ok);
  EXPECT_EQ(entry.address, 0x50u);

  // A partial-in-place row with an addend leaves the work to the caller.
  veld_reloc_howto in_place = elf_avr_howto_table[1];
  // A copy is made so that the shared table row stays not partial-in-place.
  in_place.partial_inplace = true;
  veld_reloc_entry with_addend{nullptr, 0x10, 4, &in_place, 1};
  EXPECT_EQ(veld_elf_generic_reloc(nullptr, &with_addend, &global, nullptr, &input, &output,
                                   nullptr),
            veld_reloc_continue);
  // With the addend at 0, the same partial-in-place row returns veld_reloc_ok.
  with_addend.addend = 0;
  EXPECT_EQ(veld_elf_generic_reloc(nullptr, &with_addend, &global, nullptr, &input, &output,
                                   nullptr),
            veld_reloc_ok);
}

TEST(AvrRelocTable, BackEndUsesTheTypeLookup) {
  // The back end converts RELA entries through the type lookup and has no REL converter.
  EXPECT_EQ(elf32_avr_backend.rela_to_howto, &avr_info_to_howto_rela);
  EXPECT_EQ(elf32_avr_backend.rel_to_howto, nullptr);
}

}  // namespace
