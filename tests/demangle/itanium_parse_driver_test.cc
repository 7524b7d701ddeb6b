// The Itanium demangler's entry points: input classification, whole-input
// consumption, the output collector, and the substitution numbering seen
// through printed text.
#include "demangle/demangle.h"
#include "demangle/itanium.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace {

constexpr int filter_default = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;

std::optional<std::string> demangled(const char *mangled, int options) {
  char *result = cplus_demangle_v3(mangled, options);
  if (result == nullptr)
    return std::nullopt;
  std::string text(result);
  std::free(result);
  return text;
}

struct entry_case {
  const char *mangled;
  int options;
  const char *expected; // null: must fail
};

void expect_cases(std::span<const entry_case> cases) {
  for (const entry_case &c : cases) {
    const std::optional<std::string> got = demangled(c.mangled, c.options);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.mangled << " gave " << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << c.mangled;
      EXPECT_EQ(*got, c.expected) << c.mangled;
    }
  }
}

TEST(ItaniumEntry, ClassifiesInput) {
  const entry_case cases[] = {
      // Global constructors and destructors: three joiners, I or D, '_'.
      {"_GLOBAL__I__Z1fv", filter_default, "global constructors keyed to f()"},
      {"_GLOBAL_.I._Z1fv", filter_default, nullptr}, // 11th is not '_'
      {"_GLOBAL_.I__Z1fv", filter_default, "global constructors keyed to f()"},
      {"_GLOBAL_$D_foo", filter_default, "global destructors keyed to foo"},
      {"_GLOBAL__D_foo.bar", filter_default,
       "global destructors keyed to foo.bar"},
      {"_GLOBAL__X_foo", filter_default, nullptr},
      {"_GLOBAL_XI_foo", filter_default, nullptr},
      {"_GLOBAL__I", filter_default, nullptr},
      {"_GLOBAL__I_", filter_default, nullptr}, // nothing to key to
      // Text after the keyed encoding is ignored, even with DEM_PARAMS;
      // the encoding itself must parse.
      {"_GLOBAL__I__Z1fvEJUNK", filter_default,
       "global constructors keyed to f()"},
      {"_GLOBAL__I__Z1fvJUNK", filter_default, nullptr},
      {"_GLOBAL__I__Z", filter_default, nullptr},
      // Anything else is a bare type only when DEM_TYPES asks for it.
      {"i", filter_default, nullptr},
      {"i", filter_default | DEM_TYPES, "int"},
      {"PKc", filter_default | DEM_TYPES, "char const*"},
      {"ix", filter_default | DEM_TYPES, nullptr}, // trailing text
      {"ix", DEM_TYPES, "int"},
      {"_Z1fv", filter_default | DEM_TYPES, "f()"},
      {"", filter_default | DEM_TYPES, nullptr},
      {"", filter_default, nullptr},
      {"Z1fv", filter_default, nullptr},
      {"_z1fv", filter_default, nullptr},
  };
  expect_cases(cases);
  EXPECT_EQ(cplus_demangle_v3(nullptr, filter_default), nullptr);
}

TEST(ItaniumEntry, WholeInputUnderParams) {
  const entry_case cases[] = {
      {"_Z1fv", filter_default, "f()"},
      {"_Z1fv", 0, "f"},
      {"_Z1fvJUNK", 0, "f"},
      {"_Z1fvJUNK", filter_default, nullptr},
      {"_Z1fvE", filter_default, nullptr},
      {"_Z1fv.clone.0", filter_default, "f() [clone .clone.0]"},
      {"_Z1fv.clone.0", 0, "f"},
      {"_Z1fv.Clone", filter_default, nullptr},
      {"_Z1fv.", filter_default, nullptr},
      // A local name keeps its function's parameters even without
      // DEM_PARAMS; only the outermost ones go.
      {"_ZZ1fiE1x", 0, "f(int)::x"},
      {"_ZNK1A1fEv", 0, "A::f"},
      {"_ZZ1fvENK1A1gEv", 0, "f()::A::g"},
  };
  expect_cases(cases);
}

// Back-references after closure and unnamed types, and other numbering
// that depends on exactly which constructs are recorded.
TEST(ItaniumEntry, SubstitutionNumberingInText) {
  const entry_case cases[] = {
      {"_Z1gZ1fvEUlvE_S_", filter_default,
       "g(f()::{lambda()#1}, f()::{lambda()#1})"},
      {"_Z1gN1AUt_ES0_", filter_default,
       "g(A::{unnamed type#1}, A::{unnamed type#1})"},
      {"_ZN1AUlvE_1fES0_", filter_default,
       "A::{lambda()#1}::f(A::{lambda()#1})"},
      {"_ZN1AUt0_1fES0_", filter_default,
       "A::{unnamed type#2}::f(A::{unnamed type#2})"},
      {"_Z1gZ1fvEUliE0_S_S0_", filter_default, nullptr},
      {"_Z1gZ1fvEUliE0_PS_S0_", filter_default,
       "g(f()::{lambda(int)#2}, f()::{lambda(int)#2}*, f()::{lambda(int)#2}*)"},
      // The scopes are recorded, the function's own name is not.
      {"_ZN1A1BIiE1fES0_S1_", filter_default,
       "A::B<int>::f(A::B, A::B<int>)"},
      {"_ZN1A1BIiE1fES2_", filter_default, nullptr},
      {"_Z1fM1AKFviES0_", filter_default,
       "f(void (A::*)(int) const, void (int) const)"},
      {"_Z1fPFviES_", filter_default, "f(void (*)(int), void (int))"},
      {"_ZSt3maxIiERKT_S2_S2_", filter_default,
       "int const& std::max<int>(int const&, int const&)"},
      {"_Z1fSaIcES_", filter_default,
       "f(std::allocator<char>, std::allocator<char>)"},
      {"_Z1fSaIcES0_", filter_default, nullptr},
  };
  expect_cases(cases);
}

// Template parameters are indices into the innermost enclosing argument
// list of the function's name, wherever they were recorded.
TEST(ItaniumEntry, TemplateParameterBinding) {
  const entry_case cases[] = {
      {"_ZN1AIiE1fIcEEvT_", filter_default, "void A<int>::f<char>(char)"},
      {"_Z1fIicEvT0_T_", filter_default, "void f<int, char>(char, int)"},
      {"_Z1fIiEvT_S0_", filter_default, "void f<int>(int, int)"},
      {"_Z1fIiEvPFT_vE", filter_default, "void f<int>(int (*)())"},
      {"_Z1fIiEvT0_", filter_default, nullptr},
      {"_ZN1AIiE1fEvT_", filter_default, nullptr}, // A<int> is a scope only
  };
  expect_cases(cases);
}

TEST(ItaniumEntry, DiscriminatorsAndStructorNames) {
  const entry_case cases[] = {
      {"_ZZ1fvE1x_0", filter_default, "f()::x"},
      {"_ZZ1fvE1x__12_", filter_default, "f()::x"},
      {"_ZZ1fvEN1A1gE_3v", filter_default, "f()::A::g()"},
      {"_ZZ1fvEN1A1gEv_3", filter_default, nullptr},
      {"_ZNSsC1Ev", DEM_PARAMS,
       "std::basic_string<char, std::char_traits<char>, "
       "std::allocator<char> >::basic_string()"},
      {"_ZNSs4sizeEv", DEM_PARAMS, "std::string::size()"},
      {"_ZNSaIcED2Ev", DEM_PARAMS, "std::allocator<char>::~allocator()"},
      {"_ZNSt6vectorIiSaIiEEC1Ev", filter_default,
       "std::vector<int, std::allocator<int> >::vector()"},
      {"_ZN1AI1BEC2Ev", filter_default, "A<B>::A()"},
  };
  expect_cases(cases);
}

// --- Output collection ------------------------------------------------------

TEST(ItaniumOutput, GrowableStringDoublesFromTwoAndStaysTerminated) {
  d_growable_string out{nullptr, 0, 0, 0};
  d_growable_string_callback_adapter("abc", 3, &out);
  ASSERT_NE(out.buf, nullptr);
  EXPECT_STREQ(out.buf, "abc");
  EXPECT_EQ(out.len, 3u);
  EXPECT_EQ(out.alc, 4u); // 2 doubled until it holds 3 + NUL
  d_growable_string_callback_adapter("defgh", 5, &out);
  EXPECT_STREQ(out.buf, "abcdefgh");
  EXPECT_EQ(out.alc, 16u);
  d_growable_string_callback_adapter("", 0, &out);
  EXPECT_STREQ(out.buf, "abcdefgh");
  EXPECT_EQ(out.allocation_failure, 0);
  std::free(out.buf);

  // After a failure nothing more is appended.
  d_growable_string failed{nullptr, 0, 0, 1};
  d_growable_string_callback_adapter("abc", 3, &failed);
  EXPECT_EQ(failed.buf, nullptr);
  EXPECT_EQ(failed.len, 0u);
}

TEST(ItaniumOutput, DemangleReportsTheAllocatedSize) {
  size_t alc = 12345;
  char *text = d_demangle("_ZN1A1fEv", filter_default, &alc);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "A::f()");
  EXPECT_EQ(alc, 8u);
  std::free(text);

  alc = 12345;
  EXPECT_EQ(d_demangle("_ZN1A1fE1", filter_default, &alc), nullptr);
  EXPECT_EQ(alc, 0u);
}

// Output longer than the printer hands over at once grows the first block by
// doubling: the size reported is the power of two that covers the text.
TEST(ItaniumOutput, LongOutputReportsTheDoubledSize) {
  struct Case {
    int scopes;
    size_t allocated;
  };
  for (const Case c : {Case{20, 256}, Case{30, 512}, Case{90, 2048}}) {
    std::string mangled = "_ZN";
    std::string expected;
    for (int i = 0; i < c.scopes; ++i) {
      mangled += "10abcdefghij";
      expected += "abcdefghij::";
    }
    mangled += "1fEv";
    expected += "f()";
    size_t alc = 0;
    char *text = d_demangle(mangled.c_str(), filter_default, &alc);
    ASSERT_NE(text, nullptr) << c.scopes;
    EXPECT_EQ(text, expected);
    EXPECT_EQ(alc, c.allocated) << expected.size();
    std::free(text);
  }
}

TEST(ItaniumOutput, CallbackSeesNothingWhenParsingFails) {
  std::string seen;
  auto collect = [](const char *text, size_t len, void *opaque) {
    EXPECT_EQ(text[len], '\0');
    static_cast<std::string *>(opaque)->append(text, len);
  };
  EXPECT_EQ(d_demangle_callback("_ZN1A1fEvX", filter_default, collect, &seen),
            0);
  EXPECT_EQ(seen, "");
  EXPECT_NE(d_demangle_callback("_ZN1A1fEv", filter_default, collect, &seen),
            0);
  EXPECT_EQ(seen, "A::f()");
}

TEST(ItaniumOutput, JavaEntryUsesItsOwnOptions) {
  // DEM_JAVA | DEM_PARAMS | DEM_RET_POSTFIX whatever the caller wants.
  char *text = java_demangle_v3("_ZN4java4lang6Object8getClassEJPNS0_5ClassEv");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "java.lang.Object.getClass()java.lang.Class");
  std::free(text);
  EXPECT_EQ(java_demangle_v3("_Z1fvJUNK"), nullptr);
}

} // namespace

// Every parse first runs on arrays sized for names of 1024 characters; a
// longer name reads again on arrays of its full size only when those fill.
// Names on both sides of that line, and past it, read the same, and a
// damaged long name still fails on the second reading.
TEST(ItaniumEntry, LongNamesReadTheSameWhetherOrNotTheFirstArraysSuffice) {
  for (const int count : {60, 100, 120, 200, 400}) {
    std::string mangled = "_Z1fIJ1WILi1EE";
    std::string list = "W<1>";
    for (int i = 2; i <= count; ++i) {
      mangled += "S0_ILi" + std::to_string(i) + "EE";
      list += ", W<" + std::to_string(i) + ">";
    }
    mangled += "EEvDpT_";
    const std::string expected = "void f<" + list + " >(" + list + ")";
    EXPECT_EQ(demangled(mangled.c_str(), filter_default), expected)
        << mangled.size() << " characters";
    // A back-reference to a candidate that does not exist.
    const std::string damaged = mangled + "S9999_";
    EXPECT_EQ(demangled(damaged.c_str(), filter_default), std::nullopt)
        << damaged.size() << " characters";
  }
}
