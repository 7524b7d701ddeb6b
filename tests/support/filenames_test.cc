/*
 * Tests the path helpers. filename_cmp and filename_ncmp ignore ASCII case and treat '/' and '\'
 * as equal, while host_filename_cmp keeps case. dos_lbasename returns the last component and also
 * cuts off a one-letter drive prefix. The host_full_path_name, lrealpath and lrealpath_keep_case
 * cases expect names to be resolved lexically against the current directory. lrealpath lower-cases
 * its result and hands back a plain copy when the full name does not fit the host buffer.
 */
#include "support/filenames.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/host_path.h"
#include "support/lrealpath.h"

namespace {

// Comparisons return a byte difference, not -1, 0 or 1, so the table compares only the sign.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(Filenames, Compare) {
  struct Case {
    const char *a;
    const char *b;
    int expected;  // sign of the result
  };
  // Bytes compare as unsigned after mapping, so "\xe9" (233) sorts above "a" (97). "Z" maps to 'z'
  // (122), which sorts above '[' (91).
  constexpr Case cases[] = {
      {"A/b.O", "a\\B.o", 0},   {"a", "b", -1},         {"b", "a", 1},
      {"", "", 0},              {"abc", "ab", 1},       {"ab", "abc", -1},
      {"DIR/x", "dir/x", 0},    {"x/", "x\\", 0},       {"[", "{", -1},
      {"@", "`", -1},           {"\xe9", "a", 1},       {"Z", "[", 1},  // Z compares as z
  };
  for (const Case &c : cases)
    EXPECT_EQ(sign(filename_cmp(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
  // The result is the difference of the mapped unsigned bytes.
  EXPECT_EQ(filename_cmp("a", "b"), -1);
  // "A/" and "a\x" agree for two bytes, then the NUL ending the first meets 'x', giving 0 - 'x' =
  // -120.
  EXPECT_EQ(filename_cmp("A/", "a\\x"), -'x');
  // 0xff is read as 255, not -1, so the result is 255 - 97 = 158.
  EXPECT_EQ(filename_cmp("\xff", "a"), 0xff - 'a');
  // '/' compares as '\': below letters, above '.'
  EXPECT_EQ(filename_cmp("a/", "a]"), '\\' - ']');
}

TEST(Filenames, CompareAtMostCount) {
  struct Case {
    const char *a;
    const char *b;
    size_t count;
    int expected;
  };
  // A count of 0 always gives equality. With count 3, "abcd" and "ABCE" agree, and only the fourth
  // byte differs. A count past both ends stops at the shorter string's NUL.
  constexpr Case cases[] = {
      {"abc", "xyz", 0, 0},   {"", "x", 0, 0},        {"abcd", "ABCE", 3, 0},
      {"abcd", "ABCE", 4, -1}, {"a/b", "A\\B", 3, 0},  {"ab", "abc", 5, -1},
      {"abc", "ab", 5, 1},    {"ab", "ab", 10, 0},    {"lib/x", "LIB\\y", 4, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sign(filename_ncmp(c.a, c.b, c.count)), c.expected)
        << c.a << " vs " << c.b << " count " << c.count;
  // Without a case difference, the result is the raw difference 'd' - 'e' = -1.
  EXPECT_EQ(filename_ncmp("abcd", "abce", 4), 'd' - 'e');
}

TEST(Filenames, LastComponent) {
  struct Case {
    const char *path;
    const char *base;
  };
  // A drive prefix is only a single letter and a colon: "1:foo" and "ab:c" come back whole. In
  // "a:b/c:d", the colon after '/' does not cut, so the result is "c:d".
  constexpr Case cases[] = {
      {"c:foo", "foo"},         {"x/y\\z", "z"},        {"dir/", ""},
      {"plain", "plain"},       {"", ""},               {"C:\\a\\b.o", "b.o"},
      {"1:foo", "1:foo"},       {"/abs/name", "name"},  {"c:", ""},
      {"ab:c", "ab:c"},         {"a:b/c:d", "c:d"},
  };
  for (const Case &c : cases) {
    const char *base = dos_lbasename(c.path);
    EXPECT_STREQ(base, c.base) << c.path;
    // The result points into the argument.
    EXPECT_GE(base, c.path);
  }
}

std::string cwd() {
  // 4096 bytes is assumed to hold the test's working directory.
  char buffer[4096];
  EXPECT_NE(getcwd(buffer, sizeof buffer), nullptr);
  return buffer;
}

std::string full_path(const char *name) {
  char buffer[4096];
  // The returned length excludes the NUL on success, so a valid result is non-zero and smaller
  // than the buffer.
  const uint32_t length = host_full_path_name(name, buffer, sizeof buffer);
  EXPECT_GT(length, 0u) << name;
  EXPECT_LT(length, sizeof buffer);
  return std::string(buffer, length);
}

TEST(HostPath, FullPathIsResolvedLexically) {
  struct Case {
    const char *name;
    const char *full;
  };
  // ".." at the root stays at "/", and '\' is written as '/'. Missing directories are kept as
  // written, trailing slash included, so no file system lookup is needed.
  constexpr Case cases[] = {
      {"/a/b/../c/./d//e", "/a/c/d/e"},
      {"/", "/"},
      {"/..", "/"},
      {"/../x", "/x"},
      {"/a\\b", "/a/b"},
      {"/no/such/Dir/", "/no/such/Dir/"},
      {"/a/b/..", "/a"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(full_path(c.name), c.full) << c.name;

  const std::string here = cwd();
  // When the working directory is "/", the prefix is dropped so that the result is "/x/y" and not
  // "//x/y".
  EXPECT_EQ(full_path("x/y"), (here == "/" ? "" : here) + "/x/y");
  EXPECT_EQ(full_path("."), here);
  EXPECT_EQ(full_path("./missing.o"), (here == "/" ? "" : here) + "/missing.o");
}

TEST(HostPath, BufferSizeAndFailure) {
  char buffer[8];
  // An empty name fails with 0.
  EXPECT_EQ(host_full_path_name("", buffer, sizeof buffer), 0u);
  // "/abcdef" needs 8 bytes with its NUL: it fits exactly.
  EXPECT_EQ(host_full_path_name("/abcdef", buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "/abcdef");
  // One more character does not fit: the size needed is returned.
  EXPECT_EQ(host_full_path_name("/abcdefg", buffer, sizeof buffer), 9u);

  char text[] = "MiXeD/Case_09.O";
  // Only the first 5 bytes are lowered, and the count is returned. "MiXeD" becomes "mixed" and the
  // rest is untouched.
  EXPECT_EQ(host_lower_case(text, 5), 5u);
  EXPECT_STREQ(text, "mixed/Case_09.O");
}

// Frees the blocks returned by lrealpath and lrealpath_keep_case.
struct HeapText {
  void operator()(char *text) const { std::free(text); }
};

std::string realpath_of(const char *path) {
  std::unique_ptr<char, HeapText> result(lrealpath(path));
  EXPECT_NE(result, nullptr);
  // A null result becomes "" so that the following comparison fails instead of dereferencing null.
  return result ? result.get() : "";
}

TEST(Lrealpath, AbsoluteLowerCasedName) {
  // The name is resolved and then lower-cased as a whole, with '\' turned into '/'.
  EXPECT_EQ(realpath_of("/Tmp/Foo/../Bar.O"), "/tmp/bar.o");
  EXPECT_EQ(realpath_of("/LIB\\AVR5/libC.a"), "/lib/avr5/libc.a");

  std::string lowered = cwd();
  // Only ASCII capitals are lowered here, matching the expected result.
  for (char &c : lowered)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  EXPECT_EQ(realpath_of("Member.O"), (lowered == "/" ? "" : lowered) + "/member.o");
}

TEST(Lrealpath, FallsBackToACopy) {
  // A full name of 260 characters or more does not fit the host buffer.
  std::string long_name = "/" + std::string(258, 'X');
  // 259 characters plus the NUL fill a 260-byte host buffer exactly, so the name is still resolved
  // and lower-cased.
  EXPECT_EQ(realpath_of(long_name.c_str()), "/" + std::string(258, 'x'));
  long_name += "Y";
  // At 260 characters, the name comes back as an unchanged copy, with case kept.
  EXPECT_EQ(realpath_of(long_name.c_str()), long_name);
  // An empty path yields a non-null empty string, not a failure.
  EXPECT_EQ(realpath_of(""), "");
}

TEST(Filenames, HostCompareKeepsCase) {
  struct Case {
    const char *a;
    const char *b;
    int expected;
  };
  constexpr Case cases[] = {
      {"A/b.O", "A\\b.O", 0}, {"A.o", "a.o", -1}, {"dir/x", "DIR/x", 1},
      {"ab", "abc", -1},      {"", "", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sign(host_filename_cmp(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
  // The first 4 bytes, "lib/" and "lib\", count as equal because only the separators differ.
  EXPECT_EQ(host_filename_ncmp("lib/X", "lib\\Y", 4), 0);
  EXPECT_NE(host_filename_ncmp("Lib/X", "lib/X", 4), 0);
  EXPECT_TRUE(is_absolute_path("/a"));
  EXPECT_TRUE(is_absolute_path("\\a"));
  // A drive letter and colon make "c:a" absolute, even with no separator after it.
  EXPECT_TRUE(is_absolute_path("c:a"));
  EXPECT_FALSE(is_absolute_path("a/b"));
  EXPECT_FALSE(is_absolute_path(""));
}

TEST(Lrealpath, KeepingCaseAndAnyLength) {
  std::unique_ptr<char, HeapText> kept(lrealpath_keep_case("/Tmp/Foo/../Bar.O"));
  EXPECT_STREQ(kept.get(), "/Tmp/Bar.O");
  // The keep-case variant has no 260-character limit: a 300-character component is resolved and
  // the "/./" is removed.
  const std::string long_name = "/" + std::string(300, 'X') + "/./Y";
  kept.reset(lrealpath_keep_case(long_name.c_str()));
  EXPECT_EQ(std::string(kept.get()), "/" + std::string(300, 'X') + "/Y");
  kept.reset(lrealpath_keep_case("Member.O"));
  EXPECT_EQ(std::string(kept.get()), (cwd() == "/" ? "" : cwd()) + "/Member.O");
}

}  // namespace
