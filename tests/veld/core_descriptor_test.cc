// Descriptors and the memory they own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/objalloc.h"
#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"

namespace {

// A descriptor fresh from _veld_new_veld has no format, direction, stream, position or sections
// yet, but it already points at the default architecture and owns a pool and a section table;
// _veld_delete_veld is the matching release.
TEST(CoreDescriptor, NewDescriptorStartsEmpty) {
  veld *abfd = _veld_new_veld();
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->format, veld_unknown);
  EXPECT_EQ(abfd->direction, veld_no_direction);
  EXPECT_EQ(abfd->stream, nullptr);
  EXPECT_EQ(abfd->position, 0);
  EXPECT_EQ(abfd->section_first, nullptr);
  EXPECT_EQ(abfd->section_last, nullptr);
  EXPECT_EQ(abfd->section_count, 0u);
  EXPECT_EQ(abfd->arch, &veld_default_arch_struct);
  EXPECT_STREQ(abfd->arch->printable_name, "unknown");
  // The table's size is set to 13 from the start, while its count stays 0 until a section is made.
  EXPECT_EQ(abfd->section_table.size, 13u);
  EXPECT_EQ(abfd->section_table.count, 0u);
  EXPECT_NE(abfd->pool, nullptr);
  EXPECT_EQ(abfd->flags, 0u);
  // With cacheable at 0, the open-file cache tests show a stream is never closed by the cache
  // until a caller sets this flag.
  EXPECT_EQ(abfd->cacheable, 0u);
  EXPECT_EQ(abfd->member_data, nullptr);
  _veld_delete_veld(abfd);
}

// Ids come from the global _veld_id_counter, and deleting a descriptor never steps it back: if
// first gets n and second n + 1, and both are deleted, third still gets n + 2.
TEST(CoreDescriptor, IdsCountUpAndAreNeverReused) {
  veld *first = _veld_new_veld();
  veld *second = _veld_new_veld();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->id, first->id + 1);
  const uint32_t last = second->id;
  _veld_delete_veld(first);
  _veld_delete_veld(second);
  veld *third = _veld_new_veld();
  EXPECT_EQ(third->id, last + 1);
  // After third took last + 1, the counter holds the next id to hand out, which is last + 2.
  EXPECT_EQ(_veld_id_counter, last + 2);
  _veld_delete_veld(third);
}

TEST(CoreDescriptor, DeletingFreesPoolSectionsAndMemberRecord) {
  // Everything here is released by the delete; the sanitizer build's leak
  // check fails the test otherwise.
  veld *abfd = core_test::memory_veld("data");
  ASSERT_NE(abfd, nullptr);
  // Two hundred 100-byte blocks plus one 100000-byte block give the pool plenty to free, so a leak
  // of any of its memory would show.
  for (int i = 0; i < 200; ++i) ASSERT_NE(veld_alloc(abfd, 100), nullptr);
  ASSERT_NE(veld_alloc(abfd, 100000), nullptr);
  ASSERT_NE(veld_make_section_anyway_with_flags(abfd, ".text", 0), nullptr);
  // member_data comes from calloc and not from the pool, so the leak check passes only if closing
  // the descriptor frees this record as well.
  abfd->member_data = static_cast<archive_member_data *>(
      std::calloc(1, sizeof(archive_member_data)));
  EXPECT_EQ(core_test::close_veld(abfd), 0);
}

// _veld_free_cached_info drops the pool and nulls every pointer into it: sections, format_data,
// user_data and the section table's memory. The descriptor itself stays and must still be closed.
TEST(CoreDescriptor, FreeCachedInfoDropsPoolOnce) {
  veld *abfd = core_test::memory_veld("");
  ASSERT_NE(veld_make_section_anyway_with_flags(abfd, ".data", 0), nullptr);
  abfd->format_data = veld_alloc(abfd, 16);
  abfd->user_data = abfd;
  EXPECT_TRUE(_veld_free_cached_info(abfd));
  EXPECT_EQ(abfd->pool, nullptr);
  EXPECT_EQ(abfd->section_first, nullptr);
  EXPECT_EQ(abfd->section_last, nullptr);
  EXPECT_EQ(abfd->format_data, nullptr);
  EXPECT_EQ(abfd->user_data, nullptr);
  EXPECT_EQ(abfd->section_table.memory, nullptr);
  // A second call finds nothing to free; allocation now fails cleanly.
  EXPECT_TRUE(_veld_free_cached_info(abfd));
  veld_set_error(veld_error_none);
  // With the pool gone, veld_alloc has nothing to carve from, so it returns null and records
  // veld_error_no_memory.
  EXPECT_EQ(veld_alloc(abfd, 8), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_no_memory);
  EXPECT_EQ(core_test::close_veld(abfd), 0);
}

// Each pool allocation is rounded up to a multiple of 8, so a zero-byte request still gets a block
// of its own.
TEST(CoreMemory, ZeroSizeAllocationsAreDistinctEightByteBlocks) {
  veld *abfd = _veld_new_veld();
  auto *a = static_cast<char *>(veld_alloc(abfd, 0));
  auto *b = static_cast<char *>(veld_alloc(abfd, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  // The gap is compared as an absolute value, so the check holds whichever way successive blocks
  // are laid out.
  EXPECT_GE(b > a ? b - a : a - b, 8);
  // Odd sizes are rounded up: the next block starts 8 bytes further on.
  auto *c = static_cast<char *>(veld_alloc(abfd, 3));
  auto *d = static_cast<char *>(veld_alloc(abfd, 1));
  // The 3-byte request rounds up to 8, so d starts exactly 8 bytes after c.
  EXPECT_EQ(d - c, 8);
  _veld_delete_veld(abfd);
}

TEST(CoreMemory, ZallocClearsItsBlock) {
  veld *abfd = _veld_new_veld();
  // Dirty a block, release it and take the same memory back zeroed.
  auto *dirty = static_cast<unsigned char *>(veld_alloc(abfd, 64));
  std::memset(dirty, 0xAB, 64);
  // veld_release gives back dirty and everything allocated after it, so the next request of the
  // same size lands at the same address and must clear the 0xAB bytes.
  veld_release(abfd, dirty);
  auto *clean = static_cast<unsigned char *>(veld_zalloc(abfd, 64));
  ASSERT_EQ(clean, dirty);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(clean[i], 0) << i;
  // veld_zalloc2 takes a count and an element size; here 4 x 4 makes 16 bytes, all expected to be
  // zero.
  auto *clean2 = static_cast<unsigned char *>(veld_zalloc2(abfd, 4, 4));
  ASSERT_NE(clean2, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(clean2[i], 0) << i;
  _veld_delete_veld(abfd);
}

// veld_release works like a mark: releasing mark also gives back later, and the next 8-byte
// allocation starts at mark again, while keep, made before it, stays allocated.
TEST(CoreMemory, ReleaseGivesBackLaterBlocks) {
  veld *abfd = _veld_new_veld();
  void *keep = veld_alloc(abfd, 24);
  void *mark = veld_alloc(abfd, 8);
  void *later = veld_alloc(abfd, 40);
  ASSERT_NE(later, nullptr);
  veld_release(abfd, mark);
  // Allocation resumes at the released block; the earlier one is untouched.
  EXPECT_EQ(veld_alloc(abfd, 8), mark);
  EXPECT_NE(keep, mark);
  _veld_delete_veld(abfd);
}

// One count and element-size pair, and whether their product should be allocatable.
struct SizeCase {
  veld_size count;
  veld_size element_size;
  bool succeeds;
};

void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << c.count << " x " << c.element_size;
}

class CoreMemorySizes : public testing::TestWithParam<SizeCase> {};

// Each case runs the pool's veld_alloc2 and veld_zalloc2, then the heap's veld_malloc2. Products
// of 2^32 or more must give null with veld_error_no_memory.
TEST_P(CoreMemorySizes, OverflowingProductsFailWithNoMemory) {
  const SizeCase c = GetParam();
  veld *abfd = _veld_new_veld();
  // Zero-filling gigabytes proves nothing more than the plain allocation.
  const bool huge = uint64_t{c.count} * c.element_size > (1u << 20);
  // The loop runs twice (plain, then zeroed), or once when the case is huge and succeeds.
  for (int zeroed = 0; zeroed < (huge && c.succeeds ? 1 : 2); ++zeroed) {
    veld_set_error(veld_error_none);
    void *block = zeroed ? veld_zalloc2(abfd, c.count, c.element_size)
                         : veld_alloc2(abfd, c.count, c.element_size);
    if (c.succeeds) {
      EXPECT_NE(block, nullptr);
      EXPECT_EQ(veld_get_error(), veld_error_none);
    } else {
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(veld_get_error(), veld_error_no_memory);
    }
  }
  if (!c.succeeds) {
    veld_set_error(veld_error_none);
    EXPECT_EQ(veld_malloc2(c.count, c.element_size), nullptr);
    EXPECT_EQ(veld_get_error(), veld_error_no_memory);
  } else {
    void *heap = veld_malloc2(c.count, c.element_size);
    // A zero product may yield null or a block, so only nonzero products must give a block;
    // std::free takes either.
    if (uint64_t{c.count} * c.element_size != 0) EXPECT_NE(heap, nullptr);
    std::free(heap);
  }
  _veld_delete_veld(abfd);
}

// The boundary: 0x10000 x 0xFFFF = 0xFFFF0000 fits, while 0x10000 x 0x10000 and 2 x 0x80000000
// each reach 2^32 and fail. A zero factor succeeds whatever the other one is.
INSTANTIATE_TEST_SUITE_P(
    Products, CoreMemorySizes,
    testing::Values(SizeCase{0x10000, 0x10000, false},
                    SizeCase{0x10000, 0xFFFF, true},
                    SizeCase{0xFFFFFFFF, 2, false},
                    SizeCase{2, 0x80000000, false},
                    SizeCase{0x10002, 0xFFFF, false},
                    SizeCase{0, 0xFFFFFFFF, true},
                    SizeCase{0xFFFFFFFF, 0, true},
                    SizeCase{100, 8, true}));

// Rounding 0xFFFFFFF9 up to a multiple of 8 gives 0x100000000, which no longer fits, so both sizes
// must fail with veld_error_no_memory.
TEST(CoreMemory, RoundingOverflowFailsWithNoMemory) {
  veld *abfd = _veld_new_veld();
  for (veld_size size : {0xFFFFFFF9u, 0xFFFFFFFFu}) {
    veld_set_error(veld_error_none);
    EXPECT_EQ(veld_alloc(abfd, size), nullptr) << size;
    EXPECT_EQ(veld_get_error(), veld_error_no_memory) << size;
    veld_set_error(veld_error_none);
    EXPECT_EQ(veld_zalloc(abfd, size), nullptr) << size;
    EXPECT_EQ(veld_get_error(), veld_error_no_memory) << size;
  }
  _veld_delete_veld(abfd);
}

// These calls work on the C heap, outside any pool, so the block is released with std::free. Each
// growth must keep the first 16 bytes.
TEST(CoreMemory, HeapBlocksGrowAndKeepTheirContents) {
  auto *block = static_cast<char *>(veld_zmalloc(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  std::memcpy(block, "0123456789abcdef", 16);
  block = static_cast<char *>(veld_realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
  block = static_cast<char *>(veld_realloc_or_free(block, 8192));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
  std::free(block);
  // A null block is allocated afresh.
  void *fresh = veld_realloc(nullptr, 32);
  EXPECT_NE(fresh, nullptr);
  std::free(fresh);
}

}  // namespace
