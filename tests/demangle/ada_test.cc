// Ada names: packages, operators, suffixes, special names and the fallback
// in angle brackets, through ada_demangle and through the "fern" style.
#include "tests/demangle/legacy_test_support.h"

#include <string>

namespace {

// Calls ada_demangle with option word 0 and copies the result into a std::string, then frees it. A
// null result fails the test and returns "(null)", so the comparison still prints readable text.
std::string ada(const std::string &name) {
  char *result = ada_demangle(name.c_str(), 0);
  EXPECT_NE(result, nullptr);
  if (result == nullptr)
    return "(null)";
  std::string text(result);
  std::free(result);
  return text;
}

struct ada_case {
  const char *mangled;
  const char *expected;
};

// SCOPED_TRACE tags any failure with the mangled input, which shows which table entry went wrong.
void expect_ada(const std::vector<ada_case> &cases) {
  for (const ada_case &c : cases) {
    SCOPED_TRACE(c.mangled);
    EXPECT_EQ(ada(c.mangled), c.expected);
  }
}

// A double underscore becomes a dot, a single underscore stays as it is, and a leading _ada_ is
// removed.
TEST(Ada, PackagesAndIdentifiers) {
  expect_ada({
      {"_ada_main", "main"},
      {"pkg__sub", "pkg.sub"},
      {"a_b__c_2", "a_b.c_2"},
      {"pkg__sub__inner", "pkg.sub.inner"},
      {"x1__y2", "x1.y2"},
  });
}

// An O-prefixed word maps to its quoted operator, and an overload suffix such as __2 is dropped.
// An unknown word such as Ofoo makes the whole name fall back to angle brackets.
TEST(Ada, Operators) {
  expect_ada({
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Oexpon", "pkg.\"**\""},
      {"pkg__Oabs", "pkg.\"abs\""},
      {"pkg__One", "pkg.\"/=\""},
      {"pkg__Oge", "pkg.\">=\""},
      {"pkg__Oconcat", "pkg.\"&\""},
      {"pkg__Oand__2", "pkg.\"and\""},
      {"pkg__Ofoo", "<pkg__Ofoo>"},
  });
}

// Overload numbers, X suffixes and the S, D, TK and P/N markers are stripped or turned into
// attributes. Any unexpected character after them, as in pkg__sub__2x, makes the decoder bracket
// the whole input.
TEST(Ada, Suffixes) {
  expect_ada({
      {"pkg__sub__2", "pkg.sub"},
      {"pkg__sub__2_3", "pkg.sub"},
      {"pkg__sub.3", "pkg.sub"},
      {"pkg__subX", "pkg.sub"},
      {"pkg__subXbnb", "pkg.sub"},
      {"pkg__sub__2Xb", "pkg.sub"},
      {"pkg__sub__2x", "<pkg__sub__2x>"},
      {"pkg__sub.x", "<pkg__sub.x>"},
      {"pkg__typSR", "pkg.typ'Read"},
      {"pkg__typSW", "pkg.typ'Write"},
      {"pkg__typSI", "pkg.typ'Input"},
      {"pkg__typSO__3", "pkg.typ'Output"},
      {"pkg__typXSR", "pkg.typ'Read"},
      {"pkg__typSR__a__typSW", "pkg.typ'Read.a.typ'Write"},
      {"pkg__typSZ", "<pkg__typSZ>"},
      {"pkg__typS", "<pkg__typS>"},
      {"pkg__typSRx", "<pkg__typSRx>"},
      {"pkg__typDF", "pkg.typ.Finalize"},
      {"pkg__typDAxyz", "pkg.typ.Adjust"},
      {"pkg__typDZ", "<pkg__typDZ>"},
      {"pkg__taskTKB", "pkg.task"},
      {"pkg__taskTK__inner", "pkg.task.inner"},
      {"pkg__taskTKBx", "<pkg__taskTKBx>"},
      {"pkg__protN", "pkg.prot"},
      {"pkg__protP", "pkg.prot"},
      {"pkg__protPx", "<pkg__protPx>"},
      {"pkg__sub_B12s", "pkg.sub"},
      {"pkg__sub_E3s", "pkg.sub"},
      {"pkg__sub_B12", "<pkg__sub_B12>"},
      {"pkg__sub_x", "pkg.sub_x"},
      {"pkg__sub_X", "<pkg__sub_X>"},
  });
}

// A triple underscore introduces a special name, and elabb may carry trailing text. An unknown
// word or a fourth underscore falls back to brackets.
TEST(Ada, SpecialNames) {
  expect_ada({
      {"pkg___elabs", "pkg'Elab_Spec"},
      {"pkg___elabb", "pkg'Elab_Body"},
      {"pkg__t___size", "pkg.t'Size"},
      {"pkg__t___alignment", "pkg.t'Alignment"},
      {"pkg__t___assign", "pkg.t.\":=\""},
      {"pkg___elabbxyz", "pkg'Elab_Body"},
      {"pkg___other", "<pkg___other>"},
      {"pkg____x", "<pkg____x>"},
  });
}

// Capitals, a trailing separator and a leading digit are not Ada encodings. A name already in
// brackets comes back unchanged, and _ada_ is stripped before bracketing.
TEST(Ada, Fallback) {
  expect_ada({
      {"pkg__objE", "<pkg__objE>"},
      {"Pkg__obj", "<Pkg__obj>"},
      {"", "<>"},
      {"_ada_", "<>"},
      {"_ada_Foo", "<Foo>"},
      {"<already>", "<already>"},
      {"_ada_<x>", "<x>"},
      {"pkg__", "<pkg__>"},
      {"pkg__Tx", "<pkg__Tx>"},
      {"9pkg", "<9pkg>"},
  });
}

// In the fern style even a name that is not Ada gives bracketed text, never a failure.
TEST(Ada, FernStyleAlwaysGivesText) {
  expect_table(style_fern, {
      {"pkg__typSR", "pkg.typ'Read"},
      {"foo__3Bari", "<foo__3Bari>"},
      {"", "<>"},
  });
}

TEST(Ada, LongNamesGrowTheOutput) {
  // Each stream attribute adds text, so the result outgrows the input.
  std::string name = "pkg";
  std::string expected = "pkg";
  // Each pass adds 5 input characters and 9 output characters, so 200 passes give 1003 in and 1803
  // out.
  for (int i = 0; i < 200; ++i) {
    name += "__tSO";
    expected += ".t'Output";
  }
  EXPECT_EQ(ada(name), expected);
}

}  // namespace
