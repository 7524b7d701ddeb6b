// Old-scheme types: fundamental types, declarators, member pointers,
// qualified names, templates of the kelp and ARM/HP/EDG forms, template
// values and expressions, and names embedded in template arguments.
#include "demangle/legacy_internal.h"
#include "tests/demangle/legacy_test_support.h"

namespace {

TEST(LegacyTypes, FundamentalTypes) {
  expect_table(style_kelp, {
      {"foo__Fvxlisbcwrdf", "foo(void, long long, long, int, short, bool, "
                            "char, wchar_t, long double, double, float)"},
      {"foo__FUlSc", "foo(unsigned long, signed char)"},
      {"foo__FUc", "foo(unsigned char)"},
      {"foo__FJd", "foo(__complex double)"},
      // A G among the sign modifiers has no meaning of its own.
      {"foo__FUG3Foo", "foo(unsigned Foo)"},
      {"foo__FI20", "foo(int32_t)"},
      {"foo__FI_40_", "foo(int64_t)"},
      {"foo__FI08", "foo(int8_t)"},
      {"foo__FI10i", "foo(int16_t, int)"},
      {"foo__FI_", nullptr},
      {"foo__FI_4000000000000000000000000000000000000_", nullptr},
      {"foo__Fq", nullptr},
  });
}

// Qualifiers and declarators wrap the type that ends them from the inside out, so PCPc is a
// pointer to a const pointer to char, char *const *. A function type lists its arguments, then _
// and the return type.
TEST(LegacyTypes, Declarators) {
  expect_table(style_kelp, {
      {"foo__FPCc", "foo(char const *)"},
      {"foo__FRC3Foo", "foo(Foo const &)"},
      {"foo__FCi", "foo(int const)"},
      {"foo__FVi", "foo(int volatile)"},
      {"foo__FPCPc", "foo(char *const *)"},
      {"foo__FRPCc", "foo(char const *&)"},
      {"foo__FPv", "foo(void *)"},
      {"foo__FA10_i", "foo(int [10])"},
      {"foo__FPA10_i", "foo(int (*)[10])"},
      {"foo__FA2_A3_i", "foo(int [2][3])"},
      {"foo__FA_i", "foo(int [])"},
      {"foo__FPFi_v", "foo(void (*)(int))"},
      {"foo__FPFv_Pc", "foo(char *(*)(void))"},
      {"foo__FRFic_v", "foo(void (&)(int, char))"},
      {"foo__FPGi", "foo(int *)"},
      // A function type with nothing after its arguments has no return type.
      {"foo__FPFi", "foo( (*)(int))"},
      {"foo__FPFiq", nullptr},
      {"foo__FPFi_q", nullptr},
  });
}

// M takes a class and then a function type, with C before the F for a const member. O takes a
// class, then _ and the member's type. A length past the class name, a missing _, or a qualifier
// not followed by F fails.
TEST(LegacyTypes, MemberPointers) {
  expect_table(style_kelp, {
      {"foo__FPM3FooFi_v", "foo(void (Foo::*)(int))"},
      {"foo__FPM3FooCFi_v", "foo(void (Foo::*)(int) const)"},
      {"foo__FPO3Foo_i", "foo(int (Foo::*))"},
      {"foo__FPMQ23Foo3BarFi_v", "foo(void (Foo::Bar::*)(int))"},
      {"foo__FPMt3Foo1ZiFi_v", "foo(void (Foo<int>::*)(int))"},
      {"foo__FPM3FooCi_v", nullptr},
      {"foo__FPO3Fooi", nullptr},
      {"foo__FPO9Foo_i", nullptr},
      {"foo__FPOz_i", nullptr},
  });
}

// t takes a length-prefixed name, an argument count and the arguments. Z marks a type argument;
// otherwise a type letter comes before a value. Integers use m for minus, or sit between
// underscores. Char values are decimal codes, so 65 prints 'A'. Bool accepts only 0 and 1. Pc
// takes a length-prefixed name that is demangled when it can be. E opens an expression that W
// closes.
TEST(LegacyTypes, KelpTemplates) {
  expect_table(style_kelp, {
      {"foo__Ft3Foo1Zi", "foo(Foo<int>)"},
      {"foo__Ft3Foo2ZiZc", "foo(Foo<int, char>)"},
      {"foo__Ft3Foo1Zt3Bar1Zi", "foo(Foo<Bar<int> >)"},
      {"foo__Ft3Foo1i10", "foo(Foo<10>)"},
      {"foo__Ft3Foo1i_m5_", "foo(Foo<-5>)"},
      {"foo__Ft3Foo1im7", "foo(Foo<-7>)"},
      {"foo__Ft3Foo1i_12_", "foo(Foo<12>)"},
      {"foo__Ft3Foo1b1", "foo(Foo<true>)"},
      {"foo__Ft3Foo1b0", "foo(Foo<false>)"},
      {"foo__Ft3Foo1c65", "foo(Foo<'A'>)"},
      {"foo__Ft3Foo1cm65", "foo(Foo<-'A'>)"},
      {"foo__Ft3Foo1f3.5e2", "foo(Foo<3.5e2>)"},
      {"foo__Ft3Foo1dm1", "foo(Foo<-1>)"},
      {"foo__Ft3Foo1iQ23Bar3Baz", "foo(Foo<Bar::Baz>)"},
      {"foo__Ft3Foo1Pc0", "foo(Foo<0>)"},
      {"foo__Ft3Foo1Pc3bar", "foo(Foo<&bar>)"},
      {"foo__Ft3Foo1Pc9bar__3Baz", "foo(Foo<&Baz::bar(void)>)"},
      {"foo__Ft3Foo1RC3Bar3baz", "foo(Foo<baz>)"},
      {"foo__Ft3Foo1iE1pl2W", "foo(Foo<(1 + 2)>)"},
      {"foo__Ft3Foo1iE1mi2ml3W", "foo(Foo<(1 - 2 * 3)>)"},
      {"foo__Ft3Foo1iEE1pl2Wls3W", "foo(Foo<((1 + 2) << 3)>)"},
      {"foo__Ft3Foo1z2ZZ3Bar", "foo(Foo<template <class, class> class Bar>)"},
      {"foo__Ft3Foo1z1z1Z3Bar",
       "foo(Foo<template <template <class> class> class Bar>)"},
      {"foo__Ft3Foo1ZX01", "foo(Foo<T0>)"},
      {"foo__Ft3Foo1X01", nullptr},
      {"foo__Ft3Foo1iY01", "foo(Foo<T0>)"},
      {"foo__FtzX011Zi", "foo(T0<int>)"},
      // A template with no parameters, and bad values.
      {"foo__Ft3Foo0", nullptr},
      {"foo__Ft3Foo1b2", nullptr},
      {"foo__Ft3Foo1c0", nullptr},
      {"foo__Ft3Foo1i", nullptr},
      {"foo__Ft3Foo1iE1pl2", nullptr},
      {"foo__Ft3Foo1iE1zz2W", nullptr},
      {"foo__Ft3Foo1Pc9bar", nullptr},
      {"foo__Ft0Foo1Zi", nullptr},
  });
}

// H gives a count and the template arguments, then _, the argument list, _ and the return type.
// X11 refers to parameter 1, so the second row prints char before int; the last row refers past
// its single argument and fails.
TEST(LegacyTypes, FunctionTemplateArgumentsAreSubstituted) {
  expect_table(style_kelp, {
      {"foo__H1Zi_X01_v", "void foo<int>(int)"},
      {"foo__H2ZiZc_X11X01_v", "void foo<int, char>(char, int)"},
      {"foo__H1i5_X01_v", "void foo<5>(5)"},
      {"foo__H1Zi_X11_v", nullptr},
  });
}

// In 13Foo__pt__3_ii, the 13 characters hold Foo__pt__3_ii, and the 3 covers _ii. With 2 in its
// place the count covers only _i, leaving an i after it, and the whole name prints unchanged.
TEST(LegacyTypes, ArmHpEdgTemplates) {
  expect_table(style_arm, {
      {"foo__13Foo__pt__3_iiFi", "Foo<int,int>::foo(int)"},
      {"__ct__13Foo__pt__3_iiFi", "Foo<int,int>::Foo(int)"},
      {"__dt__12Foo__pt__2_iFv", "Foo<int>::~Foo(void)"},
      {"foo__13Foo__pt__2_iiFi", "Foo__pt__2_ii::foo(int)"},
      {"foo__15Foo__pt__5_XiL5Fi", "Foo<(int)5>::foo(int)"},
      {"foo__14Foo__pt__4_L-5Fi", "Foo<-5>::foo(int)"},
      {"foo__14Foo__pt__4_L+5Fi", "Foo<5>::foo(int)"},
      // An argument that cannot be read is dropped.
      {"foo__14Foo__pt__4_Lm5Fi", "Foo<>::foo(int)"},
      {"foo__16Foo__pt__6_P3BarFi", "Foo<Bar *>::foo(int)"},
      {"Foo__pt__3_ii", "Foo<int,int>"},
  });
  // EDG accepts __tm__ and __ps__ the same way, and also __S followed directly by the count.
  expect_table(style_edg, {
      {"foo__13Foo__tm__3_iiFi", "Foo<int,int>::foo(int)"},
      {"foo__13Foo__ps__3_iiFi", "Foo<int,int>::foo(int)"},
      {"foo__10Foo__S3_icFi", "Foo<int,char>::foo(int)"},
      {"Foo__tm__3_ii", "Foo<int,int>"},
  });
  // Parameter lists inside ARM template arguments print even with -p.
  expect_table(style_arm,
               {{"foo__16Foo__pt__6_PFi_vFi", "Foo<void (*)(int)>::foo"}},
               DEM_ANSI);
  // HP lists template arguments between X and _, each tagged: T for a type, A for an address.
  expect_table(style_hp, {
      {"foo__3FooXTiTc_Fi", "Foo<int,char>::foo(int)"},
      {"foo__3FooXA3bar_Fi", "Foo<&bar>::foo(int)"},
      {"__ct__3FooXTi_Fi", "Foo<int>::Foo(int)"},
  });
}

// The 16-character _GLOBAL_$N$ name prints as {anonymous}, both alone and as the first part of a
// Q2 qualifier.
TEST(LegacyTypes, AnonymousNamespace) {
  expect_table(style_kelp, {
      {"foo__16_GLOBAL_$N$sub_ci", "{anonymous}::foo(int)"},
      {"foo__Q216_GLOBAL_$N$sub_c3Bari", "{anonymous}::Bar::foo(int)"},
  });
}

// A zero length decodes to foo() with nothing in the parentheses. A length of 4 with only 3
// characters left fails, as does 2147483648, one past the largest int.
TEST(LegacyTypes, ClassNameLengths) {
  expect_table(style_kelp, {
      {"foo__F0", "foo()"},
      {"foo__F4Bar", nullptr},
      {"foo__F2147483648Bar", nullptr},
  });
}

TEST(LegacyCounts, Readers) {
  struct count_case {
    const char *text;
    int expected;
    const char *rest;
  };
  // consume_count reads every digit. Past 2147483647 it returns -1 but still consumes the digits;
  // with no digit it leaves the cursor where it was.
  for (const count_case &c : std::vector<count_case>{
           {"123x", 123, "x"},
           {"x", -1, "x"},
           {"2147483647", 2147483647, ""},
           {"2147483648y", -1, "y"},
       }) {
    SCOPED_TRACE(c.text);
    legacy::cursor text(c.text);
    EXPECT_EQ(legacy::consume_count(text), c.expected);
    EXPECT_EQ(text, c.rest);
  }
  // consume_count_with_underscores takes one bare digit, or several only when they sit between
  // underscores. Where a read fails, the cursor position is not checked.
  for (const count_case &c : std::vector<count_case>{
           {"7x", 7, "x"},
           {"12x", 1, "2x"},
           {"_12_x", 12, "x"},
           {"_12x", -1, nullptr},
           {"_x", -1, nullptr},
           {"x", -1, nullptr},
       }) {
    SCOPED_TRACE(c.text);
    legacy::cursor text(c.text);
    EXPECT_EQ(legacy::consume_count_with_underscores(text), c.expected);
    if (c.rest != nullptr)
      EXPECT_EQ(text, c.rest);
  }
  // get_count reads several digits only when an underscore follows, and consumes that underscore
  // too. Otherwise it takes just the first digit, so 12x gives 1 and leaves 2x.
  for (const count_case &c : std::vector<count_case>{
           {"5x", 5, "x"},
           {"12_x", 12, "x"},
           {"12x", 1, "2x"},
           {"12", 1, "2"},
           {"x", -1, "x"},
       }) {
    SCOPED_TRACE(c.text);
    legacy::cursor text(c.text);
    int count = -1;
    const bool found = legacy::get_count(text, &count);
    EXPECT_EQ(found, c.expected >= 0);
    if (found)
      EXPECT_EQ(count, c.expected);
    EXPECT_EQ(text, c.rest);
  }
}

}  // namespace
