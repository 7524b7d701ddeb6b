// Intel HEX: recognition, sections and address records, start addresses,
// bad input, and the records the writer emits.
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

// One record with its checksum, ending in CR LF.
std::string rec(unsigned address, unsigned type, const Bytes &data) {
  // The nine header characters, and the checksum with CR LF, both fit with room to spare. The
  // address must stay below 0x10000 and the data at most 255 bytes, or the fixed-width fields can
  // no longer hold them.
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X",
                static_cast<unsigned>(data.size()), address, type);
  std::string text = buf;
  // The checksum adds the count, both address bytes, the type and every data byte, then takes the
  // two's complement of the low byte. For kEnd that is 0+0+0+1 = 1, which gives 0xFF.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) +
                 (address & 0xFF) + type;
  for (unsigned char b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    text += buf;
    sum += b;
  }
  // The outer mask turns a sum whose low byte is 0 into 00, rather than 0x100, which would print
  // three digits.
  std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return text + buf;
}

// End-of-file record: no data, address 0, type 1, so its checksum is 0xFF.
const std::string kEnd = ":00000001FF\r\n";

// Each case gives the expected load address and size of each section in file order, and the start
// address. In the combined case, linear base 0x000A gives 0xA0000, segment 0x1000 adds 0x10000 and
// the record's offset adds 0x10. A start segment record of 0x1234:0x5678 gives 0x12340 + 0x5678.
TEST(IhexReading, RecordsAndAddressBasesMakeSections) {
  const struct {
    const char *name;
    std::string text;
    std::vector<std::pair<veld_vma, veld_size>> sections;
    veld_vma start;
  } cases[] = {
      {"contiguous records",
       rec(0, 0, Bytes(16, 1)) + rec(0x10, 0, Bytes(16, 1)) + kEnd,
       {{0, 32}}, 0},
      {"segment base", ":020000021000EC\r\n" + rec(0, 0, Bytes(4, 1)) + kEnd,
       {{0x10000, 4}}, 0},
      {"linear base", ":02000004ABCD82\r\n" + rec(0, 0, Bytes(4, 1)) + kEnd,
       {{0xABCD0000, 4}}, 0},
      {"both bases add", ":02000004000AF0\r\n:020000021000EC\r\n" +
                              rec(0x10, 0, Bytes(2, 1)) + kEnd,
       {{0xA0000 + 0x10000 + 0x10, 2}}, 0},
      {"a gap starts a section",
       rec(0, 0, Bytes(4, 1)) + rec(0x10, 0, Bytes(4, 1)) + kEnd,
       {{0, 4}, {0x10, 4}}, 0},
      {"an address record ends a section",
       rec(0, 0, Bytes(4, 1)) + ":020000020000FC\r\n" + rec(4, 0, Bytes(4, 1)) +
           kEnd,
       {{0, 4}, {4, 4}}, 0},
      {"empty data records make nothing",
       rec(0x40, 0, {}) + rec(0, 0, Bytes(4, 1)) + rec(0x40, 0, {}) +
           rec(4, 0, Bytes(4, 1)) + kEnd,
       {{0, 8}}, 0},
      {"nothing read after the end record",
       rec(0, 0, Bytes(4, 1)) + kEnd + "junk" + rec(0x10, 0, Bytes(4, 1)),
       {{0, 4}}, 0},
      {"end record address is the start", rec(0, 0, Bytes(1, 1)) + ":00123401B9\r\n",
       {{0, 1}}, 0x1234},
      {"start segment address",
       rec(0, 0, Bytes(1, 1)) + ":0400000312345678E5\r\n" + kEnd, {{0, 1}},
       0x12340 + 0x5678},
      {"start linear address",
       rec(0, 0, Bytes(1, 1)) + ":0400000512345678E3\r\n" + kEnd, {{0, 1}},
       0x12345678},
      {"short start linear address",
       rec(0, 0, Bytes(1, 1)) + ":020000051234B3\r\n" + kEnd, {{0, 1}},
       0x12340000},
      {"lower-case digits and bare LF", ":0400000001020304f2\n" + kEnd,
       {{0, 4}}, 0},
      {"no end record", rec(0, 0, Bytes(2, 1)), {{0, 2}}, 0},
  };
  // All cases reuse one path; write_file truncates it, so no earlier case's text remains.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("sections.hex");
    write_file(path, c.text);
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image))
        << veld_errmsg(veld_get_error());
    // No target is named, so the reader has to recognise Intel HEX from the text itself.
    EXPECT_STREQ(image.target->name, "ihex");
    EXPECT_EQ(image.start, c.start);
    ASSERT_EQ(image.sections.size(), c.sections.size());
    for (size_t i = 0; i < c.sections.size(); ++i) {
      const auto &sec = image.sections[i];
      // Sections are named .sec1, .sec2 and so on in the order they are read, with vma equal to
      // lma.
      EXPECT_EQ(sec.name, ".sec" + std::to_string(i + 1));
      EXPECT_EQ(sec.vma, c.sections[i].first);
      EXPECT_EQ(sec.lma, c.sections[i].first);
      EXPECT_EQ(sec.flags,
                VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD | VELD_SEC_ALLOC);
      // Only sizes are checked here; the next test compares the bytes.
      ASSERT_EQ(sec.contents.size(), c.sections[i].second);
    }
  }
}

TEST(IhexReading, ContentsComeBackByteForByte) {
  const Bytes first = hex_test::counting_bytes(20);
  const Bytes second = hex_test::counting_bytes(7, 3);
  const std::string path = temp_path("contents.hex");
  // The 20 bytes split over records at 0x100 and 0x110 join into one section, and the gap before
  // 0x200 starts the second.
  write_file(path, rec(0x100, 0, Bytes(first.begin(), first.begin() + 16)) +
                       rec(0x110, 0, Bytes(first.begin() + 16, first.end())) +
                       rec(0x200, 0, second) + kEnd);
  Image image;
  ASSERT_TRUE(read_image(path, nullptr, &image));
  ASSERT_EQ(image.sections.size(), 2u);
  EXPECT_EQ(image.sections[0].contents, first);
  EXPECT_EQ(image.sections[1].contents, second);
}

TEST(IhexReading, BadInputIsRefusedWithItsReason) {
  // This record's checksum is 0x100 minus (2 + 0x10 + 0x55 + 0x55 = 0xBC), so 0x44. The character
  // three from the end is its low digit, just before CR LF, so it becomes 0x40 and the checksum no
  // longer matches.
  std::string bad_sum = rec(0x10, 0, Bytes(2, 0x55));
  bad_sum[bad_sum.size() - 3] = bad_sum[bad_sum.size() - 3] == '0' ? '1' : '0';
  // In the first case, count 1 plus data 0x55 sums to 86, so the expected checksum is 256 - 86 =
  // 170, while the record carries 0xAB = 171. The :2: prefix names the second line.
  const struct {
    const char *name;
    std::string text;
    veld_error_type error;
    const char *message;
  } cases[] = {
      {"checksum reports both values", rec(0, 0, Bytes(1)) + ":0100000055AB\r\n",
       veld_error_bad_value,
       ":2: bad checksum in Intel Hex file (expected 170, found 171)"},
      {"type 6", rec(0, 0, Bytes(1)) + rec(0, 6, {}), veld_error_bad_value,
       ":2: unrecognized ihex type 6 in Intel Hex file"},
      {"segment record of 4 bytes", rec(0, 0, Bytes(1)) + rec(0, 2, Bytes(4)),
       veld_error_bad_value,
       ":2: bad extended address record length in Intel Hex file"},
      {"start segment of 2 bytes", rec(0, 0, Bytes(1)) + rec(0, 3, Bytes(2)),
       veld_error_bad_value,
       ":2: bad extended start address length in Intel Hex file"},
      {"linear record of 1 byte", rec(0, 0, Bytes(1)) + rec(0, 4, Bytes(1)),
       veld_error_bad_value,
       ":2: bad extended linear address record length in Intel Hex file"},
      {"start linear of 3 bytes", rec(0, 0, Bytes(1)) + rec(0, 5, Bytes(3)),
       veld_error_bad_value,
       ":2: bad extended linear start address length in Intel Hex file"},
      {"stray character", rec(0, 0, Bytes(1)) + "x", veld_error_bad_value,
       ":2: unexpected character `x' in Intel Hex file"},
      {"bad data character is named", rec(0, 0, Bytes(1)) + ":0100000Q00FF\r\n",
       veld_error_bad_value, "unexpected character `Q' in Intel Hex file"},
      {"bad data digit", rec(0, 0, Bytes(1)) + ":01000000G0FF\r\n",
       veld_error_bad_value, "unexpected character `G' in Intel Hex file"},
      {"data past 4 GiB",
       ":02000004FFFFFC\r\n" + rec(0xFFFF, 0, Bytes(2, 1)),
       veld_error_bad_value, "address out of range in Intel Hex file"},
      {"record cut in its header", rec(0, 0, Bytes(1)) + ":0100",
       veld_error_file_truncated, ""},
      {"record cut in its data", rec(0, 0, Bytes(1)) + ":0400000001", 
       veld_error_file_truncated, ""},
      {"checksum off by one", rec(0, 0, Bytes(1)) + bad_sum,
       veld_error_bad_value, "bad checksum in Intel Hex file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("bad.hex");
    write_file(path, c.text);
    Image image;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_image(path, nullptr, &image));
    // Diagnostics are captured from stderr so that each case can require its message there. An
    // empty message means the refusal must print nothing, as for records cut short.
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    // The error code is checked after read_image, whose closing step puts the reader's own error
    // back.
    EXPECT_EQ(veld_get_error(), c.error);
    if (*c.message != '\0')
      EXPECT_NE(diagnostics.find(c.message), std::string::npos) << diagnostics;
    else
      EXPECT_EQ(diagnostics, "");
  }
}

// Each text fails at its first record, and the test requires the error to be file-not-recognised
// rather than a bad value or truncation.
TEST(IhexReading, OnlyAPlausibleFirstRecordIsTried) {
  const char *texts[] = {
      ":0000000X",           // not hexadecimal
      ":00000006FA\r\n",     // type 6 first
      ";0000000100\r\n",     // no colon
      ":000000",             // too short
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    const std::string path = temp_path("first.hex");
    write_file(path, text);
    Image image;
    EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                        EXPECT_FALSE(read_image(path, nullptr, &image)));
  }
}

// The expected texts show the writer's rules: data records carry at most 16 bytes. 0x12345 is
// reached through segment 0x1000 (base 0x10000) plus offset 0x2345, and 0x20000000 through linear
// base 0x2000.
TEST(IhexWriting, SegmentAndLinearRecordsAsAddressesNeedThem) {
  const Bytes forty = hex_test::counting_bytes(40);
  const Bytes two = {0xA1, 0xA2};
  // For 0x1FFF8, the first record stops after 8 bytes at the 0x20000 boundary; the segment moves
  // to 0x2000 and the rest starts at offset 0. Before a linear record, the segment base is reset
  // to 0. A start of 0x12345 becomes segment 0x1000 with offset 0x2345, bytes 10 00 23 45.
  const struct {
    const char *name;
    std::vector<hex_test::OutSection> sections;
    veld_vma start;
    std::string want;
  } cases[] = {
      {"below 64 KiB", {{".t", 0x100, two}}, 0, rec(0x100, 0, two) + kEnd},
      {"segment for 0x12345",
       {{".t", 0x12345, forty}},
       0,
       ":020000021000EC\r\n" +
           rec(0x2345, 0, Bytes(forty.begin(), forty.begin() + 16)) +
           rec(0x2355, 0, Bytes(forty.begin() + 16, forty.begin() + 32)) +
           rec(0x2365, 0, Bytes(forty.begin() + 32, forty.end())) + kEnd},
      {"linear for 0x20000000",
       {{".t", 0x20000000, two}},
       0,
       ":020000042000DA\r\n" + rec(0, 0, two) + kEnd},
      {"a block crossing 64 KiB is split at the boundary",
       {{".t", 0x1FFF8, Bytes(forty.begin(), forty.begin() + 32)}},
       0,
       ":020000021000EC\r\n" +
           rec(0xFFF8, 0, Bytes(forty.begin(), forty.begin() + 8)) +
           ":020000022000DC\r\n" +
           rec(0, 0, Bytes(forty.begin() + 8, forty.begin() + 24)) +
           rec(0x10, 0, Bytes(forty.begin() + 24, forty.begin() + 32)) + kEnd},
      {"from segments to linear addresses",
       {{".a", 0x10000, two}, {".b", 0x1000000, two}},
       0,
       ":020000021000EC\r\n" + rec(0, 0, two) + ":020000020000FC\r\n" +
           ":020000040100F9\r\n" + rec(0, 0, two) + kEnd},
      {"blocks in address order whatever the section order",
       {{".b", 0x200, two}, {".a", 0x100, two}},
       0,
       rec(0x100, 0, two) + rec(0x200, 0, two) + kEnd},
      {"start below 1 MiB as a segment start",
       {{".t", 0, two}},
       0x12345,
       rec(0, 0, two) + rec(0, 3, {0x10, 0, 0x23, 0x45}) + kEnd},
      {"start above 1 MiB as a linear start",
       {{".t", 0, two}},
       0x12345678,
       rec(0, 0, two) + rec(0, 5, {0x12, 0x34, 0x56, 0x78}) + kEnd},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("write.hex");
    ASSERT_TRUE(write_image(path, "ihex", c.sections, c.start));
    // The file is compared whole, so any extra, missing or reordered record fails the case.
    EXPECT_EQ(read_file(path), c.want);
  }
}

}  // namespace
