// The ELF header swap-ins in both byte orders, the ELF object data, the
// architecture setter of the back ends and the AVR machine numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

// Writes `value` of `size` bytes at `offset` in the given byte order.
template <size_t N>
void put(std::array<unsigned char, N> &bytes, size_t offset, size_t size,
         uint32_t value, bool big) {
  // For each byte i, shift picks the most significant byte first when big is set and the least
  // significant first otherwise. For value 0x1057 with size 2, big order writes 0x10 then 0x57,
  // and little order writes 0x57 then 0x10. The cast drops any bits above the byte being written.
  for (size_t i = 0; i < size; ++i) {
    const size_t shift = 8 * (big ? size - 1 - i : i);
    bytes[offset + i] = static_cast<unsigned char>(value >> shift);
  }
}

// The parameter picks the byte order. false runs against the little-endian generic target and true
// against the big-endian one. The helper put writes every field in that same order, so one test
// body checks both swap-ins.
class SwapIn : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    record_.target = GetParam() ? &veld_elf32_big_generic_vec
                                : &veld_elf32_little_generic_vec;
  }
  bool big() const { return GetParam(); }
  // Value-initialised, and only its target is filled in by SetUp. The swap-in functions are handed
  // this record and get the byte order from it.
  veld record_{};
};

TEST_P(SwapIn, FileHeader) {
  std::array<unsigned char, ELF32_EHDR_SIZE> raw{};
  // EI_DATA stays 1 in both runs, and the Big run still decodes correctly. So the order the
  // swap-in uses comes from the target set in SetUp, not from these bytes. The ident is compared
  // byte for byte below, so it must come through unswapped.
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 97};
  std::memcpy(raw.data(), ident, sizeof ident);
  put(raw, 16, 2, 2, big());            // e_type
  put(raw, 18, 2, 0x1057, big());       // e_machine
  put(raw, 20, 4, 1, big());            // e_version
  put(raw, 24, 4, 0x80001234, big());   // e_entry: never sign-extended
  put(raw, 28, 4, 52, big());           // e_phoff
  // A value with the top bit set must come back as the same unsigned 32-bit number.
  put(raw, 32, 4, 0xFFFFFFF0, big());   // e_shoff
  put(raw, 36, 4, 0x000000E5, big());   // e_flags
  put(raw, 40, 2, 52, big());
  put(raw, 42, 2, 32, big());
  // 0xFFFF is the largest 16-bit value. This field and e_shstrndx check that it passes through
  // unchanged, with no special meaning applied.
  put(raw, 44, 2, 0xFFFF, big());       // e_phnum
  put(raw, 46, 2, 40, big());
  put(raw, 48, 2, 0xABCD, big());       // e_shnum
  put(raw, 50, 2, 0xFFFF, big());       // e_shstrndx
  elf_file_header h{};
  elf_swap_ehdr_in(&record_, raw, &h);
  EXPECT_EQ(std::memcmp(h.e_ident, raw.data(), EI_NIDENT), 0);
  EXPECT_EQ(h.e_type, 2);
  EXPECT_EQ(h.e_machine, 0x1057);
  EXPECT_EQ(h.e_version, 1u);
  EXPECT_EQ(h.e_entry, 0x80001234u);
  EXPECT_EQ(h.e_phoff, 52u);
  EXPECT_EQ(h.e_shoff, 0xFFFFFFF0u);
  EXPECT_EQ(h.e_flags, 0xE5u);
  EXPECT_EQ(h.e_ehsize, 52u);
  EXPECT_EQ(h.e_phentsize, 32u);
  EXPECT_EQ(h.e_phnum, 0xFFFFu);
  EXPECT_EQ(h.e_shentsize, 40u);
  EXPECT_EQ(h.e_shnum, 0xABCDu);
  EXPECT_EQ(h.e_shstrndx, 0xFFFFu);
}

TEST_P(SwapIn, SectionAndProgramHeaders) {
  std::array<unsigned char, ELF32_SHDR_SIZE> shdr{};
  // These are ten 4-byte words in on-file order: name, type, flags, addr, offset, size, link,
  // info, addralign, entsize. Word i lands at byte offset 4*i.
  const uint32_t shdr_values[] = {7,          SHT_RELA, SHF_ALLOC | SHF_INFO_LINK,
                                  0x80800000, 0xFFFFFFFE, 0x12345678,
                                  3,          4,          8,
                                  12};
  for (size_t i = 0; i < std::size(shdr_values); ++i)
    put(shdr, 4 * i, 4, shdr_values[i], big());
  elf_section_header s{};
  // section and contents are set to non-null addresses here, so the checks after the call show
  // that the swap-in resets them to null rather than leaving them alone.
  s.section = reinterpret_cast<veld_section *>(&s);
  s.contents = reinterpret_cast<unsigned char *>(&s);
  elf_swap_shdr_in(&record_, shdr, &s);
  EXPECT_EQ(s.sh_name, 7u);
  EXPECT_EQ(s.sh_type, SHT_RELA);
  EXPECT_EQ(s.sh_flags, SHF_ALLOC | SHF_INFO_LINK);
  EXPECT_EQ(s.sh_addr, 0x80800000u);
  // The offset is widened without sign extension.
  EXPECT_EQ(s.sh_offset, 0xFFFFFFFE);
  EXPECT_EQ(s.sh_size, 0x12345678u);
  EXPECT_EQ(s.sh_link, 3u);
  EXPECT_EQ(s.sh_info, 4u);
  EXPECT_EQ(s.sh_addralign, 8u);
  EXPECT_EQ(s.sh_entsize, 12u);
  EXPECT_EQ(s.section, nullptr);
  EXPECT_EQ(s.contents, nullptr);

  std::array<unsigned char, ELF32_PHDR_SIZE> phdr{};
  // On file: type, offset, vaddr, paddr, filesz, memsz, flags, align.
  const uint32_t phdr_values[] = {PT_LOAD, 0x54, 0x800100, 0x100,
                                  0x10,    0x20, PF_X | PF_W, 2};
  for (size_t i = 0; i < std::size(phdr_values); ++i)
    put(phdr, 4 * i, 4, phdr_values[i], big());
  elf_program_header p{};
  veld_elf32_swap_phdr_in(&record_, phdr, &p);
  EXPECT_EQ(p.p_type, PT_LOAD);
  EXPECT_EQ(p.p_offset, 0x54u);
  EXPECT_EQ(p.p_vaddr, 0x800100u);
  EXPECT_EQ(p.p_paddr, 0x100u);
  EXPECT_EQ(p.p_filesz, 0x10u);
  EXPECT_EQ(p.p_memsz, 0x20u);
  EXPECT_EQ(p.p_flags, PF_X | PF_W);
  EXPECT_EQ(p.p_align, 2u);
}

// The name generator gives the instances readable "Little" and "Big" suffixes instead of parameter
// indexes.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SwapIn, ::testing::Values(false, true),
                         [](const auto &info) {
                           return info.param ? "Big" : "Little";
                         });

// Each number in listed must map to itself. Every other number maps to 2.
TEST(AvrMachine, ListedNumbersStayAndOthersBecomeAvr2) {
  const uint32_t listed[] = {1,  2,  3,   4,   5,   6,   25,  31, 35,
                             51, 101, 102, 103, 104, 105, 106, 107};
  for (uint32_t m : listed) EXPECT_EQ(elf32_avr_machine_from_number(m), m);
  // These probe the edges of the listed ranges: 7 follows 6, 24 precedes 25, and 100 precedes 101.
  // 108 follows 107, and 0 and 127 are the extremes of seven bits.
  for (uint32_t m : {0u, 7u, 24u, 100u, 108u, 127u})
    EXPECT_EQ(elf32_avr_machine_from_number(m), 2u) << m;
}

// A descriptor with the given target and an empty ELF object record, as the
// recogniser makes it.
class ElfRecord : public ::testing::Test {
 protected:
  // The target and direction must be set before veld_elf_make_object, because the object record
  // reflects both. The back end id follows the target, and output data is allocated only when
  // writing is possible. The descriptor is kept in abfd_ so TearDown can delete it.
  veld *make(const veld_target *target,
             veld_direction direction = veld_read_direction) {
    abfd_ = _veld_new_veld();
    EXPECT_NE(abfd_, nullptr);
    abfd_->target = target;
    abfd_->direction = direction;
    EXPECT_TRUE(veld_elf_make_object(abfd_));
    return abfd_;
  }
  void TearDown() override {
    if (abfd_ != nullptr) _veld_delete_veld(abfd_);
  }
  veld *abfd_ = nullptr;
};

TEST_F(ElfRecord, MakeObjectRecordsTheBackEndAndOutputDataOnlyForWriting) {
  veld *avr = make(&veld_elf32_avr_vec);
  ASSERT_NE(elf_tdata(avr), nullptr);
  EXPECT_EQ(elf_tdata(avr)->backend_id, elf_backend_id::avr);
  EXPECT_EQ(elf_tdata(avr)->output_data, nullptr);
  EXPECT_EQ(elf_tdata(avr)->header_count, 0u);
  // The first descriptor is deleted here and abfd_ is cleared. Otherwise the next make would
  // overwrite the only pointer TearDown deletes.
  _veld_delete_veld(avr);
  abfd_ = nullptr;

  veld *both = make(&veld_elf32_big_generic_vec, veld_both_direction);
  EXPECT_EQ(elf_tdata(both)->backend_id, elf_backend_id::generic);
  ASSERT_NE(elf_tdata(both)->output_data, nullptr);
  // Opening for both directions allocates output data, with program_header_size starting at -1.
  EXPECT_EQ(elf_tdata(both)->output_data->program_header_size, -1);
}

TEST_F(ElfRecord, SetArchMachKeepsTheAvrBackEndToItsArchitecture) {
  veld *abfd = make(&veld_elf32_avr_vec);
  // Machine 5 gives the printable name "avr:5". Machine 0 selects the default AVR entry.
  EXPECT_TRUE(_veld_elf_set_arch_mach(abfd, veld_arch_avr, 5));
  EXPECT_EQ(abfd->arch->mach, 5u);
  EXPECT_STREQ(abfd->arch->printable_name, "avr:5");
  EXPECT_TRUE(_veld_elf_set_arch_mach(abfd, veld_arch_avr, 0));
  EXPECT_TRUE(abfd->arch->the_default);

  // Another architecture fails without an error code of its own.
  veld_set_error(veld_error_none);
  EXPECT_FALSE(
      _veld_elf_set_arch_mach(abfd, static_cast<veld_architecture>(3), 0));
  EXPECT_EQ(veld_get_error(), veld_error_none);

  // An unknown machine is the architecture lookup's failure.
  EXPECT_FALSE(_veld_elf_set_arch_mach(abfd, veld_arch_avr, 7));
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);
  EXPECT_EQ(abfd->arch, &veld_default_arch_struct);
}

// Unlike the AVR back end, the generic back end accepts AVR. For the foreign architecture it gives
// the lookup's bad_value error instead of failing silently.
TEST_F(ElfRecord, SetArchMachOnTheGenericBackEndDefersToTheLookup) {
  veld *abfd = make(&veld_elf32_little_generic_vec);
  EXPECT_TRUE(_veld_elf_set_arch_mach(abfd, veld_arch_avr, 6));
  EXPECT_EQ(abfd->arch->mach, 6u);
  veld_set_error(veld_error_none);
  EXPECT_FALSE(
      _veld_elf_set_arch_mach(abfd, static_cast<veld_architecture>(3), 0));
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);
}

TEST_F(ElfRecord, FinalWriteStoresTheMachineAndTheRelaxationBit) {
  struct Case {
    uint32_t mach;
    uint32_t old_flags;
    uint32_t new_flags;
  };
  // Each case is the machine set before writing, the e_flags before, and the e_flags expected
  // after. For 101 (0x65) with flags 0, the result is 0x80|0x65 = 0xE5. For 5 with 0x1234567F, the
  // low seven bits become 5 and 0x80 is set, giving 0x12345685 with the upper bits kept. For the
  // default arch the stored machine is 2, giving 0x82.
  const Case cases[] = {
      {101, 0x00000000, 0xE5},
      {5, 0x1234567F, 0x12345685},
      {0, 0x00000006, 0x82},
  };
  veld *abfd = make(&veld_elf32_avr_vec);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mach);
    // Machine 0 stands for the default arch struct. It is assigned directly rather than through
    // the machine lookup.
    if (c.mach == 0)
      abfd->arch = &veld_default_arch_struct;
    else
      ASSERT_TRUE(veld_default_set_arch_mach(abfd, veld_arch_avr, c.mach));
    elf_file_header &h = elf_tdata(abfd)->file_header;
    // e_machine is preset to the old AVR number to show that final_write always stores EM_AVR.
    h.e_machine = EM_AVR_OLD;
    h.e_flags = c.old_flags;
    elf32_avr_backend.final_write(abfd, false);
    EXPECT_EQ(h.e_machine, EM_AVR);
    EXPECT_EQ(h.e_flags, c.new_flags);
  }
}

TEST_F(ElfRecord, AvrObjectCheckTakesTheMachineFromTheFlags) {
  struct Case {
    uint16_t e_machine;
    uint32_t e_flags;
    uint32_t mach;
  };
  // The machine is the low seven bits of e_flags when e_machine is an AVR number, old or new: 0x85
  // gives 5, 0x6B gives 107 and 0x19 gives 25. Values outside the list fall back to 2, as 0x07 and
  // 0x64 (100) do. With e_machine 40, the flags are not used and the result is 2.
  const Case cases[] = {
      {EM_AVR, 0x85, 5},  {EM_AVR, 0x07, 2},   {EM_AVR_OLD, 0x6B, 107},
      {EM_AVR, 0x64, 2},  {40, 0x05, 2},       {EM_AVR, 0x19, 25},
  };
  veld *abfd = make(&veld_elf32_avr_vec);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.e_flags);
    elf_tdata(abfd)->file_header.e_machine = c.e_machine;
    elf_tdata(abfd)->file_header.e_flags = c.e_flags;
    // Recognition succeeds for every case, including the non-AVR e_machine, which only changes the
    // machine chosen.
    ASSERT_TRUE(elf32_avr_object_p(abfd));
    EXPECT_EQ(abfd->arch->arch, veld_arch_avr);
    EXPECT_EQ(abfd->arch->mach, c.mach);
  }
}

}  // namespace
