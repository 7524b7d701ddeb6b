// Tektronix extended hex: records, the chunk store, sections declared by
// symbol records and sections for loose data, symbols, bad input, and the
// records the writer emits.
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

// A record of `type` around `body`, with its length and checksum.
std::string record(char type, const std::string &body) {
  // Checksum weight of a character: digits 0-9, upper case 10-35, '$' 36, '%' 37, '.' 38, '_' 39
  // and lower case 40-65. Any other character counts 0.
  auto weight = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 40);
    if (c == '$') return 36;
    if (c == '%') return 37;
    if (c == '.') return 38;
    if (c == '_') return 39;
    return 0;
  };
  // The length counts every character after '%' except the newline: two length digits, the type,
  // two checksum digits and the body, hence body.size() + 5.
  char length[3];
  std::snprintf(length, sizeof length, "%02X",
                static_cast<unsigned>(body.size() + 5));
  // The checksum sums the weights of the length digits, the type and the body, keeping the low
  // byte. For kEnd that is 0 + 7 + 8 + 1 + 0 = 0x10.
  unsigned sum = weight(length[0]) + weight(length[1]) + weight(type);
  for (char c : body) sum += weight(c);
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xFF);
  return std::string("%") + length + type + checksum + body + "\n";
}

// End record of type 8 whose body is the one-digit number 0.
const std::string kEnd = "%0781010\n";

// Numbers are a digit count followed by that many hex digits, so 3100 is 0x100 and 3110 is 0x110.
// The type-6 record puts bytes 01 02 at 0x100, the first type-3 record declares section T from
// 0x100 to 0x110, and the second gives T the symbol main at 0x104.
const std::string kExample =
    "%0D61A31000102\n%1032C1T131003110\n%113F31T34main3104\n";

TEST(TekhexReading, TheDocumentedExample) {
  const std::string path = temp_path("example.tek");
  write_file(path, kExample);
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image))
      << veld_errmsg(veld_get_error());
  EXPECT_STREQ(image.target->name, "tekhex");
  EXPECT_NE(image.file_flags & VELD_HAS_SYMS, 0u);
  ASSERT_EQ(image.sections.size(), 1u);
  const hex_test::Section &t = image.sections[0];
  EXPECT_EQ(t.name, "T");
  EXPECT_EQ(t.vma, 0x100u);
  EXPECT_EQ(t.lma, 0x100u);  // the load address goes with the vma
  EXPECT_EQ(t.flags, VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD | VELD_SEC_ALLOC);
  // T spans 0x110 - 0x100 = 16 bytes. Only the first two come from the data record; the rest stay
  // zero.
  Bytes want(16, 0);
  want[0] = 1;
  want[1] = 2;
  EXPECT_EQ(t.contents, want);
  ASSERT_EQ(image.symbols.size(), 1u);
  // main's value 0x104 is stored relative to T's vma, giving 4.
  EXPECT_EQ(image.symbols[0],
            (hex_test::Symbol{"main", 4, VELD_SYM_GLOBAL, "T"}));
}

TEST(TekhexReading, WhatTheReaderTakesAndIgnores) {
  // The checksum FF is still accepted. A record whose length is not hex stops reading, so the
  // later data never reaches T. Text outside records is skipped. A type-8 record with a data body
  // leaves T zeroed without stopping the symbol record after it.
  const struct {
    const char *name;
    std::string text;
    std::vector<std::pair<std::string, Bytes>> sections;
  } cases[] = {
      {"checksums are not tested",
       "%0D6FF31000102\n%1032C1T131003110\n", {{"T", [] {
          Bytes b(16);
          b[0] = 1;
          b[1] = 2;
          return b;
        }()}}},
      {"a length that is not hex ends the file",
       "%1032C1T131003110\n%ZZ6xx\n%0D61A31000102\n", {{"T", Bytes(16)}}},
      {"records in any order, text between them",
       "%1032C1T131003110\r\nnote\n junk %0D61A31020304\n%0D61A31000102\n",
       {{"T", [] {
          Bytes b(16);
          b[0] = 1;
          b[1] = 2;
          b[2] = 3;
          b[3] = 4;
          return b;
        }()}}},
      {"other record types are ignored", "%0D81A31000102\n%1032C1T131003110\n",
       {{"T", Bytes(16)}}},
      {"loose data gets sections of its own",
       record('6', "3100AABB") + record('6', "3102CC") +
           record('6', "3200DD") + kEnd,
       {{".sec1", {0xAA, 0xBB, 0xCC}}, {".sec2", {0xDD}}}},
      {"loose data beside a declared section",
       record('6', "30F0112233") + record('3', "1T12F12F2") + kEnd,
       {{"T", {0x22}}, {".sec2", {0x11}}, {".sec3", {0x33}}}},
      {"loose data runs across chunks",
       record('6', "41FFE" + std::string(8, 'A')) + kEnd,
       {{".sec1", Bytes(4, 0xAA)}}},
  };
  // In the loose-data cases, 3100AABB and 3102CC meet at 0x102 and share .sec1, while 0x200 starts
  // .sec2. Beside T, which covers only 0xF1, the bytes at 0xF0 and 0xF2 get sections whose numbers
  // continue after T. Four bytes from 0x1FFE run past 0x2000 and still form one section.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("take.tek");
    write_file(path, c.text);
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image))
        << veld_errmsg(veld_get_error());
    ASSERT_EQ(image.sections.size(), c.sections.size());
    for (size_t i = 0; i < c.sections.size(); ++i) {
      EXPECT_EQ(image.sections[i].name, c.sections[i].first);
      EXPECT_EQ(image.sections[i].contents, c.sections[i].second);
    }
  }
}

TEST(TekhexReading, LooseSectionsSitWhereTheirDataIs) {
  const std::string path = temp_path("loose.tek");
  // 812345678AB is the eight-digit address 0x12345678 with byte AB, and 1012 is the one-digit
  // address 0 with byte 12. The section at 0 comes first in the image although its record is
  // second.
  write_file(path, record('6', "812345678AB") + record('6', "1012") + kEnd);
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image));
  ASSERT_EQ(image.sections.size(), 2u);
  EXPECT_EQ(image.sections[0].vma, 0u);
  EXPECT_EQ(image.sections[0].lma, 0u);
  EXPECT_EQ(image.sections[1].vma, 0x12345678u);
  EXPECT_EQ(image.sections[1].lma, 0x12345678u);
  EXPECT_EQ(image.sections[1].contents, Bytes{0xAB});
}

TEST(TekhexReading, SymbolKindsAndValues) {
  const std::string path = temp_path("symbols.tek");
  // Every record names section D, which the first record declares from 0x100 to 0x200, followed by
  // an item digit: 2 reads as global, 6 as local and 0 as global. Values are stored relative to
  // D's vma, so 0x104 gives 4 and 0xF gives 0xF - 0x100, wrapping below zero.
  write_file(path, record('3', "1D131003200") + record('3', "1D21a3104") +
                       record('3', "1D61b3108") + record('3', "1D01c1F") +
                       kEnd);
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image));
  const std::vector<hex_test::Symbol> want = {
      {"a", 4, VELD_SYM_GLOBAL, "D"},
      {"b", 8, VELD_SYM_LOCAL, "D"},
      {"c", static_cast<veld_vma>(0xFu - 0x100u), VELD_SYM_GLOBAL, "D"},
  };
  EXPECT_EQ(image.symbols, want);
}

TEST(TekhexReading, MalformedRecordsFailRecognition) {
  // Every malformed record, from a bad header length to a number wider than 32 bits or data
  // running past 0xFFFFFFFF, must fail as not recognised with nothing on standard error.
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"symbol item 5", record('3', "1T51a10")},
      {"length below the header", "%04" "6" "00"},
      {"number whose digits run out", record('6', "412")},
      {"number that is not hex", record('6', "2G0")},
      {"odd number of data digits", record('6', "10ABC")},
      {"data digit not hex", record('6', "10AG")},
      {"name longer than the body", record('3', "5ab")},
      {"range item cut short", record('3', "1T1310")},
      {"end below start", record('3', "1T1320310")},
      {"range on a shared section", record('3', "5*ABS*11013100")},
      {"number beyond 32 bits", record('6', "9100000000AA")},
      {"data past 4 GiB", record('6', "8FFFFFFFFAABB")},
      {"record cut short", "%1032C1T13100"},
      {"header cut short", "%103"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("bad.tek");
    write_file(path, c.text);
    Image image;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_image(path, nullptr, &image));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(veld_get_error(), veld_error_file_not_recognized);
  }
}

TEST(TekhexWriting, NumbersNamesAndRecords) {
  const std::string path = temp_path("write.tek");
  const std::string long_name = "abcdefghijklmnopqrst";  // 20 characters
  // The section record 2.a11012 gives name .a, item 1 and the range 0 to 2 in shortest form (10 is
  // the one-digit zero). The 20-character name is cut to 16 and led by length digit 0. The empty
  // alloc-only section gets a range from 0x12345678 to itself and no data record.
  ASSERT_TRUE(write_image(
      path, "tekhex",
      {{".a", 0, {0, 5}},
       {long_name.c_str(), 0x12345678, {}, VELD_SEC_ALLOC}},
      0x100));
  EXPECT_EQ(read_file(path),
            record('6', "100005") +
                record('3', "2.a11012") +
                record('3', "0abcdefghijklmnop18123456788123456" "78") +
                kEnd);
}

TEST(TekhexWriting, DataComesOutNewestChunkFirst) {
  const std::string path = temp_path("chunks.tek");
  ASSERT_TRUE(write_image(path, "tekhex",
                          {{".lo", 0x10, {0x11}}, {".hi", 0x4010, {0x22}}}));
  // The data record for .hi (4401022: address 0x4010, byte 22) comes before the one for .lo
  // (21011: address 0x10, byte 11). The section records keep the order the sections were given in.
  EXPECT_EQ(read_file(path),
            record('6', "4401022") + record('6', "21011") +
                record('3', "3.lo1210211") + record('3', "3.hi14401044011") +
                kEnd);
}

TEST(TekhexWriting, SymbolsByClass) {
  const std::string path = temp_path("symclass.tek");
  const flagword text = VELD_SEC_ALLOC | VELD_SEC_LOAD |
                        VELD_SEC_HAS_CONTENTS | VELD_SEC_CODE |
                        VELD_SEC_READONLY;
  const flagword rodata = VELD_SEC_ALLOC | VELD_SEC_LOAD |
                          VELD_SEC_HAS_CONTENTS | VELD_SEC_DATA |
                          VELD_SEC_READONLY;
  const flagword data = VELD_SEC_ALLOC | VELD_SEC_LOAD |
                        VELD_SEC_HAS_CONTENTS | VELD_SEC_DATA;
  // Code sections use items 3 and 7 for global and local symbols, the other allocated sections use
  // 4 and 8, and section -1 symbols are written under *ABS* with items 2 and 6. The debugging
  // symbol is not written at all.
  ASSERT_TRUE(write_image(
      path, "tekhex",
      {{"T", 0x100, {1}, text}, {"R", 0x200, {2}, rodata},
       {"D", 0x300, {3}, data}},
      0,
      {{"gt", 1, VELD_SYM_GLOBAL, 0},
       {"lt", 2, VELD_SYM_LOCAL, 0},
       {"gr", 3, VELD_SYM_GLOBAL, 1},
       {"lr", 4, VELD_SYM_LOCAL, 1},
       {"gd", 5, VELD_SYM_GLOBAL, 2},
       {"ga", 0x10, VELD_SYM_GLOBAL, -1},
       {"la", 0x11, VELD_SYM_LOCAL, -1},
       {"dbg", 0, VELD_SYM_DEBUGGING, 2}}));
  const std::string text_out = read_file(path);
  for (const std::string &want :
       {record('3', "1T32gt3101"), record('3', "1T72lt3102"),
        record('3', "1R42gr3203"), record('3', "1R82lr3204"),
        record('3', "1D42gd3305"), record('3', "5*ABS*22ga210"),
        record('3', "5*ABS*62la211")})
    EXPECT_NE(text_out.find(want), std::string::npos) << want << text_out;
  EXPECT_EQ(text_out.find("dbg"), std::string::npos);

  // What is written reads back.
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image))
      << veld_errmsg(veld_get_error());
  // The seven symbols written read back as seven.
  EXPECT_EQ(image.symbols.size(), 7u);
}

TEST(TekhexWriting, UndefinedAndCommonSymbolsHaveNoPlace) {
  // A symbol in the undefined or common section makes veld_close fail with wrong_format, after
  // which veld_close_all_done must still succeed.
  for (veld_section *section :
       {veld_und_section_ptr(), veld_com_section_ptr()}) {
    const std::string path = temp_path("undefined.tek");
    veld *abfd = veld_openw(path.c_str(), "tekhex");
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(veld_set_format(abfd, veld_object));
    veld_symbol *sym = veld_make_empty_symbol(abfd);
    ASSERT_NE(sym, nullptr);
    sym->name = "ext";
    sym->section = section;
    // The common symbol is given the global flag; the undefined one gets no flags.
    sym->flags = section == veld_com_section_ptr() ? VELD_SYM_GLOBAL : 0;
    // The table is null-terminated, with 1 passed as its count.
    veld_symbol *table[2] = {sym, nullptr};
    ASSERT_TRUE(veld_set_symtab(abfd, table, 1));
    EXPECT_LEAVES_ERROR(veld_error_wrong_format,
                        EXPECT_FALSE(veld_close(abfd)));
    EXPECT_TRUE(veld_close_all_done(abfd));
  }
}

}  // namespace
