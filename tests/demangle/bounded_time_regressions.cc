// Names that once took seconds or minutes to demangle: recorded ones, and
// the slowest that the worst-case scanner (bench/demangle_worst_case) made
// by repeating pieces of shorter names, up to the filter's 32,767-byte name
// limit.  Each must give the text it gave before the work per name was
// bounded, or fail (the filter then echoes it) where the bound stops it.
// The time limit of these tests is set in CTest (bounded_time.cmake): a
// guard against a return of the blow-up, not a speed goal.
#include "demangle/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct piece {
  std::string_view text;
  int repeat;
};

std::string build(const std::vector<piece> &pieces) {
  std::string name;
  for (const piece &p : pieces)
    for (int i = 0; i < p.repeat; ++i)
      name.append(p.text);
  return name;
}

std::string repeated(std::string_view text, int count) {
  return build({{text, count}});
}

std::optional<std::string> demangle(const std::string &name, int options) {
  char *result = cplus_demangle(name.c_str(), options);
  if (result == nullptr)
    return std::nullopt;
  std::string text(result);
  std::free(result);
  return text;
}

constexpr int kFilterDefault = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;
constexpr int kEveryBit = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE | DEM_TYPES |
                          DEM_RET_POSTFIX | DEM_RET_DROP;
constexpr int kOptionWords[] = {DEM_NO_OPTS, kFilterDefault, kEveryBit};

// What the Ada decoder gives for a name that is not an Ada encoding.
std::string ada_fallback(const std::string &name) {
  return name.starts_with("<") ? name : "<" + name + ">";
}

// Runs name in every style with each option word and checks the result:
// the Ada decoder brackets it, edg (when edg_gives_name) returns it as it
// stands, everything else fails.
void expect_fails_everywhere(const std::string &name,
                             bool edg_gives_name = false) {
  for (const demangler_engine *s = demangler_styles;
       s->demangling_style != style_unknown; ++s) {
    if (s->demangling_style == style_none)
      continue;
    for (const int word : kOptionWords) {
      std::optional<std::string> expected;
      if (s->demangling_style == style_fern)
        expected = ada_fallback(name);
      else if (s->demangling_style == style_edg && edg_gives_name)
        expected = name;
      EXPECT_EQ(demangle(name, s->demangling_style | word), expected)
          << s->demangling_style_name << " " << word << " "
          << name.substr(0, 40);
    }
  }
}

struct recorded_name {
  int options;
  std::size_t length;
  std::vector<piece> pieces;
};

// The inputs of the shared regression list, written as runs of pieces.
const std::vector<recorded_name> &recorded_names() {
  static const std::vector<recorded_name> names{
    {0x101, 6107,
     {{"_N\xa2\xa3\"\xa2__ps__\xa2\xa2\xa2__Q23F\xa2__Q22__Q23__Q2", 1},
      {"2__", 2000},
      {"Q23Foo3_r`_ct__Q22__Q223__Q22__Q23Foo3_r"
         "n2\x12" "22__O", 1},
      {"2", 7},
      {"0000016Jvo5_ps_\xe1", 1}}},
    {0x101, 7929,
     {{"\x07_\x1d___N\xa2\xa3\"\xa2__ps__\xa2_]]]]T]]\xa3", 1},
      {"\xa2", 10},
      {"__Q22__Q23F\xa2__Q22__Q23__Q__Q23F\xa2__Q22__A"
         "23__Q22__Q23Foo3_rn2\x12__ct__\xaf\xcd\xcd\xa9_Q2Q22__\xa4"
         "23F\xa2__Q22_]A__S3_rn2\x12__ct__Q22__Q2Q22__2"
         "3_rn2\x12__ct__Q22__Q2Q22__Q23F\xa2__Q22__A23_"
         "_Q22__Q23Foo3_rn2\x12__ct__Q22__Q2Q222\xa2\xffQ22", 1},
      {"\xff", 7},
      {"\x01Q23F\xa2__Q22__A2__Q22__Q2Q22__Q23F\xa2__Q22_"
         "_A23____ct__Q22__Q2Q22__\xa4" "23F\xa2__qQ22__Q#Q"
         "22__Q23F\xa2__Q22__3_rn2\x12__ct__Q22__Q2Q22__"
         "Q23F\xa2__Q22__A23__Q22__Q23Fo223_rn2\x12__ct_"
         "_Q22__Q2Q22__Q23F\xa2__Q22__A23__Q22__Q23Fo"
         "o3_rn2\x12__ct__\xaf\xcd\xcd\xa9_Q2Q22__\xa4" "23F\xa2__Q22__A__"
         "S3_rn2\x12__ct__Q22__Q2Q22__23_rn2\x12__ct__Q2"
         "2__Q2Q22__Q23F\xa2__Q22__A23__Q22__Q23Foo3_"
         "rn2\x12__ct__Q22__Q2Q222\xa2\xffQ22", 1},
      {"\xff", 7},
      {"\x01Q23F\xa2__Q22__A2__Q22__Q22__A23____ct__Q2"
         "2__Q2Q2", 1},
      {"2__", 2000},
      {"\xa4" "26F\xa2__QQ22__Q#Q22__Q23F\xa2__Q22__3_rn2\x12__"
         "ct__Q22__Q2Q22__Q23F\xa2__Q22__A23__\xaf\xcd\xcd\xa0_Q2"
         "3Fo223_rn2\x12__ct__Q22__Q2Q22__Q23F\xa2__Q22_"
         "_A23__Q22__Q23Foo3_rn2\x12__ct__\xaf\xcd\xcd\xa9_Q2Q22_"
         "_\xa4" "23F\xa2__Q22__A__S3_rn3\x12__ct__Q22__Q2Q22_"
         "_23_rn2\x12__ct__Q22__Q2Q22__Q23F\xa2__Q22__A2"
         "3__Q22__Q23F?o3_rn2\x12__ct__Q22__Q2Q222\xa2\xffQ"
         "22", 1},
      {"\xff", 7},
      {"\x01Q23F\xa2__Q22__A2__Q22__Q2Q22__Q23F\xa2__Q22_"
         "_A23____ct__Q22__Q2Q22__\xa4" "23F\xa2__QQ22__Q#Q"
         "22__Q23F\xa2__Q22__3_rn2\x12__ct_2z__Q2Q22__Q2"
         "3F\xa2__Q22__A23__Q22__Q23Foo3_rn2\x12__ct__Q2"
         "2__Q2Q222\xa2\xffQ22", 1},
      {"\xff", 7},
      {"\x01Q23F\xa2__Q22__A2__Q22__Q2Q22__Q23F\xa2__Q22_"
         "_A23____ct__Q22__Q2Q22__\xa4" "23F\xa2__QQ22__Q#Q"
         "22__Q23F\xa2__Q22__3_rn2\x12__ct__Q22__Q2Q22__"
         "Q23F\xa2__Q22__A23__Q22__Q23sizeOeFo223_rn2"
         "\x12__ct__Q22__Q2Q22__Q23F\xa2__Q22__A23__Q22_"
         "_Q23Foo3_rn2\x12__ct__\xaf\xcd\xcd\xa9_Q2Q22__\xa4" "23F\xa2__Q2"
         "2__A__S3_rn2\x12__ct__Q22__Q2Q22__23_rn2\x12__"
         "ct__Q22__Q2Q22__Q23F\xa2__Q22__A23__Q22__Q2"
         "3Foo3_rn2\x12__ct__Q22__Q2Q222\xa2\xffQ22", 1},
      {"\xff", 7},
      {"\x01Q23F\xa2__Q22__A2__Q22__Q22__A23____ct__Q2"
         "2__Q2Q22__\xa4" "23F\xa2__QQ22__Q#Q22__Q23F\xa2__Q22"
         "__3_rn2\x12__ct__Q22__Q2Q22__Q23F\xa2__Q22__A2"
         "3__\xaf\xcd\xcd\xa0_Q23Fo223_rn2\x12__ct__Q22__Q2Q22__Q"
         "23F\xa2__Q22__A23__Q22__Q23Foo3_rn2\x12__ct__\xaf"
         "\xcd\xcd\xa9_Q2Q22__\xa4" "23F\xa2__Q22__A__S3_rn3\x12__ct__Q"
         "22__Q2Q22__23_rn2\x12__Q22__F\xa2__Q22__3_rn2\x12"
         "__ct__Q22__Q2Q22__Q23F\xa2__Q22__A23__Q22__"
         "Q23Foo3_rn2\x12__ct__\xaf\xcd\xcd\xa9_Q2Q22__\xa4" "23F\xa2__Q22"
         "__A__S3_rn2\x12__ct__Q22__Q_ada_2QA23__Q22\xa2"
         "\xffQ22", 1},
      {"G", 28},
      {"\xff", 7},
      {"\x01Q23F\xa2__Q22__A232", 1}}},
    {0x108, 6038,
     {{"typeGOOO", 1},
      {"\xb0", 10},
      {"m", 1},
      {"__2", 2000},
      {"_i_iPn\x15__vtbl__3Foo", 1}}},
    {0x108, 6028,
     {{"type\xb0\xb0\xb0\xb0m", 1},
      {"__2", 2000},
      {"_i_iPn\x15__vtbl__3Foo", 1}}},
    {0x102, 6032,
     {{"UZ,N4\x8fl__Q2", 1},
      {"2__", 2000},
      {"Q23Foo2_rn212\xd0" "E\x8b\x8b\x06PFF", 1}}},
    {0x101, 6724,
     {{"_N\xa2\xa3\"\xa2" "22__Q23F\xa2__Q22_22__Q23__Q22__S32Fo"
         "o3___Q23__Q__Q22__Q23_Q23__Q22__Q22GR3__"
         "Q23__Q22__Q23Foo3_rn2\xc6\x12" "22__Q2Q22__Q23F\xa2_"
         "_Q222__Q23F\xa2__23__Q22\x9f_Q23Foo\xff\xff\xff\x19" "3_rn__Q"
         "2Q22__Q23F\xa2__Q23FBarGR3C__t3_264l_m5_FR7"
         "ostr__2__S23Foo3___Q23__Q22__Q23=oo3_rn2"
         "\x12" "2", 1},
      {"2__", 2000},
      {"Q2Q22__Q23F\xa2__Q23F\xa2__Q22__Q23_Q23__Q22__"
         "Q22Foo3_rn2\x12" "22oo3_rn__\x12" "22__Q2Q22__Q23F\xa2_"
         "_Q23F\xa2__Q22__Q23__Q22__Q23F__S23Foo3___Q"
         "23__Q22__Q23=oo3_rn2\x12" "22__Q2Q22__Q23F\xa2__Q"
         "23F\xa2__Q22__Q23__Q22__Q23Foo3_rn__\x12" "22__Q2"
         "Q22__Q23F\xa2__Q12F\xa2__Q22__Q23__Q22__Q23Foo"
         "3_rn__Q2Q22__Q23F\xa2__Q23F\xa2__Q22__Q23__Q22"
         "__S23Foo\xe0_rn2\x12" "fIiEDToQ3__Q1Q22__Q23=oo3_"
         "rn2\x12" "22__Q2Q22__Q23F\xa2__Q46F\xa2__\xc8Q22__Q23_Q"
         "23__Q22__Q22GR3__Q23__Q22__Q23Foo3_rn2\xc6\x12"
         "22__Q2Q22__Q23F\xa2__Q222__Q23F\xa2__23__Q22\x9f_"
         "Q23Foo3_rn__Q2Q2R3C__t3_264l_m5_FR7ostr_"
         "_2", 1}}},
  };
  return names;
}

TEST(BoundedTime, RecordedSlowNamesFailWithTheirOptions) {
  for (const recorded_name &recorded : recorded_names()) {
    const std::string name = build(recorded.pieces);
    ASSERT_EQ(name.size(), recorded.length);
    EXPECT_EQ(demangle(name, recorded.options), std::nullopt)
        << name.substr(0, 40);
  }
}

TEST(BoundedTime, RecordedSlowNamesInEveryStyle) {
  const std::vector<recorded_name> &names = recorded_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first one reads as an edg local name that runs to its end.
    expect_fails_everywhere(build(names[i].pieces), i == 0);
  }
}

TEST(BoundedTime, NestedQualifiersAfterAnOperatorName) {
  // Every "__" is tried as the separator, each reading qualified names
  // nested as deep as the readers allow.
  expect_fails_everywhere("__ct__" + repeated("Q22__", 1600) + "3Foo");
  expect_fails_everywhere("__ct__" + repeated("Q22__", 6000) + "3Foo");
}

// Class names "__" one after the other: every "__" is a candidate separator
// and every candidate reads on to the end.
TEST(BoundedTime, ClassNamesOfUnderscoresAfterAName) {
  expect_fails_everywhere("typeGOOO" + repeated("\xb0", 10) + "m" +
                          repeated("__2", 10900));
}

TEST(BoundedTime, ClassNamesOfUnderscoresInATemplate) {
  expect_fails_everywhere("template(<2" + repeated("__2", 10900));
}

TEST(BoundedTime, ClassNamesOfUnderscoresAfterAnAnchor) {
  expect_fails_everywhere(
      "_N\xa2\xa3\"\xa2__ps__\xa2\xa2\xa2__Q23F\xa2__Q22__Q23__Q22" +
          repeated("__2", 10900),
      true);
}

TEST(BoundedTime, RepeatCountsInEveryCandidate) {
  // Each candidate separator reaches a repeat count of the largest size.
  expect_fails_everywhere("foo" + repeated("__FiN2147483647_0", 1900));
  expect_fails_everywhere("foo__Fic" + repeated("N2_10_", 5400));
}

TEST(BoundedTime, ThunksOfNamesWithManySeparators) {
  expect_fails_everywhere("__thunk_8_foo" + repeated("__3Baoo", 4680));
}

TEST(BoundedTime, LongNamesStillDemangle) {
  // Long but plain names need little work per character and keep their text.
  std::string params = "foo(";
  for (int i = 0; i < 8000; ++i)
    params += i ? ", Foo" : "Foo";
  EXPECT_EQ(
      demangle("foo__F" + repeated("3Foo", 8000), kFilterDefault | DEM_AUTO),
      params + ")");

  std::string scoped = "Foo::";
  for (int i = 0; i < 10000; ++i)
    scoped += i ? "__a" : "a";
  EXPECT_EQ(
      demangle(repeated("a__", 10000) + "3Fooi", kFilterDefault | DEM_KELP),
      scoped + "(int)");

  EXPECT_EQ(demangle("foo__FP" + repeated("P", 32000) + "i",
                     kFilterDefault | DEM_KELP),
            "foo(int " + repeated("*", 32001) + ")");

  std::string consts = "foo(int const";
  for (int i = 0; i < 32000; ++i)
    consts += " const";
  EXPECT_EQ(demangle("foo__FC" + repeated("C", 32000) + "i",
                     kFilterDefault | DEM_KELP),
            consts + ")");
}

TEST(BoundedTime, ExponentialItaniumTextStopsAtOneMebibyte) {
  // B<X, X> where X is the previous type: each step doubles the text.
  auto doubling = [](int steps) {
    constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string mangled = "_Z1f1A1BIS_S_E";
    for (int k = 1; k < steps; ++k) {
      const std::string ref = "S" + std::string(1, kDigits[k]) + "_";
      mangled += "S0_I" + ref + ref + "E";
    }
    return mangled;
  };
  std::optional<std::string> below =
      demangle(doubling(16), DEM_PARAMS | DEM_KELP_V3);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->size(), 851895u);
  for (const int style_bits : {DEM_AUTO, DEM_KELP_V3, DEM_JAVA})
    EXPECT_EQ(demangle(doubling(17), DEM_PARAMS | style_bits), std::nullopt);
}

// Pack expansions print each element of the pack in turn; every element, and
// every template argument a parameter names, must be found without walking
// the list from its head.  The names below run to the filter's name limit.
std::string joined(const std::string &item, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += (i ? ", " : "") + item;
  return out;
}

TEST(BoundedTime, LongPacksExpandInFull) {
  const std::string u128 = "unsigned __int128";
  for (const int count : {17, 8000, 27000}) {
    const std::string name = "_Z1fIJ" + repeated("o", count) + "EEvDpT_";
    const std::string pack = joined(u128, count);
    EXPECT_EQ(demangle(name, kFilterDefault | DEM_AUTO),
              "void f<" + pack + ">(" + pack + ")")
        << count;
  }
  // Twice 32,000 elements print past the 1 MiB bound.
  EXPECT_EQ(demangle("_Z1fIJ" + repeated("o", 32000) + "EEvDpT_",
                     kFilterDefault | DEM_AUTO),
            std::nullopt);
  const std::string twice =
      "_Z1fIJ" + repeated("o", 16000) + "EEvDpT_DpRT_";
  const std::string pack = joined(u128, 16000);
  EXPECT_EQ(demangle(twice, kFilterDefault | DEM_KELP_V3),
            "void f<" + pack + ">(" + pack + ", " + joined(u128 + "&", 16000) +
                ")");
  EXPECT_EQ(demangle("_Z1fIJ" + repeated("PKc", 10000) + "EEvDpT_",
                     kFilterDefault | DEM_AUTO),
            "void f<" + joined("char const*", 10000) + ">(" +
                joined("char const*", 10000) + ")");
  EXPECT_EQ(demangle("_Z1fIJ" + repeated("1AIiE", 6000) + "EEvDpT_",
                     kFilterDefault | DEM_AUTO),
            "void f<" + joined("A<int>", 6000) + " >(" +
                joined("A<int>", 6000) + ")");
}

TEST(BoundedTime, ParametersFarDownLongArgumentLists) {
  // A pack after 12,000 arguments, expanded by a parameter whose argument
  // lies at the end of the list, and arguments named by high indices.
  constexpr int kLeading = 12000;
  std::string name = "_Z1fI" + repeated("i", kLeading) + "J" +
                     repeated("Li0E", 3000) + "EEvDpT" +
                     std::to_string(kLeading - 1) + "_";
  std::string expected = "void f<" + joined("int", kLeading) + ", " +
                         joined("0", 3000) + ">(" + joined("0", 3000);
  for (int i = 0; i < 200; ++i) {
    name += "T11ZX_"; // 11ZX in base 36 is 49,965: past the list
    name += "T9ZZ_";  // 9ZZ is 12,959: past it too
    name += "T" + std::to_string(kLeading - 2) + "_";
    expected += ", int";
  }
  EXPECT_EQ(demangle(name, kFilterDefault | DEM_AUTO), std::nullopt);
  name.clear();
  name = "_Z1fI" + repeated("i", kLeading) + "J" + repeated("Li0E", 3000) +
         "EEvDpT" + std::to_string(kLeading - 1) + "_" ;
  for (int i = 0; i < 200; ++i)
    name += "T" + std::to_string(kLeading - 2) + "_";
  EXPECT_EQ(demangle(name, kFilterDefault | DEM_AUTO), expected + ")");
}

TEST(BoundedTime, LambdaParametersFarDownTheirHead) {
  // Parameters of a lambda name its declared template parameters by index,
  // and those past the declarations are its invented "auto" ones.
  constexpr int kDeclared = 5000;
  std::string name = "_ZZ1fvENUl" + repeated("Ty", kDeclared);
  std::string params;
  for (int i = 0; i < 2000; ++i) {
    const int index = (i * 7919) % (kDeclared + 50);
    name += index == 0 ? "T_" : "T" + std::to_string(index - 1) + "_";
    params += i ? ", " : "";
    if (index == 0)
      params += "$T";
    else if (index < kDeclared)
      params += "$T" + std::to_string(index - 1);
    else
      params += "auto:" + std::to_string(index - kDeclared + 1);
  }
  name += "E_E";
  std::string head;
  for (int i = 0; i < kDeclared; ++i)
    head += i ? ", typename $T" + std::to_string(i - 1) : "typename $T";
  EXPECT_EQ(demangle(name, kFilterDefault | DEM_AUTO),
            "f()::{lambda<" + head + ">(" + params + ")#1}");
}

// The type X(k) = B<X(k-1), X(k-1)> is a tree of 2^k nodes made from a few
// characters each.  A pattern that holds it before its pack must be searched
// once per shared subtree: searched as a tree, 40 levels take days.
std::string shared_tree_pattern(int levels, std::string_view tail) {
  constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto ref = [&](int index) {
    // S_ is 0, S0_ is 1, ...; every index used here is below 37.
    return index == 0 ? std::string("S_")
                      : "S" + std::string(1, kDigits[index - 1]) + "_";
  };
  // Substitutions: f (0), C (1), A (2), B (3), B<A, A> (4), then one per
  // level.
  std::string args = "1A1BI" + ref(2) + ref(2) + "E";
  for (int k = 0; k < levels; ++k)
    args += ref(3) + "I" + ref(4 + k) + ref(4 + k) + "E";
  return "1CI" + args + std::string(tail) + "E";
}

TEST(BoundedTime, PackPatternsOfSharedSubtrees) {
  // An empty pack: nothing to print, after the search.
  const std::string pattern = shared_tree_pattern(32, "T_");
  EXPECT_EQ(demangle("_Z1fIJEEvDp" + pattern, kFilterDefault | DEM_AUTO),
            "void f<>()");
  EXPECT_EQ(demangle("_Z1fIJEEvDp" + pattern, DEM_NO_OPTS | DEM_KELP_V3),
            "f<>");
  // The same pattern again and again (S10_ is C<...>, substitution 37):
  // searched once.
  EXPECT_EQ(demangle("_Z1fIJEEvDp" + pattern + repeated("DpS10_", 5000),
                     kFilterDefault | DEM_AUTO),
            "void f<>()");
  // A pack of one: its pattern prints 2^32 leaves and stops at the bound.
  EXPECT_EQ(demangle("_Z1fIJiEEvDp" + pattern, kFilterDefault | DEM_AUTO),
            std::nullopt);
}

}  // namespace
