// Recognition of damaged objects: whatever bytes a file holds, the search
// ends with a recognised ELF object or with the descriptor as it was.  Run
// under the sanitizer build this also shows that no damage is read past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/veld/format_test_support.h"
#include "veld/libveld.h"

namespace {

using format_test::fixture;
using format_test::TargetEnvironment;

void *open_bytes(veld *, void *closure) { return closure; }

veld_file_offset read_bytes(veld *, void *stream, void *buf,
                            veld_file_offset nbytes, veld_file_offset offset) {
  const auto *bytes = static_cast<const std::string *>(stream);
  const auto size = static_cast<veld_file_offset>(bytes->size());
  if (offset < 0) return -1;
  if (offset >= size) return 0;
  const veld_file_offset count = std::min(nbytes, size - offset);
  std::memcpy(buf, bytes->data() + offset, static_cast<size_t>(count));
  return count;
}

bool is_elf_target(const veld_target *target) {
  return target == &veld_elf32_avr_vec ||
         target == &veld_elf32_little_generic_vec ||
         target == &veld_elf32_big_generic_vec;
}

TEST(DamagedObjects, EndRecognisedOrUntouched) {
  TargetEnvironment env(nullptr);
  std::mt19937 random(20261213);
  for (const char *name : {"avr5-atmega328p.o", "ppc-be.o", "avr6-exec.elf",
                           "ext-count.o"}) {
    SCOPED_TRACE(name);
    std::ifstream in(fixture(name), std::ios::binary);
    const std::string original(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(original.size(), 52u);
    int recognised = 0;
    for (int round = 0; round < 1500; ++round) {
      std::string bytes = original;
      // Mostly the file header, sometimes anywhere; now and then cut short.
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < changes; ++c) {
        const size_t span = random() % 2 ? 52 : bytes.size();
        const size_t at = random() % span;
        const unsigned choice = random() % 3;
        bytes[at] = static_cast<char>(choice == 0   ? 0xFF
                                      : choice == 1 ? 0x00
                                                    : random() & 0xFF);
      }
      if (random() % 8 == 0) bytes.resize(random() % bytes.size());

      veld *abfd = veld_openr_stream("damaged", nullptr, open_bytes, &bytes,
                                     read_bytes, nullptr, nullptr);
      ASSERT_NE(abfd, nullptr);
      ::testing::internal::CaptureStderr();
      veld_set_error(veld_error_none);
      const bool ok = veld_check_format(abfd, veld_object);
      ::testing::internal::GetCapturedStderr();
      if (ok) {
        ++recognised;
        EXPECT_EQ(abfd->format, veld_object);
        EXPECT_TRUE(is_elf_target(abfd->target)) << abfd->target->name;
      } else {
        EXPECT_EQ(abfd->format, veld_unknown);
        EXPECT_EQ(abfd->target, &veld_elf32_avr_vec);
        // Refused by every reader, an AVR machine the library does not
        // know, or tables that are not in the file: never memory, since
        // every size is proven against the file before it is allocated.
        const veld_error_type error = veld_get_error();
        EXPECT_TRUE(error == veld_error_file_not_recognized ||
                    error == veld_error_bad_value ||
                    error == veld_error_file_truncated)
            << veld_errmsg(error);
      }
      EXPECT_TRUE(veld_close(abfd));
    }
    // Damage that misses everything checked still reads as an object.
    EXPECT_GT(recognised, 0);
  }
}

}  // namespace
