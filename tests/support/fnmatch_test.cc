/*
 * Table-driven tests for support::fnmatch. Each Case names a pattern, a text, a flag set and the
 * outcome expected. check() expects 0 for a match and FNM_NOMATCH otherwise. The groups cover
 * literals and wildcards, bracket sets, backslash escapes, FNM_PATHNAME with FNM_PERIOD, and
 * FNM_LEADING_DIR with FNM_CASEFOLD.
 */
#include "support/fnmatch.h"

#include <gtest/gtest.h>

namespace {

using support::FNM_CASEFOLD;
using support::FNM_LEADING_DIR;
using support::FNM_NOESCAPE;
using support::FNM_NOMATCH;
using support::FNM_PATHNAME;
using support::FNM_PERIOD;

struct Case {
  const char *pattern;
  const char *text;
  int flags;
  bool matches;
};

void check(const Case &c) {
  EXPECT_EQ(support::fnmatch(c.pattern, c.text, c.flags), c.matches ? 0 : FNM_NOMATCH)
      << "pattern \"" << c.pattern << "\" text \"" << c.text << "\" flags " << c.flags;
}

TEST(Fnmatch, LiteralsQuestionMarksAndStars) {
  // Star must backtrack: in "*ab" against "aab", the star has to take exactly one 'a'. A '?' after
  // a star still needs one character, so "a*?b" fails on "ab" but matches "axb".
  constexpr Case cases[] = {
      {"avr-*-*", "avr-none-elf", 0, true},
      {"avr-*-*", "avr", 0, false},
      {"avr-*-*", "avr--", 0, true},
      {"elf32-*avr", "elf32-avr", 0, true},
      {"elf32-*avr", "elf32-little-avr", 0, true},
      {"elf32-*avr", "elf32-avr-x", 0, false},
      {"abc", "abc", 0, true},
      {"abc", "abcd", 0, false},
      {"abcd", "abc", 0, false},
      {"", "", 0, true},
      {"", "a", 0, false},
      {"*", "", 0, true},
      {"*", "anything at all", 0, true},
      {"a?c", "abc", 0, true},
      {"a?c", "ac", 0, false},
      {"?", "", 0, false},
      {"??", "a", 0, false},
      {"a**b", "ab", 0, true},
      {"a*?b", "ab", 0, false},
      {"a*?b", "axb", 0, true},
      {"a?*", "a", 0, false},
      {"*a*b", "xaxb", 0, true},
      {"*a*b", "xaxbx", 0, false},
      {"*ab", "aab", 0, true},
      {"*x*y*z", "xxyyzz", 0, true},
      {"i[3-6]86-*", "i586-pc-linux", 0, true},
      {"*[0-9]", "abc5", 0, true},
      {"*[0-9]", "abc", 0, false},
      {"Abc", "abc", 0, false},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(Fnmatch, Sets) {
  // A ']' right after '[' or '!' is a literal member, and both '!' and '^' negate. A '-' at either
  // end of a set is literal. A set that never closes fails, even against the same text "[". A set
  // never matches at the end of the text.
  constexpr Case cases[] = {
      {"[abc]x", "bx", 0, true},
      {"[abc]x", "dx", 0, false},
      {"[!abc]x", "bx", 0, false},
      {"[^abc]x", "dx", 0, true},
      {"[]]", "]", 0, true},
      {"[]a]", "a", 0, true},
      {"[!]]", "]", 0, false},
      {"[!]]", "a", 0, true},
      {"[a-c]", "b", 0, true},
      {"[a-c]", "d", 0, false},
      {"[a-]", "-", 0, true},
      {"[a-]", "b", 0, false},
      {"[-a]", "-", 0, true},
      {"[abc", "a", 0, false},
      {"[a-", "a", 0, false},
      {"[", "[", 0, false},
      {"[a]", "", 0, false},
      {"[!a]", "", 0, false},
      {"[\\]]", "]", 0, true},
      {"[\\]]", "\\", 0, false},
      {"[\\]]", "\\]", FNM_NOESCAPE, true},
      {"[a\\", "a", 0, false},
      {"[\\-x]", "-", 0, true},
      {"[\x80-\xff]", "\xe9", 0, true},
      {"[\x80-\xff]", "e", 0, false},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(Fnmatch, Escapes) {
  // A lone trailing backslash never matches without FNM_NOESCAPE. With that flag it is a literal
  // character, as is a backslash before '*'.
  constexpr Case cases[] = {
      {"\\*", "*", 0, true},
      {"\\*", "a", 0, false},
      {"\\?", "?", 0, true},
      {"\\[a]", "[a]", 0, true},
      {"a\\", "a", 0, false},
      {"a\\", "a\\", 0, false},
      {"a\\", "a\\", FNM_NOESCAPE, true},
      {"\\*", "\\a", FNM_NOESCAPE, true},
      {"*\\", "abc", 0, false},
      {"*\\x", "abx", 0, true},
      {"*\\*", "ab*", 0, true},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(Fnmatch, PathnameAndPeriod) {
  constexpr Case cases[] = {
      {"a?c", "a/c", 0, true},
      {"a?c", "a/c", FNM_PATHNAME, false},
      {"a[/]c", "a/c", 0, true},
      {"a[/]c", "a/c", FNM_PATHNAME, false},
      {"a[!x]c", "a/c", FNM_PATHNAME, false},
      {"a/b", "a/b", FNM_PATHNAME, true},
      {"*/b", "a/b", FNM_PATHNAME, true},
      {"*?", "/", FNM_PATHNAME, false},
      // A star that ends the pattern takes whatever is left.
      {"*", "a/b", FNM_PATHNAME, true},
      {"a*", "a/b", FNM_PATHNAME, true},
      {"*.o", ".o", 0, true},
      {"*.o", ".o", FNM_PERIOD, false},
      {"?o", ".o", FNM_PERIOD, false},
      {"[.]o", ".o", FNM_PERIOD, false},
      {".*", ".o", FNM_PERIOD, true},
      {"x*", "x.o", FNM_PERIOD, true},
      {"a/*", "a/.b", FNM_PERIOD | FNM_PATHNAME, false},
      {"a/.*", "a/.b", FNM_PERIOD | FNM_PATHNAME, true},
      {"a/*", "a/.b", FNM_PERIOD, true},
      {"a/?b", "a/.b", FNM_PERIOD, true},
  };
  for (const Case &c : cases)
    check(c);
}

TEST(Fnmatch, LeadingDirAndCaseFold) {
  // FNM_LEADING_DIR accepts a match that ends just before a '/' in the text, but "abcdef" has no
  // '/' after "abc". FNM_CASEFOLD also applies to ranges and escaped letters, so "[!q]" still
  // rejects "Q".
  constexpr Case cases[] = {
      {"abc", "abc/def", 0, false},
      {"abc", "abc/def", FNM_LEADING_DIR, true},
      {"abc", "abcdef", FNM_LEADING_DIR, false},
      {"a*c", "abc/d", FNM_LEADING_DIR, true},
      {"a?", "ab/", FNM_LEADING_DIR, true},
      {"AVR-*", "avr-x", 0, false},
      {"AVR-*", "avr-x", FNM_CASEFOLD, true},
      {"avr", "AVR", FNM_CASEFOLD, true},
      {"[A-Z]", "q", FNM_CASEFOLD, true},
      {"[a-z]", "Q", FNM_CASEFOLD, true},
      {"[a-z]", "Q", 0, false},
      {"*V", "xxv", FNM_CASEFOLD, true},
      {"\\A", "a", FNM_CASEFOLD, true},
      {"[!q]", "Q", FNM_CASEFOLD, false},
  };
  for (const Case &c : cases)
    check(c);
}

}  // namespace
