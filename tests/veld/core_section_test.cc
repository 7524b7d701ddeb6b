// Sections: creation, lookup by name, the standard sections and reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each test gets a fresh 16-byte in-memory descriptor whose byte at offset n is the hex digit n,
// so file positions can be read straight from the expected text.
class CoreSection : public testing::Test {
 protected:
  void SetUp() override { abfd_ = core_test::memory_veld("0123456789abcdef"); }
  void TearDown() override { core_test::close_veld(abfd_); }

  // Collects section names through veld_map_over_sections, which walks the list in its stored
  // order.
  std::vector<std::string> names_in_order() {
    std::vector<std::string> names;
    veld_map_over_sections(
        abfd_,
        [](veld *, veld_section *sec, void *data) {
          static_cast<std::vector<std::string> *>(data)->push_back(sec->name);
        },
        &names);
    return names;
  }

  veld *abfd_ = nullptr;
};

// The "anyway" maker always creates, even when the name already exists. Lookup by name returns the
// first .text, and the next-by-name link leads to the second; .data has no same-named follower.
TEST_F(CoreSection, SameNamedSectionsStayInCreationOrder) {
  veld_section *first =
      veld_make_section_anyway_with_flags(abfd_, ".text", VELD_SEC_CODE);
  veld_section *data = veld_make_section_anyway_with_flags(abfd_, ".data", 0);
  veld_section *second =
      veld_make_section_anyway_with_flags(abfd_, ".text", VELD_SEC_ALLOC);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(abfd_->section_count, 3u);
  EXPECT_EQ(names_in_order(),
            (std::vector<std::string>{".text", ".data", ".text"}));
  EXPECT_EQ(veld_get_section_by_name(abfd_, ".text"), first);
  EXPECT_EQ(veld_get_next_section_by_name(first), second);
  EXPECT_EQ(veld_get_next_section_by_name(second), nullptr);
  EXPECT_EQ(veld_get_next_section_by_name(data), nullptr);
  EXPECT_EQ(veld_get_section_by_name(abfd_, ".bss"), nullptr);
  // List links, indices and owners.
  EXPECT_EQ(abfd_->section_first, first);
  EXPECT_EQ(abfd_->section_last, second);
  EXPECT_EQ(first->next, data);
  EXPECT_EQ(second->prev, data);
  // Indices follow creation order within the descriptor.
  EXPECT_EQ(first->index, 0);
  EXPECT_EQ(data->index, 1);
  EXPECT_EQ(second->index, 2);
  EXPECT_EQ(second->owner, abfd_);
  EXPECT_EQ(second->flags, VELD_SEC_ALLOC);
}

// Ids come from one counter shared by every descriptor, while indices restart at 0 for each
// descriptor; the test assumes nothing else creates a section between a, b and c.
TEST_F(CoreSection, IdsArePerProcessNotPerDescriptor) {
  veld_section *a = veld_make_section_anyway_with_flags(abfd_, ".a", 0);
  veld_section *b = veld_make_section_anyway_with_flags(abfd_, ".b", 0);
  veld *other = core_test::memory_veld("");
  veld_section *c = veld_make_section_anyway_with_flags(other, ".a", 0);
  EXPECT_GE(a->id, 16);
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(c->id, b->id + 1);
  EXPECT_EQ(c->index, 0);
  core_test::close_veld(other);
}

// Each new section gets a section symbol named after it, pointing back at the section, owned by
// the descriptor, and reachable through symbol_ptr_ptr.
TEST_F(CoreSection, EverySectionGetsItsOwnSymbol) {
  veld_section *sec = veld_make_section_anyway_with_flags(abfd_, ".text", 0);
  ASSERT_NE(sec->symbol, nullptr);
  EXPECT_STREQ(sec->symbol->name, ".text");
  EXPECT_EQ(sec->symbol->section, sec);
  EXPECT_EQ(sec->symbol->flags, VELD_SYM_SECTION);
  EXPECT_EQ(sec->symbol->value, 0u);
  EXPECT_EQ(sec->symbol->owner, abfd_);
  EXPECT_EQ(sec->symbol_ptr_ptr, &sec->symbol);
}

// The "with flags" maker returns null for an existing name and for any of the four standard names,
// and adds nothing, so the count stays at the one section made first.
TEST_F(CoreSection, MakeWithFlagsRefusesStandardAndExistingNames) {
  ASSERT_NE(veld_make_section_with_flags(abfd_, ".text", 0), nullptr);
  for (const char *name : {"*ABS*", "*COM*", "*UND*", "*IND*", ".text"}) {
    veld_set_error(veld_error_bad_value);
    EXPECT_EQ(veld_make_section_with_flags(abfd_, name, 0), nullptr) << name;
    EXPECT_EQ(veld_get_error(), veld_error_bad_value) << name;
  }
  EXPECT_EQ(abfd_->section_count, 1u);
}

// The old-way maker returns the existing section of that name instead of making a second one, and
// creates new ones with no flags.
TEST_F(CoreSection, OldWayFindsOrMakes) {
  veld_section *text = veld_make_section_old_way(abfd_, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags, 0u);
  EXPECT_EQ(veld_make_section_old_way(abfd_, ".text"), text);
  EXPECT_EQ(abfd_->section_count, 1u);
  // A standard name gives the shared standard section, never on the list,
  // and keeps its own symbol.
  veld_section *und = veld_make_section_old_way(abfd_, "*UND*");
  // The standard section is shared, has no owner on its symbol and is never counted in this
  // descriptor.
  EXPECT_EQ(und, veld_und_section_ptr());
  EXPECT_EQ(abfd_->section_count, 1u);
  EXPECT_EQ(und->symbol->owner, nullptr);
  EXPECT_STREQ(und->symbol->name, "*UND*");
}

// Once output has started, all three makers refuse with veld_error_invalid_operation and the list
// stays empty.
TEST_F(CoreSection, NoSectionsOnceOutputStarted) {
  abfd_->output_started = 1;
  using Maker = veld_section *(*)(veld *, const char *);
  // Captureless lambdas turn the three-argument makers into the two-argument Maker pointer type.
  const Maker makers[] = {
      [](veld *d, const char *n) {
        return veld_make_section_anyway_with_flags(d, n, 0);
      },
      [](veld *d, const char *n) {
        return veld_make_section_with_flags(d, n, 0);
      },
      veld_make_section_old_way,
  };
  for (Maker make : makers) {
    veld_set_error(veld_error_none);
    EXPECT_EQ(make(abfd_, ".new"), nullptr);
    EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
  }
  EXPECT_EQ(abfd_->section_count, 0u);
}

// Target hook that fails creation and sets its own error so that the caller's handling of a hook
// failure can be observed.
bool refuse_hook(veld *, veld_section *) {
  veld_set_error(veld_error_wrong_object_format);
  return false;
}

// A failing new_section_hook must leave no trace: the error from the hook survives, nothing is
// listed, and the next successful section still gets index 0.
TEST_F(CoreSection, FailedHookMakesNoSection) {
  veld_target refusing = core_test::test_target();
  refusing.new_section_hook = refuse_hook;
  abfd_->target = &refusing;
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_make_section_anyway_with_flags(abfd_, ".x", 0), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_wrong_object_format);
  EXPECT_EQ(abfd_->section_count, 0u);
  EXPECT_EQ(abfd_->section_first, nullptr);
  // Restored before the local target copy goes out of scope, since the fixture closes abfd_ after
  // this function returns.
  abfd_->target = &core_test::test_target();
  veld_section *made = veld_make_section_anyway_with_flags(abfd_, ".y", 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->index, 0);
}

// Of two .got sections, only the one carrying VELD_SEC_LINKER_CREATED is returned, even though the
// plain one was made first.
TEST_F(CoreSection, LinkerSectionIsTheFirstLinkerCreatedOne) {
  veld_make_section_anyway_with_flags(abfd_, ".got", 0);
  veld_section *made = veld_make_section_anyway_with_flags(
      abfd_, ".got", VELD_SEC_LINKER_CREATED);
  EXPECT_EQ(veld_get_linker_section(abfd_, ".got"), made);
  EXPECT_EQ(veld_get_linker_section(abfd_, ".plt"), nullptr);
}

// Clearing empties the list, the count and the name table together, so lookups fail and names can
// be made again.
TEST_F(CoreSection, ClearingForgetsEverySection) {
  veld_make_section_anyway_with_flags(abfd_, ".text", 0);
  veld_make_section_anyway_with_flags(abfd_, ".data", 0);
  veld_section_list_clear(abfd_);
  EXPECT_EQ(abfd_->section_count, 0u);
  EXPECT_EQ(abfd_->section_first, nullptr);
  EXPECT_EQ(abfd_->section_table.count, 0u);
  EXPECT_EQ(veld_get_section_by_name(abfd_, ".text"), nullptr);
  EXPECT_TRUE(names_in_order().empty());
  // The same name can be made afresh.
  EXPECT_NE(veld_make_section_with_flags(abfd_, ".text", 0), nullptr);
}

TEST_F(CoreSection, ListAndCountMustAgree) {
  veld_make_section_anyway_with_flags(abfd_, ".text", 0);
  abfd_->section_count = 5;
  EXPECT_EXIT(veld_map_over_sections(
                  abfd_, [](veld *, veld_section *, void *) {}, nullptr),
              testing::ExitedWithCode(1), "internal error");
  abfd_->section_count = 1;
}

// The four standard sections are process-wide, take ids 0 to 3, are their own output sections,
// have gc_mark set and no owner, and are reported as constant sections.
TEST(CoreStandardSections, SharedAndSelfReferring) {
  struct Expect {
    veld_section *sec;
    const char *name;
    int id;
    flagword flags;
  };
  const Expect expected[] = {
      {veld_com_section_ptr(), "*COM*", 0, VELD_SEC_IS_COMMON},
      {veld_und_section_ptr(), "*UND*", 1, 0},
      {veld_abs_section_ptr(), "*ABS*", 2, 0},
      {veld_ind_section_ptr(), "*IND*", 3, 0},
  };
  for (const Expect &e : expected) {
    EXPECT_STREQ(e.sec->name, e.name);
    EXPECT_EQ(e.sec->id, e.id);
    EXPECT_EQ(e.sec->flags, e.flags);
    EXPECT_EQ(e.sec->output_section, e.sec);
    EXPECT_EQ(e.sec->gc_mark, 1u);
    EXPECT_EQ(e.sec->owner, nullptr);
    ASSERT_NE(e.sec->symbol, nullptr);
    EXPECT_STREQ(e.sec->symbol->name, e.name);
    EXPECT_EQ(e.sec->symbol->section, e.sec);
    EXPECT_EQ(e.sec->symbol->flags, VELD_SYM_SECTION);
    EXPECT_EQ(e.sec->symbol->value, 0u);
    EXPECT_EQ(e.sec->symbol_ptr_ptr, &e.sec->symbol);
    EXPECT_TRUE(veld_is_const_section(e.sec));
    EXPECT_EQ(veld_get_next_section_by_name(e.sec), nullptr);
  }
}

// ---- contents ----

struct ContentsCase {
  // Offset and count passed to the public reader, and whether that read should succeed.
  veld_file_offset offset;
  veld_size count;
  bool ok;
};

// Lets gtest name each parameter readably in failure output.
void PrintTo(const ContentsCase &c, std::ostream *os) {
  *os << c.count << " at " << c.offset;
}

class CoreSectionContents : public testing::TestWithParam<ContentsCase> {};

// The section covers file bytes 3 to 6, the text "3456". A read succeeds only when offset + count
// is at most 4: {4, 0} is an empty read at the end, {5, 0} starts past it, {2, 4} ends at 6, and
// the negative offset, the huge offset and the huge count all fail with veld_error_bad_value.
TEST_P(CoreSectionContents, PublicReaderChecksTheBounds) {
  const ContentsCase c = GetParam();
  veld *abfd = core_test::memory_veld("0123456789");
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd, ".data", VELD_SEC_HAS_CONTENTS);
  sec->size = 4;
  sec->filepos = 3;
  char buf[8] = {};
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_get_section_contents(abfd, sec, buf, c.offset, c.count),
            c.ok);
  if (c.ok) {
    EXPECT_EQ(std::string(buf, c.count),
              std::string("3456").substr(c.offset, c.count));
    EXPECT_EQ(veld_get_error(), veld_error_none);
  } else {
    EXPECT_EQ(veld_get_error(), veld_error_bad_value);
  }
  core_test::close_veld(abfd);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, CoreSectionContents,
    testing::Values(ContentsCase{0, 4, true}, ContentsCase{2, 2, true},
                    ContentsCase{4, 0, true}, ContentsCase{2, 4, false},
                    ContentsCase{5, 0, false}, ContentsCase{0, 5, false},
                    ContentsCase{-1, 1, false},
                    ContentsCase{0x7FFFFFFFFFFFFFFF, 1, false},
                    ContentsCase{1, 0xFFFFFFFF, false}));

// A section without file contents reads as zeros: only the five requested bytes are cleared and
// the sixth keeps its 'x'. A constructor section also reads as six zeros even though it claims
// contents.
TEST_F(CoreSection, SectionsWithoutFileBytesReadAsZeros) {
  veld_section *bss = veld_make_section_anyway_with_flags(abfd_, ".bss", 0);
  bss->size = 6;
  veld_section *ctors = veld_make_section_anyway_with_flags(
      abfd_, ".ctors", VELD_SEC_CONSTRUCTOR | VELD_SEC_HAS_CONTENTS);
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(veld_get_section_contents(abfd_, bss, buf, 1, 5));
  EXPECT_EQ(std::string(buf, 6), std::string(5, '\0') + "x");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(veld_get_section_contents(abfd_, ctors, buf, 0, 6));
  EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));
}

// For an in-memory section the bound is rawsize (4), not size (100): offset 1 with count 3 fits,
// count 4 reaches 5 and fails with veld_error_bad_value.
TEST_F(CoreSection, InMemoryContentsAreCopied) {
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd_, ".m", VELD_SEC_HAS_CONTENTS | VELD_SEC_IN_MEMORY);
  veld_byte bytes[] = {'m', 'e', 'm', 'o'};
  sec->contents = bytes;
  sec->size = 100;
  sec->rawsize = 4;  // the usable size
  char buf[4];
  EXPECT_TRUE(veld_get_section_contents(abfd_, sec, buf, 1, 3));
  EXPECT_EQ(std::string(buf, 3), "emo");
  veld_set_error(veld_error_none);
  EXPECT_FALSE(veld_get_section_contents(abfd_, sec, buf, 1, 4));
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);

  // With no contents pointer the read fails with veld_error_invalid_operation and clears the
  // in-memory flag.
  sec->contents = nullptr;
  EXPECT_FALSE(veld_get_section_contents(abfd_, sec, buf, 0, 4));
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
  EXPECT_EQ(sec->flags & VELD_SEC_IN_MEMORY, 0u);
}

// The generic reader adds the offset to filepos: 10 + 2 gives file bytes 12 to 15, "cdef". Past
// the section it fails with veld_error_invalid_operation rather than bad_value, and a zero count
// succeeds at any offset.
TEST_F(CoreSection, GenericReaderUsesTheFilePosition) {
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd_, ".text", VELD_SEC_HAS_CONTENTS);
  sec->filepos = 10;
  sec->size = 6;
  char buf[6];
  EXPECT_TRUE(_veld_generic_get_section_contents(abfd_, sec, buf, 2, 4));
  EXPECT_EQ(std::string(buf, 4), "cdef");
  veld_set_error(veld_error_none);
  EXPECT_FALSE(_veld_generic_get_section_contents(abfd_, sec, buf, 3, 4));
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
  EXPECT_TRUE(_veld_generic_get_section_contents(abfd_, sec, buf, 99, 0));
  // A section claiming bytes past the end of the file gives a short read.
  sec->filepos = 14;
  EXPECT_FALSE(_veld_generic_get_section_contents(abfd_, sec, buf, 0, 6));
}

// A compressed section that was never decoded cannot be read: the failure prints the file name and
// section name to stderr and sets veld_error_invalid_operation.
TEST_F(CoreSection, CompressedSectionsCannotBeRead) {
  abfd_->filename = "z.o";
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd_, ".debug_info", VELD_SEC_HAS_CONTENTS);
  sec->size = 4;
  sec->compress_status = COMPRESSED_SECTION_UNDECODED;
  char buf[4];
  veld_set_error(veld_error_none);
  CaptureStderr();
  EXPECT_FALSE(veld_get_section_contents(abfd_, sec, buf, 0, 4));
  EXPECT_EQ(GetCapturedStderr(),
            "VELD: z.o: unable to get decompressed section .debug_info\n");
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);

  // The output pointer is preset to a non-null value to show that the failure clears it.
  veld_byte *whole = reinterpret_cast<veld_byte *>(buf);
  veld_set_error(veld_error_none);
  EXPECT_FALSE(veld_malloc_and_get_section(abfd_, sec, &whole));
  EXPECT_EQ(whole, nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
}

// The whole section is read into a fresh heap buffer that the caller frees; five bytes from file
// offset 4 give "45678".
TEST_F(CoreSection, MallocAndGetReadsTheWholeSection) {
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd_, ".text", VELD_SEC_HAS_CONTENTS);
  sec->filepos = 4;
  sec->size = 5;
  veld_byte *buf = nullptr;
  ASSERT_TRUE(veld_malloc_and_get_section(abfd_, sec, &buf));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "45678");
  std::free(buf);

  // Already decompressed: a copy of the contents.
  veld_byte held[] = {'d', 'o', 'n', 'e', '!'};
  sec->compress_status = DECOMPRESS_SECTION_DONE;
  sec->contents = held;
  ASSERT_TRUE(veld_malloc_and_get_section(abfd_, sec, &buf));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "done!");
  std::free(buf);

  // Nothing to read: success without a buffer.
  sec->compress_status = COMPRESS_SECTION_NONE;
  sec->size = 0;
  buf = held;
  EXPECT_TRUE(veld_malloc_and_get_section(abfd_, sec, &buf));
  EXPECT_EQ(buf, nullptr);

  // A failed read frees the buffer and fails.
  sec->size = 50;
  // Fifty bytes from offset 4 run past the 16-byte file, so the read fails.
  EXPECT_FALSE(veld_malloc_and_get_section(abfd_, sec, &buf));
  EXPECT_EQ(buf, nullptr);
}

// Writing is checked in this order: a section without contents gives veld_error_no_contents, a
// range past the size gives veld_error_bad_value, and an in-range write to a read-only descriptor
// gives veld_error_invalid_operation.
TEST_F(CoreSection, SettingContentsNeedsAWritableDescriptor) {
  veld_section *empty = veld_make_section_anyway_with_flags(abfd_, ".e", 0);
  empty->size = 4;
  veld_section *full = veld_make_section_anyway_with_flags(
      abfd_, ".f", VELD_SEC_HAS_CONTENTS);
  full->size = 4;
  struct Case {
    veld_section *sec;
    veld_file_offset offset;
    veld_size count;
    veld_error_type error;
  };
  const Case cases[] = {
      {empty, 0, 4, veld_error_no_contents},
      {full, 2, 4, veld_error_bad_value},
      {full, 0, 4, veld_error_invalid_operation},
  };
  for (const Case &c : cases) {
    veld_set_error(veld_error_none);
    EXPECT_FALSE(veld_set_section_contents(abfd_, c.sec, "abcd", c.offset,
                                           c.count));
    EXPECT_EQ(veld_get_error(), c.error) << c.sec->name << " " << c.offset;
  }
  // None of the failed writes may mark output as started, otherwise later section creation on this
  // descriptor would be refused.
  EXPECT_EQ(abfd_->output_started, 0u);
}

}  // namespace
