// The ELF object recogniser on the fixtures: which back end accepts which
// file, what it records, and how malformed headers are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/veld/error_check.h"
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
      {"bad-sh-info.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
      {"bad-rel-info.o", &veld_elf32_avr_vec, false, veld_error_wrong_format},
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

// A file of almost 3 GiB read through a caller's stream: a little-endian
// AVR header whose section header table starts at `shoff`, section 0 there
// giving the count of headers, and zeros everywhere else.
struct LargeElf {
  std::uint32_t shoff;
  std::uint32_t count;
  unsigned char header[52] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  unsigned char section0[40] = {};

  LargeElf(std::uint32_t table, std::uint32_t headers)
      : shoff(table), count(headers) {
    auto put16 = [](unsigned char *at, unsigned v) {
      at[0] = v & 0xFF, at[1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&](unsigned char *at, std::uint32_t v) {
      put16(at, v & 0xFFFF), put16(at + 2, v >> 16);
    };
    put16(header + 16, ET_REL);
    put16(header + 18, EM_AVR);
    put32(header + 20, 1);
    put32(header + 32, shoff);
    put16(header + 46, ELF32_SHDR_SIZE);  // e_shnum 0: the count is below
    put32(section0 + 20, count);
  }
  std::uint64_t size() const { return std::uint64_t{shoff} + 40; }

  static veld_file_offset read(veld *, void *stream, void *buf,
                               veld_file_offset nbytes,
                               veld_file_offset offset) {
    const auto *file = static_cast<const LargeElf *>(stream);
    if (offset < 0) return -1;
    auto *out = static_cast<unsigned char *>(buf);
    veld_file_offset done = 0;
    for (; done < nbytes && std::uint64_t(offset + done) < file->size();
         ++done) {
      const std::uint64_t at = std::uint64_t(offset + done);
      out[done] = at < 52                ? file->header[at]
                  : at >= file->shoff    ? file->section0[at - file->shoff]
                                         : 0;
    }
    return done;
  }
};

// With the table near the end of 32 bits, the offset of the last of the
// largest number of headers wraps around to a place inside the file; only
// the wrap-around test refuses it before the count sizes the tables.
TEST(ElfObjectP, ATableWhoseEndWrapsAroundIsRefused) {
  LargeElf file(0xB8000000u, ELF_MAX_SECTION_COUNT);
  Descriptor abfd(veld_openr_stream(
      "large", "elf32-avr", [](veld *, void *closure) { return closure; },
      &file, LargeElf::read, nullptr, nullptr));
  ASSERT_NE(abfd, nullptr);
  EXPECT_LEAVES_ERROR(veld_error_wrong_format,
                      EXPECT_EQ(veld_elf32_object_p(abfd.get()), nullptr));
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
