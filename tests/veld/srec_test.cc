// Motorola S-records: recognition, sections, symbols, start address, bad
// input, and the records the writer emits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/veld/hex_test_support.h"
#include "veld/veld.h"

namespace {

using hex_test::Bytes;
using hex_test::Image;
using hex_test::read_file;
using hex_test::read_image;
using hex_test::temp_path;
using hex_test::write_file;
using hex_test::write_image;

// Sixteen data bytes at `address` as an S1 record.
std::string s1(unsigned address, unsigned char fill = 0x11) {
  // Only two address bytes are formatted, so addresses are expected below 0x10000; a larger one
  // would widen the field and no longer match the count and checksum.
  char buf[64];
  // The checksum covers the count byte 0x13 (two address bytes, sixteen data bytes and the
  // checksum byte), both address bytes and the data. For s1(0) the sum is 0x13 + 16 * 0x11 =
  // 0x123, so the record ends in 0xFF - 0x23 = DC.
  unsigned sum = 0x13 + (address >> 8) + (address & 0xFF) + 16u * fill;
  std::snprintf(buf, sizeof buf, "S113%04X", address);
  std::string rec = buf;
  for (int i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", fill);
    rec += buf;
  }
  // Each record ends in a bare newline here; the section cases show the reader also accepts CR LF.
  std::snprintf(buf, sizeof buf, "%02X\n", 255 - (sum & 0xFF));
  return rec + buf;
}

// One recognition attempt. When target is null the read must fail and leave `error` as the
// library's error.
struct RecognitionCase {
  const char *name;
  std::string text;
  const char *target;              // recognised target, or null
  veld_error_type error;           // when not recognised
};

TEST(SrecRecognition, FirstBytesChooseTheTarget) {
  // Lower-case 's', a non-hex count, and inputs of two bytes or none are all rejected as not
  // recognised. A leading '$$' block selects symbolsrec instead of srec.
  const RecognitionCase cases[] = {
      {"header record", "S00F000068656C6C6F202020202000003C\n" + s1(0), "srec",
       veld_error_none},
      {"data record first", s1(0x100), "srec", veld_error_none},
      {"lower-case digits", "s1", nullptr, veld_error_file_not_recognized},
      {"count not hex", "S1G3000011\n", nullptr, veld_error_file_not_recognized},
      {"symbol block", "$$ prog\r\n  main $100\r\n$$ \r\n" + s1(0),
       "symbolsrec", veld_error_none},
      {"too short for either", "S1", nullptr, veld_error_file_not_recognized},
      {"empty", "", nullptr, veld_error_file_not_recognized},
  };
  for (const RecognitionCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses one temporary path, so each write replaces the previous case's file.
    const std::string path = temp_path("recog.srec");
    write_file(path, c.text);
    Image image;
    // No target is named, so the outcome depends only on what the reader recognises in the text.
    const bool ok = read_image(path, nullptr, &image);
    if (c.target != nullptr) {
      ASSERT_TRUE(ok) << veld_errmsg(veld_get_error());
      EXPECT_STREQ(image.target->name, c.target);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(veld_get_error(), c.error);
    }
  }
}

// Expected sections are listed in file order as (vma, size) pairs. The loop also checks that each
// one has lma equal to vma, is named .secN counting from 1, and is filled with s1's default byte
// 0x11.
struct SectionCase {
  const char *name;
  std::string text;
  std::vector<std::pair<veld_vma, veld_size>> sections;  // vma, size
};

TEST(SrecReading, ContiguousRecordsMakeOneSection) {
  // S9 end record with start address 0. Its count 03 covers two address bytes and the checksum,
  // and 0xFF - 0x03 = 0xFC.
  const std::string end = "S9030000FC\n";
  // Only an address gap, or an S0, S5 or '$$' line between data records, splits a section; an
  // unknown S4 record does not. Nothing after the S9 record is read, so the trailing garbage
  // causes no error.
  const SectionCase cases[] = {
      {"three contiguous", s1(0) + s1(0x10) + s1(0x20) + end, {{0, 48}}},
      {"CR LF between", s1(0) + "\r\n" + s1(0x10) + end, {{0, 32}}},
      {"a gap", s1(0) + s1(0x20) + end, {{0, 16}, {0x20, 16}}},
      {"S5 between", s1(0) + "S5030001FB\n" + s1(0x10) + end,
       {{0, 16}, {0x10, 16}}},
      {"S0 between", s1(0) + "S0030000FC\n" + s1(0x10) + end,
       {{0, 16}, {0x10, 16}}},
      {"module line between", s1(0) + "$$ mod\n" + s1(0x10) + end,
       {{0, 16}, {0x10, 16}}},
      {"unknown record type kept in", s1(0) + "S4030000FC\n" + s1(0x10) + end,
       {{0, 32}}},
      {"nothing read after the end", s1(0) + end + "garbage\n" + s1(0x10),
       {{0, 16}}},
  };
  for (const SectionCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("sections.srec");
    write_file(path, c.text);
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image))
        << veld_errmsg(veld_get_error());
    ASSERT_EQ(image.sections.size(), c.sections.size());
    for (size_t i = 0; i < c.sections.size(); ++i) {
      const auto &sec = image.sections[i];
      EXPECT_EQ(sec.name, ".sec" + std::to_string(i + 1));
      EXPECT_EQ(sec.vma, c.sections[i].first);
      EXPECT_EQ(sec.lma, c.sections[i].first);
      EXPECT_EQ(sec.contents.size(), c.sections[i].second);
      // Every section built from data records gets the same three flags.
      EXPECT_EQ(sec.flags,
                VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD | VELD_SEC_ALLOC);
      EXPECT_EQ(sec.contents, Bytes(c.sections[i].second, 0x11));
    }
  }
}

// S9, S8 and S7 carry two, three and four address bytes. For S9031234B6 the checksum is 0xFF -
// (0x03 + 0x12 + 0x34) = 0xB6.
TEST(SrecReading, TerminationRecordsGiveTheStartAddress) {
  const struct {
    const char *record;
    veld_vma start;
  } cases[] = {
      {"S9031234B6", 0x1234},
      {"S8041234565F", 0x123456},
      {"S70512345678E6", 0x12345678},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.record);
    const std::string path = temp_path("start.srec");
    // Each end record follows one data record, and only the end record supplies the start address.
    write_file(path, s1(0) + c.record + "\n");
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image));
    EXPECT_EQ(image.start, c.start);
  }
}

TEST(SrecReading, SymbolLinesBecomeAbsoluteGlobalSymbols) {
  // Inside the '$$ prog' ... '$$ ' block, a line may hold several name and value pairs separated
  // by spaces or a tab. Values are hex after '$'.
  const std::string path = temp_path("symbols.srec");
  write_file(path, "$$ prog\r\n  main $100\r\n  a $1 b $2\r\n c\t$0\n$$ \r\n" +
                       s1(0) + "S9030000FC\n");
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image));
  EXPECT_STREQ(image.target->name, "symbolsrec");
  EXPECT_NE(image.file_flags & VELD_HAS_SYMS, 0u);
  const std::vector<hex_test::Symbol> want = {
      {"main", 0x100, VELD_SYM_GLOBAL, "*ABS*"},
      {"a", 1, VELD_SYM_GLOBAL, "*ABS*"},
      {"b", 2, VELD_SYM_GLOBAL, "*ABS*"},
      {"c", 0, VELD_SYM_GLOBAL, "*ABS*"},
  };
  // Symbols come back in file order, all global and all in the absolute section.
  EXPECT_EQ(image.symbols, want);

  // A plain S-record file may carry symbol lines too.
  write_file(path, s1(0) + "  start 10\n" + "S9030000FC\n");
  Image plain;
  ASSERT_TRUE(read_image(path, nullptr, &plain));
  EXPECT_STREQ(plain.target->name, "srec");
  ASSERT_EQ(plain.symbols.size(), 1u);
  EXPECT_EQ(plain.symbols[0], (hex_test::Symbol{"start", 0x10, VELD_SYM_GLOBAL,
                                                "*ABS*"}));
}

struct BadCase {
  const char *name;
  std::string text;
  veld_error_type error;
  const char *message;  // expected in the diagnostics, or "" for none
};

TEST(SrecReading, BadInputIsRefusedWithItsReason) {
  // s1(0x10) ends in checksum CC followed by a newline, so size() - 2 is the last checksum digit.
  // Flipping its low bit turns 'C' into 'B', giving CB.
  std::string bad_sum = s1(0x10);
  bad_sum[bad_sum.size() - 2] ^= 1;  // checksum off by one
  // Value errors put the 1-based line number in the message, and a control character is printed in
  // octal. The S102 count is below the three bytes that address and checksum need. The S3 record
  // starts at 0xFFFFFFFC with eight data bytes, so its data would run past 0xFFFFFFFF. Input that
  // ends inside a record or a symbol line is reported as truncated with no message.
  const BadCase cases[] = {
      {"bad checksum names its line", s1(0) + bad_sum, veld_error_bad_value,
       ":2: Bad checksum in S-record file"},
      {"stray character", s1(0) + "x\n", veld_error_bad_value,
       ":2: Unexpected character `x' in S-record file"},
      {"control character in octal", s1(0) + "\x01", veld_error_bad_value,
       "Unexpected character `\\001' in S-record file"},
      {"count digit not hex", s1(0) + "S1Z3", veld_error_bad_value,
       "Unexpected character `Z'"},
      {"data digit not hex", "S1070000010G0304F1\n", veld_error_bad_value,
       "Unexpected character `G'"},
      {"count below address and checksum", "S1020000FD\n",
       veld_error_bad_value, ":1: Bad record length in S-record file"},
      {"data past 4 GiB", "S30DFFFFFFFC0102030405060708D5\n",
       veld_error_bad_value, "Bad record length"},
      {"record cut short", s1(0).substr(0, 20), veld_error_file_truncated, ""},
      {"header cut short", s1(0) + "S1", veld_error_file_truncated, ""},
      {"module line without end", s1(0) + "$$ module", veld_error_file_truncated,
       ""},
      {"symbol line without end", s1(0) + "  main $10", veld_error_file_truncated,
       ""},
      {"symbol followed by junk", s1(0) + "  main $10x\n", veld_error_bad_value,
       "Unexpected character `x'"},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("bad.srec");
    write_file(path, c.text);
    Image image;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_image(path, nullptr, &image));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(veld_get_error(), c.error);
    // An empty expected message means nothing may be written to standard error.
    if (*c.message != '\0')
      EXPECT_NE(diagnostics.find(c.message), std::string::npos) << diagnostics;
    else
      EXPECT_EQ(diagnostics, "");
  }
}

// The header carries the name 'x' as byte 0x78, with checksum 0xFF - (0x04 + 0x78) = 0x83. The
// data record sums count, address and bytes (0x07 + 0x12 + 0x34 + 1 + 2 + 3 + 4 = 0x57), giving
// A8. Every line ends in CR LF.
TEST(SrecWriting, RecordsCarryNameDataAndStart) {
  const std::string path = temp_path("write.srec");
  ASSERT_TRUE(write_image(path, "srec", {{".text", 0x1234, {1, 2, 3, 4}}},
                          0x1234, {}, "x"));
  EXPECT_EQ(read_file(path),
            "S00400007883\r\n"
            "S107123401020304A8\r\n"
            "S9031234B6\r\n");
}

// The count 0x2B is two address bytes, forty name bytes and the checksum. The checksum is 0xFF -
// ((0x2B + 40 * 0x6E) & 0xFF) = 0xFF - 0x5B = 0xA4.
TEST(SrecWriting, TheHeaderKeepsFortyCharactersOfTheName) {
  const std::string path = temp_path("longname.srec");
  const std::string name(50, 'n');
  ASSERT_TRUE(write_image(path, "srec", {}, 0, {}, name.c_str()));
  std::string want = "S02B0000";
  for (int i = 0; i < 40; ++i) want += "6E";
  EXPECT_EQ(read_file(path), want + "A4\r\n" + "S9030000FC\r\n");
}

// The record type follows the highest address any section ends at. 0xFFF0 + 16 ends at 0xFFFF and
// keeps S1/S9, while 0xFFF8 + 16 passes 0xFFFF and moves every record to S2/S8. The first data
// record is at 0x10000 whichever order the sections are given in.
TEST(SrecWriting, RecordTypeFollowsTheHighestAddress) {
  const struct {
    const char *name;
    std::vector<hex_test::OutSection> sections;
    const char *data_prefix;
    const char *end_prefix;
  } cases[] = {
      {"below 64 KiB", {{".a", 0xFFF0, Bytes(16, 1)}}, "S113FFF0", "S903"},
      {"crossing 64 KiB", {{".a", 0xFFF8, Bytes(16, 1)}}, "S2140", "S804"},
      {"at 64 KiB", {{".a", 0x10000, Bytes(16, 1)}}, "S214010000", "S804"},
      {"then 16 MiB",
       {{".a", 0x10000, Bytes(16, 1)}, {".b", 0x1000000, Bytes(16, 2)}},
       "S31500010000", "S705"},
      {"order of sections does not matter",
       {{".b", 0x1000000, Bytes(16, 2)}, {".a", 0x10000, Bytes(16, 1)}},
       "S31500010000", "S705"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("types.srec");
    ASSERT_TRUE(write_image(path, "srec", c.sections, 0, {}, "t"));
    const std::string text = read_file(path);
    // The first line is the S0 header, so data starts after its CR LF.
    const size_t first_data = text.find("\r\n") + 2;
    EXPECT_EQ(text.compare(first_data, std::strlen(c.data_prefix),
                           c.data_prefix),
              0)
        << text;
    // Searching back from size() - 3 skips the file's final CR LF and finds the break before the
    // last line, the end record.
    const size_t last_line = text.rfind("\r\n", text.size() - 3) + 2;
    EXPECT_EQ(text.compare(last_line, std::strlen(c.end_prefix), c.end_prefix),
              0)
        << text;
  }
}

// .note lacks the load flag and .debug lacks both alloc and load, so only .text is written: count
// 05, address 0300, bytes 03 03, checksum 0xFF - 0x0E = 0xF1.
TEST(SrecWriting, UnloadedAndEmptySectionsAreLeftOut) {
  const std::string path = temp_path("unloaded.srec");
  ASSERT_TRUE(write_image(
      path, "srec",
      {{".note", 0x100, Bytes(8, 1),
        VELD_SEC_HAS_CONTENTS | VELD_SEC_ALLOC},
       {".debug", 0x200, Bytes(8, 2), VELD_SEC_HAS_CONTENTS},
       {".text", 0x300, Bytes(2, 3)}},
      0, {}, "u"));
  EXPECT_EQ(read_file(path),
            "S00400007586\r\n"
            "S10503000303F1\r\n"
            "S9030000FC\r\n");
}

// main sits in section 0 at 0x100, so it is written as 0x100 + 4 = $104. Symbols with section -1
// are written with their values unchanged. .L1 and the debugging symbol dbg are left out, while
// the local symbol named local is kept.
TEST(SrecWriting, TheSymbolBlockComesFirst) {
  const std::string path = temp_path("symbols-out.srec");
  ASSERT_TRUE(write_image(
      path, "symbolsrec", {{".text", 0x100, {0xAA}}}, 0,
      {{"main", 4, VELD_SYM_GLOBAL, 0},
       {"zero", 0, VELD_SYM_GLOBAL, -1},
       {".L1", 2, VELD_SYM_LOCAL, 0},
       {"dbg", 2, VELD_SYM_LOCAL | VELD_SYM_DEBUGGING, 0},
       {"local", 0x12345678, VELD_SYM_LOCAL, -1}},
      "p"));
  const std::string text = read_file(path);
  // Everything before the S0 header is the symbol block.
  EXPECT_EQ(text.substr(0, text.find("S0")),
            "$$ p\r\n"
            "  main $104\r\n"
            "  zero $0\r\n"
            "  local $12345678\r\n"
            "$$ \r\n");
  // Written symbols read back as absolute ones.
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image));
  // Three symbols come back, and main keeps its written value 0x104.
  ASSERT_EQ(image.symbols.size(), 3u);
  EXPECT_EQ(image.symbols[0].value, 0x104u);
}

}  // namespace
