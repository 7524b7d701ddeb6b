// The searches for the edges of name runs look at whole blocks of bytes at
// a time where the host allows; they must agree with the byte table for
// every byte value at every position in and around a block.
#include "filter/name_characters.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::literals;

constexpr std::string_view kAlphabets[] = {"_$.", "_$.<>#,*&[]:(){}"};

bool byte_is_name_character(unsigned char c, std::string_view extra) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || extra.find(static_cast<char>(c)) !=
                                       std::string_view::npos;
}

TEST(NameCharacters, MembersAreLettersDigitsAndTheAlphabet) {
  for (std::string_view extra : kAlphabets) {
    const NameCharacters characters(extra);
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(characters.contains(static_cast<char>(c)),
                byte_is_name_character(static_cast<unsigned char>(c), extra))
          << "byte " << c << " with alphabet " << extra;
  }
}

// One byte of every value placed at every offset of a run of the other
// kind: the search stops exactly there, and at the limit when the byte is
// of the same kind or lies beyond the limit.
TEST(NameCharacters, SearchesStopAtTheFirstByteOfTheOtherKind) {
  constexpr size_t kLength = 80;  // blocks of 16 or 32 bytes and a tail
  for (std::string_view extra : kAlphabets) {
    const NameCharacters characters(extra);
    const std::string names(kLength, 'a');
    const std::string others(kLength, ' ');
    for (int value = 0; value < 256; ++value) {
      const char c = static_cast<char>(value);
      const bool member = characters.contains(c);
      for (size_t at = 0; at < kLength; ++at) {
        std::string text = names;
        text[at] = c;
        for (size_t limit : {at, at + 1, kLength}) {
          const char *end = characters.name_end(text.data(), text.data() + limit);
          const size_t want = (member || at >= limit) ? limit : at;
          EXPECT_EQ(static_cast<size_t>(end - text.data()), want)
              << "name_end, byte " << value << " at " << at << " of " << limit;
        }
        text = others;
        text[at] = c;
        const char *found =
            characters.next_name(text.data(), text.data() + kLength);
        EXPECT_EQ(static_cast<size_t>(found - text.data()),
                  member ? at : kLength)
            << "next_name, byte " << value << " at " << at;
      }
    }
  }
}

TEST(NameCharacters, SearchesStartingAnywhereInABlock) {
  const NameCharacters characters("_$.");
  const std::string_view text =
      "ab\xff" "cd.e$f_9Z " "\x80" "ghijklmnopqrstuvwxyz0123,"
      "\0ABCDEFGHIJKLMNOPQRSTUVWXYZ456789/:@[`{\x7f" "end"sv;
  for (size_t start = 0; start < text.size(); ++start) {
    const char *begin = text.data() + start;
    const char *end = text.data() + text.size();
    const char *p = begin;
    while (p < end && characters.contains(*p))
      ++p;
    EXPECT_EQ(characters.name_end(begin, end), p) << "from " << start;
    p = begin;
    while (p < end && !characters.contains(*p))
      ++p;
    EXPECT_EQ(characters.next_name(begin, end), p) << "from " << start;
  }
}

}  // namespace
