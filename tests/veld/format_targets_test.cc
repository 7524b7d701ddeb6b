// The target list of the build and the choice of a target by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/veld/format_test_support.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

using format_test::TargetEnvironment;

// One row of what the build's target list must hold, compared field by field with each target.
struct ExpectedTarget {
  const veld_target *vector;
  const char *name;
  veld_flavour flavour;
  veld_endian byte_order;
  flagword object_flags;
  flagword section_flags;
  char ar_pad_char;
  unsigned ar_max_namelen;
  unsigned match_priority;
};

// In the order of veld_target_vector; byte_order is also the expected header byte order, and
// match_priority runs from 0 to 255.
const ExpectedTarget expected_targets[] = {
    {&veld_elf32_avr_vec, "elf32-avr", veld_target_elf_flavour,
     VELD_ENDIAN_LITTLE, 0x181FF, 0x3C1A13F, '/', 15, 1},
    {&veld_elf32_little_generic_vec, "elf32-little", veld_target_elf_flavour,
     VELD_ENDIAN_LITTLE, 0x181FF, 0x3C1A13F, '/', 15, 2},
    {&veld_elf32_big_generic_vec, "elf32-big", veld_target_elf_flavour,
     VELD_ENDIAN_BIG, 0x181FF, 0x3C1A13F, '/', 15, 2},
    {&srec_vec, "srec", veld_target_srec_flavour, VELD_ENDIAN_UNKNOWN, 0x1BF,
     0x177, ' ', 16, 0},
    {&symbolsrec_vec, "symbolsrec", veld_target_srec_flavour,
     VELD_ENDIAN_UNKNOWN, 0x1BF, 0x177, ' ', 16, 0},
    {&verilog_vec, "verilog", veld_target_verilog_flavour, VELD_ENDIAN_UNKNOWN,
     0x1BF, 0x177, ' ', 16, 0},
    {&tekhex_vec, "tekhex", veld_target_tekhex_flavour, VELD_ENDIAN_UNKNOWN,
     0x1BF, 0x177, ' ', 16, 0},
    {&binary_vec, "binary", veld_target_unknown_flavour, VELD_ENDIAN_UNKNOWN,
     0x2, 0x17B, ' ', 16, 255},
    {&ihex_vec, "ihex", veld_target_ihex_flavour, VELD_ENDIAN_UNKNOWN, 0,
     0x103, ' ', 16, 0},
};

// Stops at the null end of the vector; ASSERT_LT ends the test before indexing past the table if
// the vector is longer, and the count check afterwards catches a shorter one.
TEST(TargetList, HoldsTheNineTargetsInOrderWithTheirIdentity) {
  size_t i = 0;
  for (; veld_target_vector[i] != nullptr; ++i) {
    ASSERT_LT(i, std::size(expected_targets));
    const ExpectedTarget &want = expected_targets[i];
    const veld_target *t = veld_target_vector[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(t, want.vector);
    EXPECT_STREQ(t->name, want.name);
    EXPECT_EQ(t->flavour, want.flavour);
    EXPECT_EQ(t->byte_order, want.byte_order);
    EXPECT_EQ(t->header_byte_order, want.byte_order);
    EXPECT_EQ(t->object_flags, want.object_flags);
    EXPECT_EQ(t->section_flags, want.section_flags);
    EXPECT_EQ(t->symbol_leading_char, 0);
    EXPECT_EQ(t->ar_pad_char, want.ar_pad_char);
    EXPECT_EQ(t->ar_max_namelen, want.ar_max_namelen);
    EXPECT_EQ(t->match_priority, want.match_priority);
  }
  EXPECT_EQ(i, std::size(expected_targets));
  // Only elf32-avr is a default, and the list ends right after it; the associated vector is empty.
  EXPECT_EQ(veld_default_vector[0], &veld_elf32_avr_vec);
  EXPECT_EQ(veld_default_vector[1], nullptr);
  EXPECT_EQ(_veld_associated_vector[0], nullptr);
}

TEST(TargetList, ByteOrderAccessorsFollowTheFormat) {
  // Read as 0x78563412 in little-endian order and 0x12345678 in big-endian order.
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(veld_elf32_avr_vec.header_get32(bytes), 0x78563412u);
  EXPECT_EQ(veld_elf32_little_generic_vec.get16(bytes), 0x3412u);
  EXPECT_EQ(veld_elf32_big_generic_vec.header_get32(bytes), 0x12345678u);
  EXPECT_EQ(veld_elf32_big_generic_vec.get16(bytes), 0x1234u);
  // Formats without a byte order read big-endian.
  EXPECT_EQ(srec_vec.get32(bytes), 0x12345678u);
  EXPECT_EQ(ihex_vec.header_get16(bytes), 0x1234u);
}

TEST(TargetList, EveryTargetRefusesUnknownFormatAndWritesNothingUnknown) {
  for (const veld_target *const *t = veld_target_vector; *t != nullptr; ++t) {
    SCOPED_TRACE((*t)->name);
    // The error is reset before each slot, so the code read afterwards comes from that call alone.
    veld_set_error(veld_error_none);
    // Called with a null descriptor, so the unknown-format slots must refuse without touching it.
    EXPECT_EQ((*t)->check_format[veld_unknown](nullptr), nullptr);
    EXPECT_EQ(veld_get_error(), veld_error_wrong_format);
    veld_set_error(veld_error_none);
    EXPECT_FALSE((*t)->set_format[veld_unknown](nullptr));
    EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
    // The write slot only has to report failure; its error is not checked.
    EXPECT_FALSE((*t)->write_contents[veld_unknown](nullptr));
    // Never called by this system, yet fixed for every target.
    EXPECT_TRUE((*t)->merge_private_veld_data(nullptr, nullptr));
    EXPECT_TRUE((*t)->set_private_flags(nullptr, 0));
    EXPECT_FALSE((*t)->is_target_special_symbol(nullptr, nullptr));
    EXPECT_EQ((*t)->make_debug_symbol(nullptr, nullptr, 0), nullptr);
  }
}

// The three ELF targets share every format function and differ only in backend data and byte
// order.
TEST(TargetList, ElfTargetsShareTheElfSlotsAndPointAtTheirBackEnds) {
  const veld_target *elf[] = {&veld_elf32_avr_vec,
                              &veld_elf32_little_generic_vec,
                              &veld_elf32_big_generic_vec};
  for (const veld_target *t : elf) {
    SCOPED_TRACE(t->name);
    EXPECT_EQ(t->check_format[veld_object], veld_elf32_object_p);
    EXPECT_EQ(t->check_format[veld_archive], veld_generic_archive_p);
    EXPECT_EQ(t->set_format[veld_object], veld_elf_make_object);
    EXPECT_EQ(t->close_and_cleanup, _veld_elf_close_and_cleanup);
    EXPECT_EQ(t->new_section_hook, _veld_elf_new_section_hook);
    EXPECT_EQ(t->openr_next_archived_file,
              veld_generic_openr_next_archived_file);
    ASSERT_NE(t->backend_data, nullptr);
  }
  EXPECT_EQ(veld_elf32_avr_vec.backend_data, &elf32_avr_backend);
  EXPECT_EQ(veld_elf32_little_generic_vec.backend_data,
            &elf32_generic_backend);
  EXPECT_EQ(veld_elf32_big_generic_vec.backend_data, &elf32_generic_backend);
  // The little and big generic targets name each other as alternatives; elf32-avr has none.
  EXPECT_EQ(veld_elf32_little_generic_vec.alternative_target,
            &veld_elf32_big_generic_vec);
  EXPECT_EQ(veld_elf32_big_generic_vec.alternative_target,
            &veld_elf32_little_generic_vec);
  EXPECT_EQ(veld_elf32_avr_vec.alternative_target, nullptr);
  EXPECT_EQ(srec_vec.backend_data, nullptr);
  EXPECT_EQ(srec_vec.alternative_target, nullptr);
  // The text image targets close with the archive cleanup rather than the ELF one.
  for (const veld_target *t : {&srec_vec, &ihex_vec, &binary_vec})
    EXPECT_EQ(t->close_and_cleanup, _veld_archive_close_and_cleanup);
}

// A stand-in descriptor record: veld_find_target only touches the target
// and the target_defaulted bit.
struct FindCase {
  const char *argument;   // the name passed, or null
  const char *env;        // DAZIZODIRO, or null for unset
  const char *expected;   // target name, or null for no target
  // The defaulted bit expected after the call.
  bool defaulted;
};

// The argument wins over DAZIZODIRO, "default" from either source gives elf32-avr with the bit
// left set, and names such as avr-unknown-none or avr-atmel-elf resolve to elf32-avr.
TEST(FindTarget, ChoosesByNamePatternEnvironmentOrDefault) {
  const FindCase cases[] = {
      {nullptr, nullptr, "elf32-avr", true},
      {"default", nullptr, "elf32-avr", true},
      {nullptr, "default", "elf32-avr", true},
      {"elf32-big", nullptr, "elf32-big", false},
      {"ihex", "elf32-little", "ihex", false},
      {nullptr, "elf32-little", "elf32-little", false},
      {"binary", nullptr, "binary", false},
      {"avr-unknown-none", nullptr, "elf32-avr", false},
      {nullptr, "avr-atmel-elf", "elf32-avr", false},
      // Names compare exactly and patterns match the whole name.
      {"ELF32-AVR", nullptr, nullptr, false},
      {"avr", nullptr, nullptr, false},
      {"avr-none", nullptr, nullptr, false},
      {nullptr, "no-such-target", nullptr, false},
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(std::string(c.argument ? c.argument : "(null)") + " / " +
                 (c.env ? c.env : "(unset)"));
    TargetEnvironment env(c.env);
    // Starts on ihex with the defaulted bit set, so a failed lookup can be seen to keep the target
    // while clearing the bit.
    veld record{};
    record.target = &ihex_vec;
    record.target_defaulted = 1;
    veld_set_error(veld_error_none);
    const veld_target *found = veld_find_target(c.argument, &record);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(veld_get_error(), veld_error_invalid_target);
      // The target stays; the defaulted bit is already cleared.
      EXPECT_EQ(record.target, &ihex_vec);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->name, c.expected);
      EXPECT_EQ(record.target, found);
      EXPECT_EQ(veld_get_error(), veld_error_none);
    }
    EXPECT_EQ(record.target_defaulted, c.defaulted ? 1u : 0u);
  }
}

TEST(FindTarget, WorksWithoutADescriptor) {
  TargetEnvironment env(nullptr);
  // With no descriptor the lookup still returns targets; a null name with DAZIZODIRO unset gives
  // the default elf32-avr.
  EXPECT_EQ(veld_find_target("tekhex", nullptr), &tekhex_vec);
  EXPECT_EQ(veld_find_target(nullptr, nullptr), &veld_elf32_avr_vec);
  EXPECT_EQ(veld_find_target("nothing", nullptr), nullptr);
}

}  // namespace
