// The ELF object recogniser on the fixtures: which back end accepts which
// file, what it records, and how malformed headers are refused.
#include <gtest/gtest.h>

#include <string>

#include "tests/veld/format_test_support.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

using format_test::Descriptor;
using format_test::fixture;
using format_test::open_fixture;
using format_test::TargetEnvironment;

struct DirectCase {
  const char *file;
  const veld_target *target;
  bool accepted;
  veld_error_type error;  // when refused
};

// Each back end's recogniser called on its own, as the search calls it.
TEST(ElfObjectP, EachBackEndAcceptsItsOwnFiles) {
  const DirectCase cases[] = {
      {"avr5-atmega328p.o", &veld_elf32_avr_vec, true, veld_error_none},
      {"avr5-atmega328p.o", &veld_elf32_little_generic_vec, true,
       veld_error_none},
      {"avr5-atmega328p.o", &veld_elf32_big_generic_vec, false,
       veld_error_wrong_format},
      {"avr-old-machine.o", &veld_elf32_avr_vec, true, veld_error_none},
      {"arm-le.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"arm-le.o", &veld_elf32_little_generic_vec, true, veld_error_none},
      {"ppc-be.o", &veld_elf32_little_generic_vec, false,
       veld_error_wrong_format},
      {"ppc-be.o", &veld_elf32_big_generic_vec, true, veld_error_none},
      {"avr-big.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"elf64.o", &veld_elf32_little_generic_vec, false,
       veld_error_wrong_format},
      {"bad-class.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"bad-version.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"bad-encoding.o", &veld_elf32_little_generic_vec, false,
       veld_error_wrong_format},
      {"core.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"rel-no-shdr.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"bad-shentsize.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"bad-sh-link.o", &veld_elf32_little_generic_vec, false,
       veld_error_wrong_format},
      {"ext-count-huge.o", &veld_elf32_avr_vec, false,
       veld_error_wrong_format},
      {"short-header.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"random.bin", &veld_elf32_big_generic_vec, false,
       veld_error_wrong_format},
      // Tables that are not in the file: the short read's own error.
      {"shoff-past-end.o", &veld_elf32_avr_vec, false,
       veld_error_file_truncated},
      {"ext-count-truncated.o", &veld_elf32_avr_vec, false,
       veld_error_file_truncated},
      // So many headers that their records could not be set aside: only
      // the read of the last header tells this from exhausted memory.
      {"ext-count-short-many.o", &veld_elf32_avr_vec, false,
       veld_error_file_truncated},
      {"phnum-huge.o", &veld_elf32_avr_vec, false, veld_error_file_truncated},
  };
  for (const DirectCase &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + c.target->name);
    const std::string path = fixture(c.file);
    Descriptor abfd = open_fixture(path, c.target->name);
    ASSERT_NE(abfd, nullptr);
    veld_set_error(veld_error_none);
    const veld_target *result = veld_elf32_object_p(abfd.get());
    if (c.accepted) {
      EXPECT_EQ(result, c.target);
      ASSERT_NE(elf_tdata(abfd.get()), nullptr);
      EXPECT_EQ(elf_tdata(abfd.get())->backend_id,
                elf_backend(abfd.get())->backend_id);
      // The generic back ends have no architecture: their failed lookup
      // stays behind as the error code of an accepted file.
      EXPECT_EQ(veld_get_error(), c.target == &veld_elf32_avr_vec
                                      ? veld_error_none
                                      : veld_error_bad_value);
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(veld_get_error(), c.error);
    }
  }
}

Descriptor recognise(const std::string &path) {
  TargetEnvironment env(nullptr);
  Descriptor abfd = open_fixture(path);
  EXPECT_NE(abfd, nullptr);
  if (abfd != nullptr) EXPECT_TRUE(veld_check_format(abfd.get(), veld_object));
  return abfd;
}

TEST(ElfObjectP, ARelocatableObjectRecordsItsHeadersAndSections) {
  const std::string path = fixture("avr5-atmega328p.o");
  Descriptor abfd = recognise(path);
  elf_object_data *tdata = elf_tdata(abfd.get());
  ASSERT_NE(tdata, nullptr);
  EXPECT_EQ(tdata->file_header.e_type, ET_REL);
  EXPECT_EQ(tdata->file_header.e_machine, EM_AVR);
  EXPECT_EQ(tdata->header_count, tdata->file_header.e_shnum);
  EXPECT_GT(tdata->header_count, 2u);
  EXPECT_EQ(tdata->program_headers, nullptr);
  EXPECT_EQ(abfd->flags & (VELD_EXECUTABLE | VELD_DYNAMIC | VELD_DEMAND_PAGED),
            0u);
  // Every header pointer points at its own record; section 0 is the null one.
  EXPECT_EQ(tdata->section_headers[0]->sh_type, SHT_NULL);
  veld_section *text = veld_get_section_by_name(abfd.get(), ".text");
  ASSERT_NE(text, nullptr);
  const uint32_t text_index = elf_section_data(text)->this_index;
  EXPECT_EQ(veld_section_from_elf_index(abfd.get(), text_index), text);
  EXPECT_EQ(veld_section_from_elf_index(abfd.get(), tdata->header_count),
            nullptr);
  EXPECT_EQ(veld_section_from_elf_index(abfd.get(), 0xFFFFFFFFu), nullptr);
}

TEST(ElfObjectP, ALinkedExecutableKeepsItsProgramHeaders) {
  const std::string path = fixture("avr6-exec.elf");
  Descriptor abfd = recognise(path);
  ASSERT_EQ(abfd->target, &veld_elf32_avr_vec);
  EXPECT_EQ(abfd->arch->mach, 6u);
  elf_object_data *tdata = elf_tdata(abfd.get());
  EXPECT_EQ(tdata->file_header.e_type, ET_EXEC);
  // A page size of 1 never clears demand paging.
  EXPECT_EQ(abfd->flags & (VELD_EXECUTABLE | VELD_DEMAND_PAGED),
            VELD_EXECUTABLE | VELD_DEMAND_PAGED);
  EXPECT_EQ(abfd->start_address, tdata->file_header.e_entry);
  EXPECT_NE(abfd->start_address, 0u);
  ASSERT_EQ(tdata->file_header.e_phnum, 5u);
  ASSERT_NE(tdata->program_headers, nullptr);
  int loads = 0;
  for (uint32_t i = 0; i < tdata->file_header.e_phnum; ++i)
    if (tdata->program_headers[i].p_type == PT_LOAD) ++loads;
  EXPECT_EQ(loads, 3);
  EXPECT_NE(veld_get_section_by_name(abfd.get(), ".text"), nullptr);
}

TEST(ElfObjectP, AnExecutableWithoutSectionHeaders) {
  const std::string path = fixture("exec-no-shdr.o");
  Descriptor abfd = recognise(path);
  elf_object_data *tdata = elf_tdata(abfd.get());
  ASSERT_NE(tdata, nullptr);
  EXPECT_EQ(abfd->flags & (VELD_EXECUTABLE | VELD_DEMAND_PAGED),
            VELD_EXECUTABLE | VELD_DEMAND_PAGED);
  EXPECT_EQ(abfd->start_address, 0x104u);
  EXPECT_EQ(tdata->header_count, 0u);
  EXPECT_EQ(tdata->section_headers, nullptr);
  EXPECT_EQ(abfd->section_count, 0u);
  ASSERT_NE(tdata->program_headers, nullptr);
  EXPECT_EQ(tdata->program_headers[0].p_type, PT_LOAD);
  EXPECT_EQ(tdata->program_headers[0].p_filesz, 6u);
  EXPECT_EQ(tdata->program_headers[0].p_flags, 0x5u);
}

}  // namespace

namespace {

using format_test::Descriptor;
using format_test::fixture;

Descriptor recognise_quietly(const std::string &path, std::string *diagnostics) {
  format_test::TargetEnvironment env(nullptr);
  Descriptor abfd = format_test::open_fixture(path);
  EXPECT_NE(abfd, nullptr);
  ::testing::internal::CaptureStderr();
  veld_set_error(veld_error_none);
  if (abfd != nullptr) veld_check_format(abfd.get(), veld_object);
  *diagnostics = ::testing::internal::GetCapturedStderr();
  return abfd;
}

TEST(ElfObjectP, ExtendedNumberingComesFromSectionZero) {
  std::string diagnostics;
  Descriptor abfd = recognise_quietly(fixture("ext-count.o"), &diagnostics);
  ASSERT_EQ(abfd->format, veld_object);
  EXPECT_EQ(diagnostics, "");
  elf_object_data *tdata = elf_tdata(abfd.get());
  EXPECT_EQ(tdata->file_header.e_shnum, 4u);
  EXPECT_EQ(tdata->header_count, 4u);
  EXPECT_EQ(tdata->file_header.e_shstrndx, 3u);
  EXPECT_NE(veld_get_section_by_name(abfd.get(), ".text"), nullptr);
}

TEST(ElfObjectP, ACorruptNameTableIndexIsReportedAndIgnored) {
  const std::string path = fixture("shstrndx-out-of-range.o");
  std::string diagnostics;
  Descriptor abfd = recognise_quietly(path, &diagnostics);
  ASSERT_EQ(abfd->format, veld_object);
  EXPECT_EQ(abfd->target, &veld_elf32_avr_vec);
  EXPECT_EQ(elf_tdata(abfd.get())->file_header.e_shstrndx, 0u);
  // Reported once per back end that reads the header table.
  EXPECT_NE(diagnostics.find("VELD: warning: " + path +
                             " has a corrupt string table index - ignoring\n"),
            std::string::npos);
  // Without a name table no section is made.
  EXPECT_EQ(abfd->section_count, 0u);
}

TEST(ElfObjectP, LinkOrderSections) {
  {
    const std::string path = fixture("link-order-unset.o");
    std::string diagnostics;
    Descriptor abfd = recognise_quietly(path, &diagnostics);
    ASSERT_EQ(abfd->format, veld_object);
    EXPECT_EQ(diagnostics,
              "VELD: " + path +
                  ": warning: sh_link not set for section `.ordered'\n");
    veld_section *ordered = veld_get_section_by_name(abfd.get(), ".ordered");
    ASSERT_NE(ordered, nullptr);
    EXPECT_EQ(elf_section_data(ordered)->linked_to, nullptr);
  }
  {
    // Linked to the section-name table, which is no section: refused by
    // every ELF target, each saying why.
    const std::string path = fixture("link-order-to-strtab.o");
    std::string diagnostics;
    Descriptor abfd = recognise_quietly(path, &diagnostics);
    EXPECT_EQ(abfd->format, veld_unknown);
    EXPECT_EQ(veld_get_error(), veld_error_file_not_recognized);
    EXPECT_NE(diagnostics.find("VELD: " + path +
                               ": sh_link [3] in section `.ordered' is "
                               "incorrect\n"),
              std::string::npos);
  }
}

}  // namespace
