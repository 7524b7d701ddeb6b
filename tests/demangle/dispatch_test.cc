/*
 * Checks the style table and the process-wide style setting. Name lookup must follow the order of
 * demangler_styles and end at a style_unknown terminator. Setting a value outside the table must
 * fail without changing current_demangling_style. The none style must return a fresh copy.
 * StyleTest resets the style to auto after every test because the tests change that shared global.
 */
#include "demangle/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
  // cplus_demangle results are released with std::free, so the unique_ptr uses that instead of
  // delete.
  void operator()(char *p) const { std::free(p); }
};
using Demangled = std::unique_ptr<char, FreeDeleter>;

// Restores the process-wide style after each test.
class StyleTest : public testing::Test {
protected:
  void TearDown() override { cplus_demangle_set_style(style_auto); }
};

TEST_F(StyleTest, NamesMapToTheirStylesInTableOrder) {
  const struct {
    const char *name;
    demangling_style style;
  } expected[] = {
      {"none", style_none},   {"auto", style_auto},
      {"kelp", style_kelp},   {"lucid", style_lucid},
      {"arm", style_arm},     {"hp", style_hp},
      {"edg", style_edg},     {"kelp-v3", style_kelp_v3},
      {"java", style_java},   {"fern", style_fern},
  };
  size_t index = 0;
  for (const auto &entry : expected) {
    EXPECT_EQ(cplus_demangle_name_to_style(entry.name), entry.style);
    EXPECT_STREQ(demangler_styles[index].demangling_style_name, entry.name);
    EXPECT_NE(demangler_styles[index].demangling_style_doc, nullptr);
    ++index;
  }
  // The entry after the ten named styles is the terminator: a null name and style_unknown.
  EXPECT_EQ(demangler_styles[index].demangling_style_name, nullptr);
  EXPECT_EQ(demangler_styles[index].demangling_style, style_unknown);
}

TEST_F(StyleTest, UnknownNamesAreCaseSensitive) {
  for (const char *name : {"AUTO", "Auto", "", "autox", "kelp_v3", "ansi"})
    EXPECT_EQ(cplus_demangle_name_to_style(name), style_unknown) << name;
}

TEST_F(StyleTest, SetStyleAcceptsOnlyTableValues) {
  EXPECT_EQ(current_demangling_style, style_auto);
  // 0x300 is not a table value, so the call returns style_unknown and the current style stays
  // auto.
  EXPECT_EQ(cplus_demangle_set_style(static_cast<demangling_style>(0x300)),
            style_unknown);
  EXPECT_EQ(current_demangling_style, style_auto);
  EXPECT_EQ(cplus_demangle_set_style(style_unknown), style_unknown);
  EXPECT_EQ(cplus_demangle_set_style(style_hp), style_hp);
  EXPECT_EQ(current_demangling_style, style_hp);
}

TEST_F(StyleTest, NoneReturnsACopyWhateverTheOptionWord) {
  cplus_demangle_set_style(style_none);
  for (int options : {0, DEM_PARAMS | DEM_AUTO, DEM_KELP_V3, DEM_FERN}) {
    const char *name = "_Z1fv";
    Demangled result(cplus_demangle(name, options));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result.get(), name);
    // The result is a new allocation owned by the caller, not the input pointer, even when the
    // text is identical.
    EXPECT_NE(result.get(), name);
  }
  Demangled empty(cplus_demangle("", 0));
  ASSERT_NE(empty, nullptr);
  // An empty name still gives a non-null empty copy.
  EXPECT_STREQ(empty.get(), "");
}

}  // namespace
