// Images written by the library read back to the same memory, start
// address and symbols; damaged images (cut at every byte, single bytes
// changed) are refused cleanly or read, never past their data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/veld/hex_test_support.h"
#include "veld/veld.h"

namespace {

using hex_test::Bytes;
using hex_test::Image;
using hex_test::memory_of;
using hex_test::OutSection;
using hex_test::read_file;
using hex_test::read_image;
using hex_test::temp_path;
using hex_test::write_file;
using hex_test::write_image;

// Sections at the places that need every kind of address record: low
// memory, a block across a 64 KiB boundary, above 16 MiB, near the top of
// the 32-bit space, with gaps between them.
std::vector<OutSection> spread_sections() {
  return {
      {".low", 0x100, hex_test::counting_bytes(300, 1)},
      {".cross", 0x1FFF0, hex_test::counting_bytes(64, 2)},
      {".high", 0x1000010, hex_test::counting_bytes(40, 3)},
      {".top", 0xFFFFFF00, hex_test::counting_bytes(256, 4)},
  };
}

std::vector<hex_test::Section> as_sections(const std::vector<OutSection> &out) {
  std::vector<hex_test::Section> sections;
  for (const OutSection &s : out)
    sections.push_back({s.name, s.lma, s.lma, s.flags, s.contents});
  return sections;
}

TEST(HexRoundTrip, EveryTextFormatKeepsTheMemory) {
  const struct {
    const char *target;
    bool keeps_start;
  } formats[] = {
      {"srec", true}, {"symbolsrec", true}, {"ihex", true}, {"tekhex", false},
  };
  for (const auto &f : formats) {
    SCOPED_TRACE(f.target);
    const std::string path = temp_path(std::string("round.") + f.target);
    const auto sections = spread_sections();
    ASSERT_TRUE(write_image(path, f.target, sections, 0x1FFF4));
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image))
        << veld_errmsg(veld_get_error());
    // Without symbols a symbol S-record file is a plain one.
    EXPECT_STREQ(image.target->name,
                 std::string(f.target) == "symbolsrec" ? "srec" : f.target);
    EXPECT_EQ(memory_of(image.sections), memory_of(as_sections(sections)));
    if (f.keeps_start) EXPECT_EQ(image.start, 0x1FFF4u);
  }
}

TEST(HexRoundTrip, ABlockOfManyRecordsStaysOneSection) {
  for (const char *target : {"srec", "ihex"}) {
    SCOPED_TRACE(target);
    const std::string path = temp_path(std::string("one.") + target);
    const Bytes data = hex_test::counting_bytes(5000, 9);
    ASSERT_TRUE(write_image(path, target, {{".text", 0x4000, data}}));
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image));
    ASSERT_EQ(image.sections.size(), 1u);
    EXPECT_EQ(image.sections[0].vma, 0x4000u);
    EXPECT_EQ(image.sections[0].contents, data);
  }
}

TEST(HexRoundTrip, SymbolsSurviveInTheFormatsThatCarryThem) {
  const std::vector<OutSection> sections = {
      {".text", 0x100, hex_test::counting_bytes(16),
       VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS | VELD_SEC_CODE},
  };
  const std::vector<hex_test::OutSymbol> symbols = {
      {"main", 4, VELD_SYM_GLOBAL, 0},
      {"helper", 8, VELD_SYM_LOCAL, 0},
      {"limit", 0x1234, VELD_SYM_GLOBAL, -1},
  };
  {
    const std::string path = temp_path("syms.srec");
    ASSERT_TRUE(write_image(path, "symbolsrec", sections, 0, symbols));
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image));
    const std::vector<hex_test::Symbol> want = {
        {"main", 0x104, VELD_SYM_GLOBAL, "*ABS*"},
        {"helper", 0x108, VELD_SYM_GLOBAL, "*ABS*"},
        {"limit", 0x1234, VELD_SYM_GLOBAL, "*ABS*"},
    };
    EXPECT_EQ(image.symbols, want);
  }
  {
    const std::string path = temp_path("syms.tek");
    ASSERT_TRUE(write_image(path, "tekhex", sections, 0, symbols));
    Image image;
    ASSERT_TRUE(read_image(path, nullptr, &image));
    const std::vector<hex_test::Symbol> want = {
        {"main", 4, VELD_SYM_GLOBAL, ".text"},
        {"helper", 8, VELD_SYM_LOCAL, ".text"},
        {"limit", 0x1234, VELD_SYM_GLOBAL, "*ABS*"},
    };
    EXPECT_EQ(image.symbols, want);
    ASSERT_EQ(image.sections.size(), 1u);
    EXPECT_EQ(image.sections[0].name, ".text");
  }
}

TEST(HexRoundTrip, RawBinaryFromTheLowestAddress) {
  const std::string path = temp_path("round.bin");
  ASSERT_TRUE(write_image(path, "binary",
                          {{".a", 0x1FFF0, hex_test::counting_bytes(64)},
                           {".b", 0x20100, hex_test::counting_bytes(8, 5)}}));
  Image image;
  ASSERT_TRUE(read_image(path, "binary", &image));
  ASSERT_EQ(image.sections.size(), 1u);
  const Bytes &raw = image.sections[0].contents;
  ASSERT_EQ(raw.size(), 0x20108u - 0x1FFF0u);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 64), hex_test::counting_bytes(64));
  EXPECT_EQ(Bytes(raw.end() - 8, raw.end()), hex_test::counting_bytes(8, 5));
}

// A small image of each readable format, to be damaged.
std::vector<std::pair<std::string, std::string>> small_images() {
  std::vector<std::pair<std::string, std::string>> images;
  const std::vector<OutSection> sections = {
      {".a", 0xFFF8, hex_test::counting_bytes(20, 1)},
      {".b", 0x123456, hex_test::counting_bytes(5, 2)},
  };
  const std::vector<hex_test::OutSymbol> symbols = {
      {"main", 2, VELD_SYM_GLOBAL, 0}, {"x", 7, VELD_SYM_GLOBAL, -1}};
  for (const char *target : {"srec", "symbolsrec", "ihex", "tekhex"}) {
    const std::string path = temp_path(std::string("small.") + target);
    EXPECT_TRUE(write_image(path, target, sections, 0x10, symbols, "s"));
    images.emplace_back(target, read_file(path));
  }
  return images;
}

void silent_handler(const char *, ...) {}

// Diagnostics off for one scope.
class Silence {
 public:
  Silence() : saved_(_veld_error_handler) { _veld_error_handler = silent_handler; }
  ~Silence() { _veld_error_handler = saved_; }
  Silence(const Silence &) = delete;
  Silence &operator=(const Silence &) = delete;

 private:
  veld_error_handler_type saved_;
};

// Reads a damaged image of `target`, with diagnostics silenced; the answer
// does not matter, only that reading stays within the data (the sanitizer
// build checks that) and that a refusal says why.  A file that still
// starts as a Tektronix file is checked whole while it is recognised, so any
// damage leaves it unrecognised; the other formats also report a bad
// character or checksum, or a record cut short.  Returns whether the image
// was refused.
bool read_damaged(const std::string &target, const std::string &text) {
  Image image;
  Silence silence;
  if (hex_test::read_text(text, nullptr, &image)) return false;
  const veld_error_type error = veld_get_error();
  if (target == "tekhex" && text.starts_with('%'))
    EXPECT_EQ(error, veld_error_file_not_recognized) << text;
  else
    EXPECT_TRUE(error == veld_error_file_not_recognized ||
                error == veld_error_bad_value ||
                error == veld_error_file_truncated)
        << veld_errmsg(error) << " for\n" << text;
  return true;
}

TEST(HexDamage, CutAtEveryByte) {
  for (const auto &[target, text] : small_images()) {
    SCOPED_TRACE(target);
    Image whole;
    ASSERT_TRUE(hex_test::read_text(text, nullptr, &whole));
    // Intel HEX splits the block that crosses 64 KiB at its address record.
    EXPECT_EQ(whole.sections.size(), target == "ihex" ? 3u : 2u);
    size_t refused = 0;
    for (size_t length = 0; length < text.size(); ++length)
      refused += read_damaged(target, text.substr(0, length));
    // At least every cut inside the first record is refused.
    EXPECT_GT(refused, text.find('\n'));
  }
}

TEST(HexDamage, EveryByteChanged) {
  for (const auto &[target, text] : small_images()) {
    SCOPED_TRACE(target);
    size_t refused = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      for (char c : {'0', 'F', 'G', '\n', '%', 'S', ':', '\0', '\xff'}) {
        std::string damaged = text;
        damaged[i] = c;
        refused += read_damaged(target, damaged);
      }
    }
    EXPECT_GT(refused, text.size());
  }
}

TEST(HexDamage, HugeCountsAndGapsAllocateNothingUnbacked) {
  const struct {
    std::string text;
    veld_error_type refused_with;  // none: read
  } cases[] = {
      // A record count at its largest with hardly any data behind it: the
      // record is cut short, whatever its last characters are.
      {"S1FF0000\n", veld_error_file_truncated},
      {":FF000000\n", veld_error_file_truncated},
      // Data at both ends of the address space.
      {"S3060000000011E8\nS306FFFFFFFF22DB\n", veld_error_none},
      // A Tektronix section declaring the whole address space.
      {"%13300" "1T1108FFFFFFFF\n", veld_error_none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = temp_path("huge");
    write_file(path, c.text);
    veld *abfd = veld_openr(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ::testing::internal::CaptureStderr();
    veld_set_error(veld_error_none);
    const bool read = veld_check_format(abfd, veld_object);
    EXPECT_EQ(read, c.refused_with == veld_error_none);
    if (read) {
      // Reading a little of each section touches no more than that.
      EXPECT_NE(abfd->section_first, nullptr);
      for (veld_section *s = abfd->section_first; s != nullptr; s = s->next) {
        unsigned char byte;
        if (s->size > 0)
          EXPECT_TRUE(veld_get_section_contents(abfd, s, &byte, s->size - 1, 1));
      }
    } else {
      EXPECT_EQ(veld_get_error(), c.refused_with);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(veld_close(abfd));
  }
}

}  // namespace
