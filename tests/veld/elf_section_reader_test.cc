// ELF sections: flags from ELF flags and names, relocation sections, groups,
// notes, load addresses, string tables, pseudo sections from program
// headers, and the special-section table.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/veld/error_check.h"
#include "veld/elf-sections.h"
#include "veld/elf-veld.h"
#include "veld/veld.h"

namespace {

// An object opened from a fixture and recognised; closed at the end.
class Object {
 public:
  // A null target lets the library pick one. path_ is declared before abfd_, so it is built first
  // and its c_str() is valid when the file is opened. abfd_ is null if the open fails.
  explicit Object(const std::string &path)
      : path_(path), abfd_(veld_openr(path_.c_str(), nullptr)) {}
  ~Object() {
    if (abfd_ != nullptr) veld_close(abfd_);
  }
  // Copying is disabled because the destructor closes the descriptor. Two copies would close it
  // twice.
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  veld *get() const { return abfd_; }
  // When the open failed, this returns false without calling veld_check_format.
  bool recognise() { return abfd_ != nullptr && veld_check_format(abfd_, veld_object); }
  veld_section *section(const char *name) const { return veld_get_section_by_name(abfd_, name); }

 private:
  std::string path_;
  veld *abfd_;
};

std::string fixture(const char *name) { return std::string(ELF_SECTION_FIXTURES) + "/" + name; }
// Damaged inputs for format checks live under a members subdirectory of the check fixtures, apart
// from the section fixtures.
std::string check_fixture(const char *name) {
  return std::string(CHECK_FIXTURES) + "/members/" + name;
}

struct FlagCase {
  const char *section;
  flagword flags;
};

// Names the case in test listings (the default prints raw bytes,
// pointers included).
void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.section; }

class SectionFlags : public testing::TestWithParam<FlagCase> {};

// CONTENTS is for sections that only carry data. LOADED is for sections that are allocated, loaded
// and have contents.
constexpr flagword CONTENTS = VELD_SEC_HAS_CONTENTS;
constexpr flagword LOADED = VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS;

TEST_P(SectionFlags, FollowFromHeaderAndName) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  const veld_section *sec = object.section(GetParam().section);
  ASSERT_NE(sec, nullptr) << GetParam().section;
  EXPECT_EQ(sec->flags, GetParam().flags) << GetParam().section << std::hex << " got 0x"
                                          << sec->flags;
}

// .bss is allocated but has no contents. .debugfoo gets the debugging flag by its .debug prefix.
// .gdb_index2 does not get it, while .gdb_index does. The .group section also gets EXCLUDE and
// LINK_ONCE, but its member .text.grouped gets neither.
INSTANTIATE_TEST_SUITE_P(
    Sections, SectionFlags,
    testing::Values(
        FlagCase{".text", LOADED | VELD_SEC_READONLY | VELD_SEC_CODE | VELD_SEC_RELOC},
        FlagCase{".data", LOADED | VELD_SEC_DATA},
        FlagCase{".bss", VELD_SEC_ALLOC},
        FlagCase{".rodata.str",
                 LOADED | VELD_SEC_READONLY | VELD_SEC_DATA | VELD_SEC_MERGE | VELD_SEC_STRINGS},
        FlagCase{".tdata", LOADED | VELD_SEC_DATA | VELD_SEC_THREAD_LOCAL},
        FlagCase{".excluded", CONTENTS | VELD_SEC_READONLY | VELD_SEC_EXCLUDE},
        FlagCase{".debug_info", CONTENTS | VELD_SEC_READONLY | VELD_SEC_DEBUGGING},
        FlagCase{".debugfoo", CONTENTS | VELD_SEC_READONLY | VELD_SEC_DEBUGGING},
        FlagCase{".gdb_index", CONTENTS | VELD_SEC_READONLY | VELD_SEC_DEBUGGING},
        FlagCase{".gdb_index2", CONTENTS | VELD_SEC_READONLY},
        FlagCase{".stab", CONTENTS | VELD_SEC_READONLY | VELD_SEC_DEBUGGING},
        FlagCase{".gnu.linkonce.t.foo",
                 LOADED | VELD_SEC_READONLY | VELD_SEC_CODE | VELD_SEC_LINK_ONCE},
        FlagCase{".group", CONTENTS | VELD_SEC_READONLY | VELD_SEC_GROUP | VELD_SEC_EXCLUDE |
                               VELD_SEC_LINK_ONCE},
        FlagCase{".text.grouped", LOADED | VELD_SEC_READONLY | VELD_SEC_CODE},
        FlagCase{".note.gnu.build-id", CONTENTS | VELD_SEC_READONLY},
        // An unknown type below the reserved ranges is still a section.
        FlagCase{".custom", CONTENTS | VELD_SEC_READONLY}));

// Symbol, string and relocation tables are not turned into veld sections, yet their presence still
// sets HAS_RELOC and HAS_SYMS. Their header slots 18 to 20 point at the copies kept in the object
// data.
TEST(ElfSections, TablesTheLibraryKeepsAreNoSections) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  for (const char *name : {".symtab", ".strtab", ".shstrtab", ".rela.text"})
    EXPECT_EQ(object.section(name), nullptr) << name;
  EXPECT_EQ(object.get()->flags & (VELD_HAS_RELOC | VELD_HAS_SYMS),
            VELD_HAS_RELOC | VELD_HAS_SYMS);
  const elf_object_data *tdata = elf_tdata(object.get());
  EXPECT_EQ(tdata->symtab_index, 18u);
  EXPECT_EQ(tdata->section_headers[18], &tdata->symtab_header);
  EXPECT_EQ(tdata->section_headers[19], &tdata->strtab_header);
  EXPECT_EQ(tdata->section_headers[20], &tdata->shstrtab_header);
}

TEST(ElfSections, RelocationsAreAttachedToTheirTarget) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  veld_section *text = object.section(".text");
  ASSERT_NE(text, nullptr);
  // The two relocations come from the .rela.text header, which is attached to .text as its rela
  // header. rel_filepos is that header's file offset. alignment_power 1 means 2-byte alignment.
  EXPECT_EQ(text->reloc_count, 2u);
  EXPECT_TRUE(text->use_rela_p);
  const elf_section_record *data = elf_section_data(text);
  ASSERT_NE(data->rela_header, nullptr);
  EXPECT_EQ(data->rel_header, nullptr);
  EXPECT_EQ(text->rel_filepos, data->rela_header->sh_offset);
  EXPECT_EQ(text->alignment_power, 1u);
}

TEST(ElfSections, GroupMembersCarryTheSignatureName) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  veld_section *group = object.section(".group");
  veld_section *member = object.section(".text.grouped");
  ASSERT_NE(group, nullptr);
  ASSERT_NE(member, nullptr);
  const elf_section_record *member_data = elf_section_data(member);
  // With a single member, the member's next_in_group points back to itself, and the group
  // section's next_in_group points at that member.
  EXPECT_STREQ(member_data->group_name, "group_signature");
  EXPECT_EQ(member_data->next_in_group, member);
  EXPECT_EQ(member_data->group_section, group);
  EXPECT_EQ(elf_section_data(group)->next_in_group, member);
  EXPECT_EQ(elf_tdata(object.get())->group_count, 1u);
}

TEST(ElfSections, BuildIdNoteIsKept) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  const elf_object_data *tdata = elf_tdata(object.get());
  ASSERT_EQ(tdata->build_id_size, 8u);
  const unsigned char expected[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(tdata->build_id, expected, sizeof expected), 0);
}

// With one symbol table, .rela.text is folded into .text as one relocation. With two tables, it
// stays a visible section and .text gets no relocations.
TEST(ElfSections, RelocationsNamingADataSectionUseTheOnlySymbolTable) {
  Object one(fixture("one_symtab.o"));
  ASSERT_TRUE(one.recognise());
  EXPECT_EQ(one.section(".rela.text"), nullptr);
  EXPECT_EQ(one.section(".text")->reloc_count, 1u);

  Object two(fixture("two_symtabs.o"));
  ASSERT_TRUE(two.recognise());
  ASSERT_NE(two.section(".rela.text"), nullptr);
  EXPECT_EQ(two.section(".text")->reloc_count, 0u);
  // The dynamic symbol table is also visible as a section.
  EXPECT_NE(two.section(".dynsym"), nullptr);
}

TEST(ElfSections, LoadAddressesComeFromProgramHeaders) {
  Object object(fixture("executable.o"));
  ASSERT_TRUE(object.recognise());
  const veld_section *data = object.section(".data");
  ASSERT_NE(data, nullptr);
  // The vma is the section address, while the lma of 4 comes from the program header that loads
  // .data.
  EXPECT_EQ(data->vma, 0x800100u);
  EXPECT_EQ(data->lma, 4u);
  EXPECT_EQ(object.section(".text")->lma, 0u);
}

// The test passes by returning at all. The check must fail and leave the format unknown instead of
// following the two string tables into each other.
TEST(ElfSections, StringTablesNamingEachOtherDoNotRecurseForever) {
  Object object(check_fixture("strtab_cycle.o"));
  ASSERT_NE(object.get(), nullptr);
  EXPECT_FALSE(veld_check_format(object.get(), veld_object));
  EXPECT_EQ(object.get()->format, veld_unknown);
}

TEST(ElfSections, SectionsOutsideTheFileFailWithoutReadingThem) {
  Object object(check_fixture("outside.o"));
  ASSERT_NE(object.get(), nullptr);
  EXPECT_LEAVES_ERROR(
      veld_error_file_truncated,
      EXPECT_FALSE(veld_check_format(object.get(), veld_object)));
}

TEST(ElfStrings, LookupsStayInsideTheTable) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  const elf_object_data *tdata = elf_tdata(object.get());
  const unsigned strtab = 19;
  const uint32_t size = tdata->section_headers[strtab]->sh_size;

  // For section index 9999, which does not exist, offset 0 still gives an empty string while
  // offset 1 gives null.
  EXPECT_STREQ(veld_elf_string_from_elf_section(object.get(), 9999, 0), "");
  EXPECT_EQ(veld_elf_string_from_elf_section(object.get(), 9999, 1), nullptr);
  EXPECT_STREQ(veld_elf_string_from_elf_section(object.get(), strtab, 1), "counter");
  // "counter" takes seven bytes plus its terminator, so the next string starts at 1 + 8 = 9.
  EXPECT_STREQ(veld_elf_string_from_elf_section(object.get(), strtab, 9), "group_signature");

  // Only the out-of-range lookup is captured, so the message must match exactly. An offset equal
  // to the table size is already one past the end.
  testing::internal::CaptureStderr();
  EXPECT_EQ(veld_elf_string_from_elf_section(object.get(), strtab, size), nullptr);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "VELD: " + fixture("sections.o") + ": invalid string offset " +
                         std::to_string(size) + " >= " + std::to_string(size) +
                         " for section `.strtab'\n");
}

TEST(ElfPseudoSections, SplitWhenMemoryExceedsTheFile) {
  Object object(fixture("executable.o"));
  ASSERT_TRUE(object.recognise());
  // The struct fields are in the order type, flags, offset, vaddr, paddr, filesz, memsz, align,
  // which differs from the on-file order. With filesz 16 and memsz 32, part a covers the 16 file
  // bytes. Part b covers the other 16 at vma 0x100 + 16 = 0x110 and file position 0x74 + 16,
  // allocated only. PF_X without PF_W gives CODE and READONLY, and align 4 gives power 2.
  elf_program_header split{PT_LOAD, PF_X, 0x74, 0x100, 0x100, 16, 32, 4};
  ASSERT_TRUE(_veld_elf_make_section_from_phdr(object.get(), &split, 3, "load"));
  const veld_section *a = object.section("load3a");
  const veld_section *b = object.section("load3b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->size, 16u);
  EXPECT_EQ(a->flags, LOADED | VELD_SEC_CODE | VELD_SEC_READONLY);
  EXPECT_EQ(b->vma, 0x110u);
  EXPECT_EQ(b->size, 16u);
  EXPECT_EQ(b->filepos, 0x74 + 16);
  EXPECT_EQ(b->flags, VELD_SEC_ALLOC | VELD_SEC_CODE | VELD_SEC_READONLY);
  EXPECT_EQ(b->alignment_power, 2u);

  // When filesz equals memsz, a single section named from the prefix and index is made, without a
  // or b suffixes.
  elf_program_header whole{PT_LOAD, PF_W, 0x74, 0x200, 0x200, 32, 32, 1};
  ASSERT_TRUE(_veld_elf_make_section_from_phdr(object.get(), &whole, 4, "load"));
  EXPECT_NE(object.section("load4"), nullptr);
  EXPECT_EQ(object.section("load4a"), nullptr);
}

struct SpecialCase {
  const char *name;
  bool rela;
  const char *row;  // prefix of the matching row, or null for none
};

void PrintTo(const SpecialCase &c, std::ostream *os) { *os << c.name; }

class SpecialSections : public testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialSections, MatchByPrefixAndSuffix) {
  const char *name = GetParam().name;
  // The list to search is chosen by name[1], the character after the leading dot. The rela flag
  // decides whether the .rel row may match.
  const elf_special_section *row =
      _veld_elf_get_special_section(name, elf_special_sections_for(name[1]), GetParam().rela);
  if (GetParam().row == nullptr) {
    EXPECT_EQ(row, nullptr) << name << " matched " << (row ? row->prefix : "");
  } else {
    ASSERT_NE(row, nullptr) << name;
    EXPECT_STREQ(row->prefix, GetParam().row) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpecialSections,
    testing::Values(SpecialCase{".text", true, ".text"},
                    SpecialCase{".text.hot", true, ".text"},
                    SpecialCase{".textx", true, nullptr},
                    SpecialCase{".rela.text", true, ".rela"},
                    SpecialCase{".rel.dyn", true, ".rel"},
                    SpecialCase{".relfoo", false, ".rel"},
                    SpecialCase{".relfoo", true, nullptr},
                    SpecialCase{".stab.indexstr", true, ".stabstr"},
                    SpecialCase{".stab", true, nullptr},
                    SpecialCase{".note.GNU-stack", true, ".note.GNU-stack"},
                    SpecialCase{".note.ABI-tag", true, ".note"},
                    SpecialCase{".notes", true, ".note"},
                    SpecialCase{".data1", true, ".data1"},
                    SpecialCase{".debug_line", true, ".debug_line"},
                    SpecialCase{".gnu.lto_main", true, ".gnu.lto_"},
                    SpecialCase{".bss.big", true, ".bss"},
                    SpecialCase{".comment.x", true, nullptr}));

// The section's own name picks the list. .tdata yields a writable, allocated, thread-local
// PROGBITS row, and .custom yields none.
TEST(SpecialSections, LookupBySectionChoosesTheLetterList) {
  Object object(fixture("sections.o"));
  ASSERT_TRUE(object.recognise());
  const elf_special_section *row =
      _veld_elf_get_sec_type_attr(object.get(), object.section(".tdata"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->type, SHT_PROGBITS);
  EXPECT_EQ(row->attributes, SHF_ALLOC | SHF_WRITE | SHF_TLS);
  EXPECT_EQ(_veld_elf_get_sec_type_attr(object.get(), object.section(".custom")), nullptr);
}

}  // namespace

namespace {

struct CompressionCase {
  flagword request;
  const char *message;  // null: recognised without complaint
};

void PrintTo(const CompressionCase &c, std::ostream *os) { *os << (c.message ? c.message : "accepted"); }

class CompressionRequests : public testing::TestWithParam<CompressionCase> {};

TEST_P(CompressionRequests, FailWhereTheSectionWouldNeedIt) {
  Object object(fixture("compressed_debug.o"));
  ASSERT_NE(object.get(), nullptr);
  // The request is ORed into the descriptor's flags before recognition so it applies while
  // sections are set up. The error is cleared so any invalid_operation seen comes from this check.
  object.get()->flags |= GetParam().request;
  testing::internal::CaptureStderr();
  veld_set_error(veld_error_none);
  const bool recognised = veld_check_format(object.get(), veld_object);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  if (GetParam().message == nullptr) {
    EXPECT_TRUE(recognised);
    EXPECT_EQ(diagnostics, "");
  } else {
    EXPECT_FALSE(recognised);
    EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
    EXPECT_EQ(diagnostics, "VELD: " + fixture("compressed_debug.o") + ": " +
                               GetParam().message + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CompressionRequests,
    testing::Values(
        CompressionCase{0, nullptr},
        // .zdebug_info starts with "ZLIB": it cannot be decompressed here.
        CompressionCase{VELD_DECOMPRESS,
                        "unable to initialize decompress status for section .zdebug_info"},
        // .zdebug_info is compressed already; .debug_line would need it.
        CompressionCase{VELD_COMPRESS,
                        "unable to initialize compress status for section .debug_line"}));

// A fuzzed archive holds an ARM object whose only group section lies past
// the end of the data; two sections name themselves group members.  The
// first member's set-up reports the group and fails; the second must not
// walk a group without contents.
TEST(ElfSections, GroupPastTheEndLeavesNoGroupWithoutContents) {
  const std::string archive = std::string(CHECK_FIXTURES) + "/elf_group_null_contents.a";
  FILE *in = std::fopen(archive.c_str(), "rb");
  ASSERT_NE(in, nullptr) << archive;
  // Exactly 1089 bytes are read, and the size check confirms the fixture is whole. The offset 68
  // is the 8-byte archive magic plus the 60-byte member header, and the image copied out is 1016
  // bytes.
  std::string bytes(1089, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  ASSERT_EQ(bytes.size(), 1089u);
  // The ELF image starts after the magic and the first member header.
  const std::string path = testing::TempDir() + "elf_group_null_contents.o";
  FILE *out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data() + 68, 1, 1016, out);
  std::fclose(out);

  // The same file is checked under three targets. group_count is only inspected when recognition
  // picked an ELF-flavoured target, but the corrupt-size diagnostic is expected under every
  // target.
  for (const char *target : {"elf32-little", "elf32-big", "elf32-avr"}) {
    veld *abfd = veld_openr(path.c_str(), target);
    ASSERT_NE(abfd, nullptr);
    testing::internal::CaptureStderr();
    const bool recognised = veld_check_format(abfd, veld_object);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    if (recognised && abfd->target->flavour == veld_target_elf_flavour) {
      // No group could be read, so none is kept.
      EXPECT_EQ(elf_tdata(abfd)->group_count, 0xFFFFFFFFu) << target;
    }
    EXPECT_NE(diagnostics.find("Corrupt size field in group section header: 0x1f210"),
              std::string::npos)
        << target << ": " << diagnostics;
    veld_close(abfd);
  }
}

}  // namespace
