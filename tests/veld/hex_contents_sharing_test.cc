// The text image formats hold an image's bytes once: a writer keeps a
// pointer to contents that the output section holds in memory instead of a
// copy, and a reader parses a section read whole for the first time straight
// into the caller's buffer, keeping a pool copy only for reads that repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/veld/hex_test_support.h"
#include "veld/veld.h"

namespace {

using hex_test::Bytes;
using hex_test::read_file;
using hex_test::temp_path;
using hex_test::write_file;
using hex_test::write_image;

// How the bytes reach the writer.
enum class Lend {
  no,              // a plain buffer: the writer copies it
  own_contents,    // the section's own in-memory contents: borrowed
  other_contents,  // in-memory section, bytes from elsewhere: copied
};

// Writes `bytes` at 0x1234 as one section, then overwrites the caller's
// buffer with 0xEE before the descriptor is closed; returns the file.
std::string write_then_scribble(const char *target, const Bytes &bytes,
                                Lend lend) {
  const std::string path = temp_path(std::string("lend.") + target);
  veld *abfd = veld_openw(path.c_str(), target);
  EXPECT_NE(abfd, nullptr);
  if (abfd == nullptr) return {};
  EXPECT_TRUE(veld_set_format(abfd, veld_object));
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd, ".data", VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS);
  EXPECT_NE(sec, nullptr);
  veld_set_section_size(sec, static_cast<veld_size>(bytes.size()));
  veld_set_section_vma(sec, 0x1234);
  veld_set_section_lma(sec, 0x1234);
  Bytes buffer = bytes;
  Bytes held = bytes;
  if (lend != Lend::no) {
    sec->contents = held.data();
    sec->flags |= VELD_SEC_IN_MEMORY;
  }
  Bytes &given = lend == Lend::own_contents ? held : buffer;
  EXPECT_TRUE(veld_set_section_contents(abfd, sec, given.data(), 0,
                                        static_cast<veld_size>(given.size())));
  std::fill(given.begin(), given.end(), 0xEE);
  EXPECT_TRUE(veld_close(abfd));
  return read_file(path);
}

TEST(HexContentsSharing, WritersBorrowOnlyTheSectionsOwnContents) {
  const Bytes bytes = hex_test::counting_bytes(40);
  const Bytes scribbled(bytes.size(), 0xEE);
  for (const char *target : {"srec", "symbolsrec", "ihex", "verilog"}) {
    SCOPED_TRACE(target);
    const std::string original = temp_path(std::string("orig.") + target);
    const std::string changed = temp_path(std::string("changed.") + target);
    ASSERT_TRUE(write_image(original, target, {{".data", 0x1234, bytes}}));
    ASSERT_TRUE(write_image(changed, target, {{".data", 0x1234, scribbled}}));
    // The headers name the file: compare what follows them.
    const auto body = [](const std::string &text) {
      return text.substr(text.find('\n') + 1);
    };
    const std::string copied = body(read_file(original));
    EXPECT_EQ(body(write_then_scribble(target, bytes, Lend::no)), copied);
    EXPECT_EQ(body(write_then_scribble(target, bytes, Lend::other_contents)),
              copied);
    EXPECT_EQ(body(write_then_scribble(target, bytes, Lend::own_contents)),
              body(read_file(changed)));
  }
}

// Reads `count` bytes at `offset` of the only section of `path` into a
// buffer that starts out filled with 0xAA.
Bytes read_part(veld *abfd, veld_file_offset offset, veld_size count) {
  Bytes out(count, 0xAA);
  veld_section *sec = abfd->section_first;
  EXPECT_NE(sec, nullptr);
  if (sec != nullptr)
    EXPECT_TRUE(veld_get_section_contents(abfd, sec, out.data(), offset,
                                          count));
  return out;
}

TEST(HexContentsSharing, ReadsWholeOrInPartsInAnyOrderGiveTheSameBytes) {
  // 20 bytes at 0x100, in records of 16 and 4 bytes.
  const Bytes bytes = hex_test::counting_bytes(20, 5);
  const Bytes middle(bytes.begin() + 3, bytes.begin() + 9);
  for (const char *target : {"srec", "ihex"}) {
    SCOPED_TRACE(target);
    const std::string path = temp_path(std::string("parts.") + target);
    ASSERT_TRUE(write_image(path, target, {{".data", 0x100, bytes}}));
    // Whole first (straight into the buffer), whole again, then a part.
    veld *abfd = veld_openr(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(veld_check_format(abfd, veld_object));
    ASSERT_EQ(abfd->section_first->size, bytes.size());
    EXPECT_EQ(read_part(abfd, 0, 20), bytes);
    EXPECT_EQ(read_part(abfd, 0, 20), bytes);
    EXPECT_EQ(read_part(abfd, 3, 6), middle);
    EXPECT_TRUE(veld_close(abfd));
    // A part first (into the pool copy), then the whole.
    abfd = veld_openr(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(veld_check_format(abfd, veld_object));
    EXPECT_EQ(read_part(abfd, 3, 6), middle);
    EXPECT_EQ(read_part(abfd, 0, 20), bytes);
    EXPECT_TRUE(veld_close(abfd));
  }
}

// A whole read that the file cannot satisfy fails, and a later read tries
// again rather than trusting what the failed one left.
TEST(HexContentsSharing, AFailedWholeReadIsNotRemembered) {
  const std::string path = temp_path("vanishing.hex");
  write_file(path, ":0400000001020304F2\r\n:00000001FF\r\n");
  veld *abfd = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(veld_check_format(abfd, veld_object));
  // The data record changes type under the reader: it is no longer data.
  write_file(path, ":0400000301020304EF\r\n:00000001FF\r\n");
  veld_set_error(veld_error_none);
  Bytes out(4, 0xAA);
  EXPECT_FALSE(veld_get_section_contents(abfd, abfd->section_first,
                                         out.data(), 0, 4));
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);
  write_file(path, ":0400000001020304F2\r\n:00000001FF\r\n");
  EXPECT_EQ(read_part(abfd, 0, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(veld_close(abfd));
}

}  // namespace
