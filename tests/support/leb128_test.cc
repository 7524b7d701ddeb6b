/*
 * Tests the LEB128 decoders for unsigned and signed 32-bit values in two forms. The pointer form,
 * called here with nullptr as its first argument, reads until a byte without the continuation bit.
 * The span form returns false when the span ends first and leaves its outputs untouched. The cases
 * cover single and multi-byte values, the 32-bit limits, bits beyond 32 and overlong encodings.
 */
#include "support/leb128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Leb128, Unsigned) {
  struct Case {
    Bytes bytes;
    uint32_t value;
    unsigned length;
  };
  const Case cases[] = {
      {{0x00}, 0, 1},
      {{0x7f}, 127, 1},
      {{0x80, 0x01}, 128, 2},
      {{0xe5, 0x8e, 0x26}, 624485, 3},
      {{0xff, 0xff, 0xff, 0xff, 0x0f}, 0xffffffffu, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x08}, 0x80000000u, 5},
      // Bits beyond bit 31 are dropped.
      {{0xff, 0xff, 0xff, 0xff, 0x7f}, 0xffffffffu, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, 5},
      // Overlong encodings are read to their end.
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 1, 8},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, 0xffffffffu, 7},
  };
  for (const Case &c : cases) {
    Bytes padded = c.bytes;
    // 0xaa has the continuation bit set, so reading it would change both value and length.
    padded.push_back(0xaa);  // what follows is not read
    // 99 is a marker that shows the length was actually written.
    unsigned length = 99;
    EXPECT_EQ(read_unsigned_leb128(nullptr, padded.data(), &length), c.value);
    EXPECT_EQ(length, c.length);

    uint32_t value = 0;
    length = 99;
    ASSERT_TRUE(read_unsigned_leb128(std::span(c.bytes), &value, &length));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(length, c.length);
  }
}

TEST(Leb128, Signed) {
  struct Case {
    Bytes bytes;
    int32_t value;
    unsigned length;
  };
  const Case cases[] = {
      {{0x7f}, -1, 1},
      {{0x00}, 0, 1},
      {{0x3f}, 63, 1},
      {{0x40}, -64, 1},
      {{0x80, 0x7f}, -128, 2},
      {{0xff, 0x00}, 127, 2},
      {{0xc0, 0xbb, 0x78}, -123456, 3},
      {{0xff, 0xff, 0xff, 0xff, 0x07}, INT32_MAX, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x78}, INT32_MIN, 5},
      // 35 bits read: no sign extension, the low 32 bits stand.
      {{0xff, 0xff, 0xff, 0xff, 0x7f}, -1, 5},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, -1, 6},
  };
  for (const Case &c : cases) {
    unsigned length = 99;
    EXPECT_EQ(read_signed_leb128(nullptr, c.bytes.data(), &length), c.value);
    EXPECT_EQ(length, c.length);

    int32_t value = 0;
    length = 99;
    ASSERT_TRUE(read_signed_leb128(std::span(c.bytes), &value, &length));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(length, c.length);
  }
}

TEST(Leb128, BoundedReadersStopAtTheEnd) {
  // Each sequence is empty or ends on a byte whose continuation bit is set, so no value ends
  // inside the span.
  const Bytes truncated[] = {{}, {0x80}, {0xff, 0xff}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};
  for (const Bytes &bytes : truncated) {
    uint32_t value = 7;
    int32_t signed_value = 7;
    unsigned length = 7;
    EXPECT_FALSE(read_unsigned_leb128(std::span(bytes), &value, &length));
    EXPECT_FALSE(read_signed_leb128(std::span(bytes), &signed_value, &length));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(signed_value, 7);
    EXPECT_EQ(length, 7u);
  }
  // A value that ends exactly at the end of the span is complete.
  const Bytes exact = {0x80, 0x01};
  uint32_t value = 0;
  unsigned length = 0;
  // first(2) includes the final 0x01 and completes 128. first(1) ends on the continuation byte
  // 0x80 and fails.
  EXPECT_TRUE(read_unsigned_leb128(std::span(exact).first(2), &value, &length));
  EXPECT_EQ(value, 128u);
  EXPECT_FALSE(read_unsigned_leb128(std::span(exact).first(1), &value, &length));
}

}  // namespace
