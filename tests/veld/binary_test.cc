// Raw binary (read when named, written as a memory image) and Verilog hex
// (written only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/veld/hex_test_support.h"
#include "tests/veld/error_check.h"
#include "veld/veld.h"

namespace {

using hex_test::Bytes;
using hex_test::Image;
using hex_test::read_file;
using hex_test::read_image;
using hex_test::temp_path;
using hex_test::write_file;
using hex_test::write_image;

// Builds the expected symbol name for a binary input. Every character of the prefix, path and
// suffix outside a-z, A-Z and 0-9 becomes '_', so a temp path with slashes, dots or dashes still
// matches.
std::string mangled(const std::string &path, const char *suffix) {
  std::string name = "_binary_" + path + "_" + suffix;
  for (char &c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9')))
      c = '_';
  return name;
}

// Without a named target the bytes are not recognised, and an error is left. Named as binary, they
// become one .data at address 0 with flags 0x123; even an empty file gives that section, just with
// no contents.
TEST(BinaryReading, OnlyWhenNamed) {
  const std::string path = temp_path("raw.bin");
  // The count of 19 includes the literal's terminating NUL, so 0xFF sits at index 17 and the last
  // byte is zero.
  write_file(path, std::string("\x01\x02 not an object \xff", 19));
  Image image;
  EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                      EXPECT_FALSE(read_image(path, nullptr, &image)));

  Image named;
  ASSERT_TRUE(read_image(path, "binary", &named));
  EXPECT_STREQ(named.target->name, "binary");
  ASSERT_EQ(named.sections.size(), 1u);
  EXPECT_EQ(named.sections[0].name, ".data");
  EXPECT_EQ(named.sections[0].flags, 0x123u);
  EXPECT_EQ(named.sections[0].vma, 0u);
  EXPECT_EQ(named.sections[0].contents.size(), 19u);
  EXPECT_EQ(named.sections[0].contents[17], 0xFF);

  write_file(path, "");
  Image empty;
  ASSERT_TRUE(read_image(path, "binary", &empty));
  ASSERT_EQ(empty.sections.size(), 1u);
  EXPECT_EQ(empty.sections[0].contents.size(), 0u);
}

// start and end are in .data at 0 and at the file size, while size is absolute and holds the file
// size, here 1000.
TEST(BinaryReading, ThreeSymbolsNameTheFile) {
  const std::string path = temp_path("dir-my.file.bin");
  write_file(path, std::string(1000, 'x'));
  Image image;
  ASSERT_TRUE(read_image(path, "binary", &image));
  const std::vector<hex_test::Symbol> want = {
      {mangled(path, "start"), 0, VELD_SYM_GLOBAL, ".data"},
      {mangled(path, "end"), 1000, VELD_SYM_GLOBAL, ".data"},
      {mangled(path, "size"), 1000, VELD_SYM_GLOBAL, "*ABS*"},
  };
  EXPECT_EQ(image.symbols, want);
  EXPECT_EQ(mangled("dir/my-file.bin", "start"),
            "_binary_dir_my_file_bin_start");
}

// Offset 10 reads bytes 10 to 13 of the file; 30 + 4 runs past the 32 bytes, so that read fails.
TEST(BinaryReading, ContentsAtAnOffset) {
  const std::string path = temp_path("offset.bin");
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
  write_file(path, bytes);
  veld *abfd = veld_openr(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(veld_check_format(abfd, veld_object));
  unsigned char got[4];
  ASSERT_TRUE(veld_get_section_contents(abfd, abfd->section_first, got, 10, 4));
  EXPECT_EQ(Bytes(got, got + 4), (Bytes{10, 11, 12, 13}));
  EXPECT_FALSE(veld_get_section_contents(abfd, abfd->section_first, got, 30, 4));
  EXPECT_TRUE(veld_close(abfd));
}

// Only loaded sections count: .bss lacks the load flag and .skip is marked never-load. The image
// therefore spans 0x100 to 0x190, 0x90 bytes, with the 0x70-byte gap between .a and .b filled with
// zeros, whatever order the sections are given in.
TEST(BinaryWriting, TheImageStartsAtTheLowestLoadedAddress) {
  const std::string path = temp_path("image.bin");
  ASSERT_TRUE(write_image(
      path, "binary",
      {{".bss", 0x10, Bytes(4, 9), VELD_SEC_ALLOC | VELD_SEC_HAS_CONTENTS},
       {".b", 0x180, Bytes(16, 2)},
       {".a", 0x100, Bytes(16, 1)},
       {".skip", 0x50, Bytes(4, 7),
        VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS |
            VELD_SEC_NEVER_LOAD}}));
  const std::string image = read_file(path);
  ASSERT_EQ(image.size(), 0x90u);
  EXPECT_EQ(image.substr(0, 16), std::string(16, '\x01'));
  EXPECT_EQ(image.substr(0x10, 0x70), std::string(0x70, '\0'));
  EXPECT_EQ(image.substr(0x80), std::string(16, '\x02'));
}

// Each section starts an @ line of eight hex digits, even .u, which directly follows .t. Bytes go
// sixteen to a row, each followed by a space, and every row ends in CRLF. .n, which has contents
// but no load flag, is not written.
TEST(VerilogWriting, AddressLinesAndRowsOfSixteen) {
  const std::string path = temp_path("image.v");
  Bytes twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i)
    twenty[i] = static_cast<unsigned char>(0xA0 + i);
  ASSERT_TRUE(write_image(path, "verilog",
                          {{".t", 0x1000, twenty}, {".u", 0x1014, {0x5A}},
                           {".n", 0x2000, {1}, VELD_SEC_HAS_CONTENTS}}));
  EXPECT_EQ(read_file(path),
            "@00001000\r\n"
            "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \r\n"
            "B0 B1 B2 B3 \r\n"
            "@00001014\r\n"
            "5A \r\n");
}

// The Verilog format is written only, so even text in its own output form is not recognised.
TEST(VerilogReading, NeverRecognisesAFile) {
  const std::string path = temp_path("read.v");
  write_file(path, "@00001000\r\nA0 A1 \r\n");
  Image image;
  EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                      EXPECT_FALSE(read_image(path, "verilog", &image)));
}

}  // namespace
