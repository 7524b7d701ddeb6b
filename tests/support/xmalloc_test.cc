/*
 * Checks the allocation wrappers. xmalloc and xrealloc give a usable block even for zero bytes,
 * xrealloc of null allocates and keeps old contents when growing, and xstrdup copies the string.
 * On failure, xmalloc_failed writes a newline and then "out of memory allocating N bytes". The
 * name from xmalloc_set_program_name is prefixed when it is not empty, and the process exits with
 * status 1.
 */
#include "support/xmalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TEST(CheckedAllocation, ZeroBytesGivesAUsableBlock) {
  auto *block = static_cast<char *>(xmalloc(0));
  ASSERT_NE(block, nullptr);
  block[0] = 'x';
  block = static_cast<char *>(xrealloc(block, 0));
  ASSERT_NE(block, nullptr);
  std::free(block);
}

TEST(CheckedAllocation, ReallocWithoutOldBlockAllocates) {
  auto *block = static_cast<char *>(xrealloc(nullptr, 16));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 16);
  block = static_cast<char *>(xrealloc(block, 4096));
  // Growing from 16 to 4096 bytes must carry the first 16 bytes over, wherever the block moves.
  EXPECT_EQ(block[15], 1);
  std::free(block);
}

TEST(CheckedAllocation, StrdupCopiesTheTerminator) {
  char *copy = xstrdup("text");
  EXPECT_STREQ(copy, "text");
  std::free(copy);
}

TEST(CheckedAllocationDeathTest, FailureMessageWithProgramName) {
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("untwist");
        xmalloc_failed(123);
      },
      testing::ExitedWithCode(1),
      "^\nuntwist: out of memory allocating 123 bytes\n$");
}

TEST(CheckedAllocationDeathTest, FailureMessageWithoutProgramName) {
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("");
        xmalloc_failed(7);
      },
      testing::ExitedWithCode(1), "^\nout of memory allocating 7 bytes\n$");
}

// A size near SIZE_MAX cannot be granted and must reach the failure path; the pattern accepts any
// number because the reported size is not fixed here.
TEST(CheckedAllocationDeathTest, ImpossibleSizeEndsTheProgram) {
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("prog");
        xmalloc(SIZE_MAX - 4096);
      },
      testing::ExitedWithCode(1), "\nprog: out of memory allocating [0-9]+ bytes\n");
  EXPECT_EXIT(
      {
        xmalloc_set_program_name("prog");
        void *block = xmalloc(8);
        xrealloc(block, SIZE_MAX - 4096);
      },
      testing::ExitedWithCode(1), "\nprog: out of memory allocating [0-9]+ bytes\n");
}

}  // namespace
