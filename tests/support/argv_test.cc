/*
 * Tests buildargv, which splits a command string into a null-terminated array of words with quotes
 * and backslash escapes, and dupargv, which makes a deep copy of such an array; every array made
 * is released with freeargv.
 */
#include "support/argv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Walks the array up to its null entry.
std::vector<std::string> words_of(char **vector) {
  std::vector<std::string> words;
  for (char **word = vector; *word != nullptr; ++word)
    words.emplace_back(*word);
  return words;
}

struct SplitCase {
  const char *text;
  std::vector<std::string> words;
};

TEST(BuildArgv, SplitsQuotesAndEscapes) {
  // Quoted and bare text next to each other join into one word, and a backslash escapes the next
  // character even inside single quotes. An unclosed quote runs to the end, a trailing backslash
  // is dropped, and blank text gives an empty but non-null array.
  const SplitCase cases[] = {
      {"", {}},
      {" \t\r\n\v\f", {}},
      {"a b\tc\nd", {"a", "b", "c", "d"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"-p 'two words' x\\ y", {"-p", "two words", "x y"}},
      {"\"\" ''", {"", ""}},
      {"a'b c'd", {"ab cd"}},
      {"'it''s'", {"its"}},
      {"\"say 'hi'\"", {"say 'hi'"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"\\\\ \\'", {"\\", "'"}},
      {"'a\\'b'", {"a'b"}},
      {"'open quote to the end", {"open quote to the end"}},
      {"trailing\\", {"trailing"}},
      {"one two three four five six seven eight nine ten",
       {"one", "two", "three", "four", "five", "six", "seven", "eight",
        "nine", "ten"}},
  };
  for (const SplitCase &c : cases) {
    char **vector = buildargv(c.text);
    ASSERT_NE(vector, nullptr) << c.text;
    EXPECT_EQ(words_of(vector), c.words) << c.text;
    freeargv(vector);
  }
}

TEST(BuildArgv, NullTextGivesNull) { EXPECT_EQ(buildargv(nullptr), nullptr); }

TEST(DupArgv, CopiesEveryString) {
  char **original = buildargv("alpha beta");
  char **copy = dupargv(original);
  ASSERT_NE(copy, original);
  EXPECT_EQ(words_of(copy), words_of(original));
  // The copy has its own strings as well as its own array, so each array is freed on its own.
  EXPECT_NE(copy[0], original[0]);
  EXPECT_NE(copy[1], original[1]);
  freeargv(original);
  freeargv(copy);
}

}  // namespace
