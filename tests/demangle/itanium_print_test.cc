// Printed forms of Itanium ABI names, grouped by construct.  Each table
// gives mangled names and the exact text they must print as; a null
// expectation means the name must not demangle.
#include "demangle/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace {

// The filter's default option word.
constexpr int kDefault = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;

// One table row: a mangled name and the exact text it must print as, under whatever option word
// the table is run with.
struct PrintCase {
  // Passed unchanged to the demangler; the empty string is a valid row, and it must fail.
  const char *mangled;
  const char *expected; // null: must fail
};

// Wraps cplus_demangle_v3 so each table sees either the printed text or nothing. The returned
// buffer is copied into a std::string and released with std::free, so callers never hold raw
// memory.
std::optional<std::string> demangle(const char *mangled, int options) {
  char *result = cplus_demangle_v3(mangled, options);
  // A null result is the only failure signal. It becomes an empty optional, which keeps a failure
  // apart from any printed text, even empty text.
  if (result == nullptr)
    return std::nullopt;
  // The copy must be made before the free below, because the text has to outlive the buffer.
  std::string text(result);
  std::free(result);
  return text;
}

// Runs every row through demangle with the same option word. A null expectation checks that
// demangling fails, and any other expectation checks the exact text.
void expect_table(std::span<const PrintCase> cases, int options) {
  for (const PrintCase &c : cases) {
    std::optional<std::string> got = demangle(c.mangled, options);
    if (c.expected == nullptr) {
      // The message is streamed only when the check fails, which is when text came back, so
      // value_or yields that unexpected text.
      EXPECT_FALSE(got.has_value())
          << c.mangled << " printed as " << got.value_or("");
    } else {
      // ASSERT returns from expect_table at the first row that fails to demangle, so the rest of
      // that table is not run but the calling test goes on. It also keeps the dereference below
      // from reading an empty optional.
      ASSERT_TRUE(got.has_value()) << c.mangled << " failed";
      // The match is exact, spacing included, such as the comma and space between list elements
      // and the space in "> >".
      EXPECT_EQ(*got, c.expected) << c.mangled;
    }
  }
}

// Scoped names, function-local names, and constructors and destructors. The trailing _0 on
// "_ZZ1fvE1x_0" leaves the text unchanged: it prints "f()::x", the same as "_ZZ1fvE1x".
TEST(ItaniumPrintNames, ScopesLocalsAndStructors) {
  const PrintCase cases[] = {
      {"_Z1fv", "f()"},
      {"_ZN1A1fEv", "A::f()"},
      {"_ZN1A1fES_", "A::f(A)"},
      {"_ZSt4cout", "std::cout"},
      {"_ZN12_GLOBAL__N_11fEv", "(anonymous namespace)::f()"},
      {"_ZZ1fvEN1A1gEv", "f()::A::g()"},
      {"_ZZ1fvE1x", "f()::x"},
      {"_ZZ1fvEs", "f()::string literal"},
      {"_ZZ1fvE1x_0", "f()::x"},
      {"_ZZN1A1fEvE1x", "A::f()::x"},
      {"_ZZZ1fvEN1A1gEvE1y", "f()::A::g()::y"},
      {"_Z3fooB3abcv", "foo[abi:abc]()"},
      {"_ZN1AC1Ev", "A::A()"},
      {"_ZN1AD0Ev", "A::~A()"},
      {"_ZN1AIiEC1Ev", "A<int>::A()"},
      {"_ZNSt3__14pairIiiEC1Ev", "std::__1::pair<int, int>::pair()"},
      {"_ZNSaIcED1Ev", "std::allocator<char>::~allocator()"},
      {"_ZNSsC1Ev", "std::basic_string<char, std::char_traits<char>, "
                    "std::allocator<char> >::basic_string()"},
      {"_ZNKSt6vectorIiSaIiEE4sizeEv",
       "std::vector<int, std::allocator<int> >::size() const"},
      // An ABI tag does not rename the class's constructors.
      {"_ZN1AB3tagC1Ev", "A[abi:tag]::A()"},
      {"_ZNSt8ios_base7failureB5cxx11D0Ev",
       "std::ios_base::failure[abi:cxx11]::~failure()"},
      {"_ZN1AUt_E", "A::{unnamed type#1}"},
      {"_ZN1AUt0_E", "A::{unnamed type#2}"},
  };
  // Every row here runs under kDefault, which includes DEM_PARAMS, so function names print with
  // their parameter lists.
  expect_table(cases, kDefault);
}

// Closures and default-argument scopes print numbers counted from 1. A bare _ suffix prints as #1
// and 0_ prints as #2, as the first two rows and the last two rows show.
TEST(ItaniumPrintNames, LambdasAndDefaultArguments) {
  const PrintCase cases[] = {
      {"_ZZ1fvENKUlvE_clEv", "f()::{lambda()#1}::operator()() const"},
      {"_ZZ1fvENKUliE0_clEi", "f()::{lambda(int)#2}::operator()(int) const"},
      // A lambda is a substitution candidate of its own.
      {"_Z1gZ1fvEUlvE_S_", "g(f()::{lambda()#1}, f()::{lambda()#1})"},
      {"_ZZ1fiEd_NKUlvE_clEv",
       "f(int)::{default arg#1}::{lambda()#1}::operator()() const"},
      {"_ZZ1fiEd0_NKUlvE_clEv",
       "f(int)::{default arg#2}::{lambda()#1}::operator()() const"},
  };
  expect_table(cases, kDefault);
}

// Qualifiers written right after N belong to the function and print after its parameter list:
// const before volatile or restrict, and the reference qualifier last. For example, "_ZNKR1A1fEv"
// prints "A::f() const &".
TEST(ItaniumPrintNames, MemberFunctionQualifiers) {
  const PrintCase cases[] = {
      {"_ZNK1A1fEv", "A::f() const"},
      {"_ZNVK1A1fEv", "A::f() const volatile"},
      {"_ZNrK1A1fEv", "A::f() const restrict"},
      {"_ZNR1A1fEv", "A::f() &"},
      {"_ZNO1A1fEv", "A::f() &&"},
      {"_ZNKR1A1fEv", "A::f() const &"},
      {"_ZNK1A1fIiEEvT_", "void A::f<int>(int) const"},
      // The qualifiers of a local entity's function print after its
      // parameters, not inside the local name.
      {"_ZZ1fvENVK1A1gEv", "f()::A::g() const volatile"},
  };
  expect_table(cases, kDefault);
}

// A conversion operator prints its target type after the word operator. In "_ZN1AcvT_IiEEv" the T_
// resolves against the <int> that follows it, giving "operator int<int>()".
TEST(ItaniumPrintNames, OperatorsAndConversions) {
  const PrintCase cases[] = {
      {"_ZN1AplERKS_", "A::operator+(A const&)"},
      {"_ZN1AnwEm", "A::operator new(unsigned long)"},
      {"_ZN1AdaEPv", "A::operator delete[](void*)"},
      {"_ZN1AadEv", "A::operator&()"},
      {"_ZN1AclEv", "A::operator()()"},
      {"_ZN1AixEi", "A::operator[](int)"},
      {"_ZN1AcviEv", "A::operator int()"},
      {"_ZN1AcvPKcEv", "A::operator char const*()"},
      {"_ZN1AcvT_IiEEv", "A::operator int<int>()"},
      {"_Zli2_xPKc", "operator\"\" _x(char const*)"},
      {"_Zv33fooi", "operator foo(int)"},
  };
  expect_table(cases, kDefault);
}

// Special names print a fixed phrase before the entity. Dotted suffixes print as bracketed clone
// notes, one per dotted part, so ".clone.0.opt.1" gives two notes.
TEST(ItaniumPrintNames, SpecialNames) {
  const PrintCase cases[] = {
      {"_ZTV1A", "vtable for A"},
      {"_ZTT1A", "VTT for A"},
      {"_ZTI1A", "typeinfo for A"},
      {"_ZTS1A", "typeinfo name for A"},
      {"_ZTF1A", "typeinfo fn for A"},
      {"_ZTJ1A", "java Class for A"},
      {"_ZTIN1AIiEE", "typeinfo for A<int>"},
      {"_ZTH1x", "TLS init function for x"},
      {"_ZTW1x", "TLS wrapper function for x"},
      {"_ZThn8_N1A1fEv", "non-virtual thunk to A::f()"},
      {"_ZTv0_n12_N1A1fEv", "virtual thunk to A::f()"},
      {"_ZTch0_h4_N1A1fEv", "covariant return thunk to A::f()"},
      {"_ZTC1B0_1A", "construction vtable for A-in-B"},
      {"_ZGV1x", "guard variable for x"},
      {"_ZGVZ1fvE1x", "guard variable for f()::x"},
      {"_ZGR1x0", "reference temporary #0 for x"},
      {"_ZGA1fv", "hidden alias for f()"},
      {"_ZGTt1fv", "transaction clone for f()"},
      {"_ZGTn1fv", "non-transaction clone for f()"},
      {"_ZGr6_foo$_", "java resource foo."},
      {"_ZGr9_foo$Sbar", "java resource foo/bar"},
      {"_GLOBAL__I__Z1fv", "global constructors keyed to f()"},
      {"_GLOBAL__D_foo", "global destructors keyed to foo"},
      {"_Z1fv.clone.0", "f() [clone .clone.0]"},
      {"_Z1fv.clone.0.opt.1", "f() [clone .clone.0] [clone .opt.1]"},
      {"_Z1fv.isra.0", "f() [clone .isra.0]"},
  };
  expect_table(cases, kDefault);
}

// In "_ZSt3maxIiERKT_S2_S2_", S2_ stands for the reference type written just before it. That is
// why the return type and both parameters all print as int const&.
TEST(ItaniumPrintTemplates, ArgumentsAndParameters) {
  const PrintCase cases[] = {
      {"_Z1fIiEvT_", "void f<int>(int)"},
      {"_ZN1A1fIiEEvT_", "void A::f<int>(int)"},
      {"_ZN1AIiE1fIcEEvT_", "void A<int>::f<char>(char)"},
      {"_ZSt3maxIiERKT_S2_S2_",
       "int const& std::max<int>(int const&, int const&)"},
      {"_Z1fIFivEEvv", "void f<int ()>()"},
      {"_Z1fIPFivEEvv", "void f<int (*)()>()"},
      {"_Z1fSaIcE", "f(std::allocator<char>)"},
      // Closing brackets of nested templates never run together.
      {"_Z1fI1AIiEEvv", "void f<A<int> >()"},
      {"_Z1fI1AI1BIiEEEvv", "void f<A<B<int> > >()"},
  };
  expect_table(cases, kDefault);
}

// An empty pack takes back the separator written before it, so no list ever shows a stray comma,
// whether the pack is first, last or repeated.
TEST(ItaniumPrintTemplates, ArgumentPacks) {
  const PrintCase cases[] = {
      {"_Z1fIJEEvv", "void f<>()"},
      {"_Z1fIiJEEvv", "void f<int>()"},
      {"_Z1fIJEiEvv", "void f<int>()"},
      {"_Z1fIJidEEvDpT_", "void f<int, double>(int, double)"},
      {"_Z1fIJiEEvDpPT_", "void f<int>(int*)"},
      {"_Z1fIJPiPcEEvDpRT_", "void f<int*, char*>(int*&, char*&)"},
      {"_Z1fIiJcdEEvT_DpT0_", "void f<int, char, double>(int, char, double)"},
      // An empty pack anywhere in a list takes its separator back.
      {"_Z1fIJEEvDpT_", "void f<>()"},
      {"_Z1fIJEEviDpT_", "void f<>(int)"},
      {"_Z1fIJEEvDpT_i", "void f<>(int)"},
      {"_Z1fIJEEviDpT_i", "void f<>(int, int)"},
      {"_Z1fIJEEviDpT_DpT_i", "void f<>(int, int)"},
      // ...and the last character with it: "> >" still closes the list.
      {"_Z1fI1AIiEJEEvv", "void f<A<int> >()"},
      {"_Z1fIJE1AIiEJEEvv", "void f<A<int> >()"},
      // Without a pack in scope the pattern prints as it stands.
      {"_Z1fDpPi", "f((int*)...)"},
  };
  expect_table(cases, kDefault);
}

// When the argument substituted for T_ is itself a reference, the two references collapse. Any &
// wins, and only && on && stays &&; for example, int&& under RT_ prints as int&.
TEST(ItaniumPrintTemplates, ReferenceCollapsing) {
  const PrintCase cases[] = {
      {"_Z1fIRiEvOT_", "void f<int&>(int&)"},
      {"_Z1fIRiEvRT_", "void f<int&>(int&)"},
      {"_Z1fIOiEvRT_", "void f<int&&>(int&)"},
      {"_Z1fIOiEvOT_", "void f<int&&>(int&&)"},
      {"_Z1fIiEvOT_", "void f<int>(int&&)"},
      {"_Z1fIJRiOcEEvDpOT_", "void f<int&, char&&>(int&, char&&)"},
  };
  expect_table(cases, kDefault);
}

// Qualifiers print after the type they qualify, with const before volatile. A vendor qualifier
// after U prints as a trailing word: "_Z1fPU3fooi" gives "int foo*".
TEST(ItaniumPrintTypes, QualifiersPointersReferences) {
  const PrintCase cases[] = {
      {"_Z1fPKc", "f(char const*)"},
      {"_Z1fVKi", "f(int const volatile)"},
      {"_Z1fPVKi", "f(int const volatile*)"},
      {"_Z1fRKPi", "f(int* const&)"},
      {"_Z1fOi", "f(int&&)"},
      {"_Z1fU3fooi", "f(int foo)"},
      {"_Z1fPU3fooi", "f(int foo*)"},
      {"_Z1fu3foo", "f(foo)"},
      {"_Z1fCdGf", "f(double complex, float imaginary)"},
      {"_Z1fPCd", "f(double complex*)"},
  };
  expect_table(cases, kDefault);
}

// A pointer, reference or member pointer to a function goes in parentheses between the return type
// and the parameters. Each further level nests inside the last, as in "void (*(*)())()".
TEST(ItaniumPrintTypes, FunctionDeclarators) {
  const PrintCase cases[] = {
      {"_Z1fPFviE", "f(void (*)(int))"},
      {"_Z1fRFviE", "f(void (&)(int))"},
      {"_Z1fPFPivE", "f(int* (*)())"},
      {"_Z1fPKFvvE", "f(void (*)() const)"},
      {"_Z1fRKPFvvE", "f(void (* const&)())"},
      {"_Z1fPPFvvE", "f(void (**)())"},
      {"_Z1fPFPFvvEvE", "f(void (*(*)())())"},
      {"_Z1fPFPA1_ivE", "f(int (*(*)()) [1])"},
      // A return type with a declarator of its own wraps the name.
      {"_Z1gIiEPFivEv", "int (*g<int>())()"},
      {"_Z1gIiEPA3_iv", "int (*g<int>()) [3]"},
      {"_Z1fM1AFviE", "f(void (A::*)(int))"},
      {"_Z1fM1AKFviE", "f(void (A::*)(int) const)"},
      {"_Z1fM1AFPivE", "f(int* (A::*)())"},
      {"_Z1fM1Ai", "f(int A::*)"},
      {"_Z1fM1AKi", "f(int const A::*)"},
  };
  expect_table(cases, kDefault);
}

// Bounds print after the declarator, and a pointer or reference to an array needs parentheses. A
// const or volatile on an array prints on its element type.
TEST(ItaniumPrintTypes, Arrays) {
  const PrintCase cases[] = {
      {"_Z1fA_i", "f(int [])"},
      {"_Z1fA10_i", "f(int [10])"},
      {"_Z1fA2_A3_i", "f(int [2][3])"},
      {"_Z1fPA10_i", "f(int (*) [10])"},
      {"_Z1fRA10_i", "f(int (&) [10])"},
      {"_Z1fPA2_A3_i", "f(int (*) [2][3])"},
      {"_Z1fA10_PFivE", "f(int (* [10])())"},
      // Qualifiers of an array belong to its elements.
      {"_Z1fKA10_i", "f(int const [10])"},
      {"_Z1fRKA2_i", "f(int const (&) [2])"},
      {"_Z1fPVA2_i", "f(int volatile (*) [2])"},
      {"_Z1fKA2_A3_i", "f(int const [2][3])"},
      {"_Z1fIiEvPAstT__i", "void f<int>(int (*) [sizeof (int)])"},
  };
  expect_table(cases, kDefault);
}

// The first row packs one parameter per single-letter code, so one name checks the spelling of
// every one of those builtins.
TEST(ItaniumPrintTypes, BuiltinsAndVendorTypes) {
  const PrintCase cases[] = {
      {"_Z1fabcdefghijlmnostwxyz",
       "f(signed char, bool, char, double, long double, float, __float128, "
       "unsigned char, int, unsigned int, long, unsigned long, __int128, "
       "unsigned __int128, short, unsigned short, wchar_t, long long, "
       "unsigned long long, ...)"},
      {"_Z1fDfDdDeDhDsDiDn",
       "f(decimal32, decimal64, decimal128, half, char16_t, char32_t, "
       "decltype(nullptr))"},
      {"_Z1fDa", "f(auto)"},
      {"_Z1fDv4_f", "f(float __vector(4))"},
      {"_Z1fPDv4_f", "f(float __vector(4)*)"},
      {"_Z1fDF16i15s", "f(_Sat _Accum)"},
      {"_Z1fDFl15n", "f(long _Fract)"},
      {"_Z1fDF8s7n", "f(short _Accum)"},
  };
  expect_table(cases, kDefault);
}

// Integer literals take a suffix from their type. Bool 0 and 1 print as false and true, and other
// values print as a cast. Floating values print their mangled digits in brackets: "_Z1fILd0EEvv"
// gives (double)[0].
TEST(ItaniumPrintExpressions, Literals) {
  const PrintCase cases[] = {
      {"_Z1fILi5EEvv", "void f<5>()"},
      {"_Z1fILin5EEvv", "void f<-5>()"},
      {"_Z1fILj5EEvv", "void f<5u>()"},
      {"_Z1fILl5EEvv", "void f<5l>()"},
      {"_Z1fILln5EEvv", "void f<-5l>()"},
      {"_Z1fILm5EEvv", "void f<5ul>()"},
      {"_Z1fILx5EEvv", "void f<5ll>()"},
      {"_Z1fILy5EEvv", "void f<5ull>()"},
      {"_Z1fILb1EEvv", "void f<true>()"},
      {"_Z1fILb0EEvv", "void f<false>()"},
      {"_Z1fILb2EEvv", "void f<(bool)2>()"},
      {"_Z1fILbn1EEvv", "void f<(bool)-1>()"},
      {"_Z1fILc65EEvv", "void f<(char)65>()"},
      {"_Z1fILs65EEvv", "void f<(short)65>()"},
      {"_Z1fILd0EEvv", "void f<(double)[0]>()"},
      {"_Z1fILdn1EEvv", "void f<(double)-[1]>()"},
      {"_Z1fIL1E3EEvv", "void f<(E)3>()"},
      {"_Z1fILDn0EEvv", "void f<(decltype(nullptr))0>()"},
      {"_Z1fIL_Z1xEEvv", "void f<x>()"},
      {"_Z1fILZ1xEEvv", "void f<x>()"},
  };
  expect_table(cases, kDefault);
}

// Each operand of a binary operator prints in parentheses, as in (1)+(2). A > comparison is
// wrapped once more so it cannot close the template list early.
TEST(ItaniumPrintExpressions, Operators) {
  const PrintCase cases[] = {
      {"_Z1fIXplLi1ELi2EEEvv", "void f<(1)+(2)>()"},
      // A comparison with > gets parentheses of its own.
      {"_Z1fIXgtLi1ELi2EEEvv", "void f<((1)>(2))>()"},
      {"_Z1fIXltLi1ELi2EEEvv", "void f<(1)<(2)>()"},
      {"_Z1fIXstiEEvv", "void f<sizeof (int)>()"},
      {"_Z1fIXszLi1EEEvv", "void f<sizeof (1)>()"},
      {"_Z1fIXadL_ZN1A1gEvEEEvv", "void f<&A::g>()"},
      {"_Z1fIXadL_Z1gvEEEvv", "void f<&(g())>()"},
      {"_Z1fIiEDtfp_ET_", "decltype ({parm#1}) f<int>(int)"},
      {"_Z1fIiEDTfpTET_", "decltype (this) f<int>(int)"},
      {"_Z1fIiEDTngfp_ET_", "decltype (-{parm#1}) f<int>(int)"},
      {"_Z1fIiEDTpp_fp_ET_", "decltype (++{parm#1}) f<int>(int)"},
      {"_Z1fIiEDTppfp_ET_", "decltype ({parm#1}++) f<int>(int)"},
      {"_Z1fIiEDTmmfp_ET_", "decltype ({parm#1}--) f<int>(int)"},
      {"_Z1fIiEDTixfp_Li0EET_", "decltype ({parm#1}[0]) f<int>(int)"},
      {"_Z1fIiEDTdtfp_1xET_", "decltype ({parm#1}.x) f<int>(int)"},
      {"_Z1fIiEDTptfp_1xET_", "decltype ({parm#1}->x) f<int>(int)"},
      {"_Z1fIiEDTqufp_Li1ELi2EET_",
       "decltype ({parm#1}?(1) : (2)) f<int>(int)"},
      {"_Z1fIiEDTtrET_", "decltype (throw) f<int>(int)"},
      {"_Z1fIiEDTtwfp_ET_", "decltype (throw {parm#1}) f<int>(int)"},
      {"_Z1fIiEDTgsdlfp_ET_", "decltype (::delete {parm#1}) f<int>(int)"},
      {"_Z1fIiEDTsr1A1xET_", "decltype (A::x) f<int>(int)"},
      {"_Z1fIiEDTsr1A1gIiEET_", "decltype (A::g<int>) f<int>(int)"},
      {"_Z1fIiEDTspfp_ET_", "decltype ({parm#1}...) f<int>(int)"},
  };
  expect_table(cases, kDefault);
}

// A cast with a list prints that list in parentheses. New with pi prints a parenthesised
// initializer and with il a braced one: "_Z1fIiEDTnw_iilLi1EEET_" gives "new int{1}".
TEST(ItaniumPrintExpressions, CallsCastsAndNew) {
  const PrintCase cases[] = {
      {"_Z1fIiEDTclL_Z1gvEEET_", "decltype (g()) f<int>(int)"},
      {"_Z1fIiEDTclfp_fp_fp_EET_",
       "decltype ({parm#1}({parm#1}, {parm#1})) f<int>(int)"},
      {"_Z1fIiEDTcl1gfp_EET_", "decltype (g({parm#1})) f<int>(int)"},
      {"_Z1fIiEDTscT_fp_ET_",
       "decltype (static_cast<int>({parm#1})) f<int>(int)"},
      {"_Z1fIiEDTdcPifp_ET_",
       "decltype (dynamic_cast<int*>({parm#1})) f<int>(int)"},
      {"_Z1fIiEDTcvifp_ET_", "decltype ((int){parm#1}) f<int>(int)"},
      {"_Z1fIiEDTcvi_fp_fp_EET_",
       "decltype ((int)({parm#1}, {parm#1})) f<int>(int)"},
      {"_Z1fIiEDTnw_iEET_", "decltype (new int) f<int>(int)"},
      {"_Z1fIiEDTna_iEET_", "decltype (new int) f<int>(int)"},
      {"_Z1fIiEDTnw_ipiLi1EEET_", "decltype (new int(1)) f<int>(int)"},
      {"_Z1fIiEDTnw_iilLi1EEET_", "decltype (new int{1}) f<int>(int)"},
      {"_Z1fIiEDTnwfp__iEET_", "decltype (new ({parm#1}) int) f<int>(int)"},
      {"_Z1fIiEDTgsnw_iEET_", "decltype (::new int) f<int>(int)"},
      {"_Z1fIiEDTtl1ALi1EEET_", "decltype (A{1}) f<int>(int)"},
      {"_Z1fIiEDTilLi1ELi2EEET_", "decltype ({1, 2}) f<int>(int)"},
  };
  expect_table(cases, kDefault);
}

// DEM_VERBOSE chooses between the full template spelling of Ss, Si, So and Sd and their short
// aliases. Sb prints as std::basic_string under kDefault.
TEST(ItaniumPrintOptions, VerboseStandardSubstitutions) {
  const PrintCase verbose[] = {
      {"_Z1fSs", "f(std::basic_string<char, std::char_traits<char>, "
                 "std::allocator<char> >)"},
      {"_Z1fSi", "f(std::basic_istream<char, std::char_traits<char> >)"},
      {"_Z1fSo", "f(std::basic_ostream<char, std::char_traits<char> >)"},
      {"_Z1fSd", "f(std::basic_iostream<char, std::char_traits<char> >)"},
      {"_Z1fSb", "f(std::basic_string)"},
  };
  expect_table(verbose, kDefault);
  const PrintCase terse[] = {
      {"_Z1fSs", "f(std::string)"},
      {"_Z1fSi", "f(std::istream)"},
      {"_Z1fSo", "f(std::ostream)"},
      {"_Z1fSd", "f(std::iostream)"},
      // A constructor names the full class even in the short form.
      {"_ZNSsC1Ev", "std::basic_string<char, std::char_traits<char>, "
                    "std::allocator<char> >::basic_string()"},
      {"_ZNSdD0Ev", "std::basic_iostream<char, std::char_traits<char> >::"
                    "~basic_iostream()"},
  };
  // This run drops DEM_VERBOSE, yet constructors and destructors still print the full class name.
  expect_table(terse, DEM_PARAMS | DEM_ANSI);
}

// Without DEM_PARAMS only the name prints, with no parameters, return type or cv-qualifiers, and
// any trailing junk or clone suffix is ignored. A local entity's enclosing function keeps its own
// parameter list.
TEST(ItaniumPrintOptions, WithoutParameters) {
  const PrintCase cases[] = {
      {"_Z1fv", "f"},
      {"_Z1fvJUNK", "f"},
      {"_ZNK1A1fEv", "A::f"},
      {"_ZZ1fvENKUlvE_clEv", "f()::{lambda()#1}::operator()"},
      {"_Z1fIiEvT_", "f<int>"},
      {"_ZTV1A", "vtable for A"},
      {"_Z1fv.clone.0", "f"},
  };
  expect_table(cases, DEM_ANSI | DEM_VERBOSE);
}

// DEM_RET_DROP removes the return type of the outermost function only. DEM_RET_POSTFIX moves that
// type after the parameter list with no space, so names without a mangled return type are
// unchanged.
TEST(ItaniumPrintOptions, ReturnTypePlacement) {
  const PrintCase dropped[] = {
      {"_Z1fIiEvv", "f<int>()"},
      {"_Z1gIiEPFivEv", "g<int>()"},
      // Only the outermost function loses its return type.
      {"_Z1fIiEvPFivE", "f<int>(int (*)())"},
      {"_Z1fIFivEEvv", "f<int ()>()"},
  };
  expect_table(dropped, kDefault | DEM_RET_DROP);
  const PrintCase postfix[] = {
      {"_Z1fIiEvv", "f<int>()void"},
      {"_Z1fIiEvPFivE", "f<int>(int (*)())void"},
      {"_Z1fv", "f()"},
  };
  expect_table(postfix, kDefault | DEM_RET_POSTFIX);
}

// With DEM_TYPES a bare type with no _Z prefix demangles. The second table shows the same strings
// failing without it.
TEST(ItaniumPrintOptions, BareTypes) {
  const PrintCase types[] = {
      {"i", "int"},
      {"PKc", "char const*"},
      {"PFviE", "void (*)(int)"},
      {"M1AFviE", "void (A::*)(int)"},
      {"A10_i", "int [10]"},
      {"N1A1BE", "A::B"},
      {"St6vectorIiSaIiEE", "std::vector<int, std::allocator<int> >"},
  };
  expect_table(types, kDefault | DEM_TYPES);
  const PrintCase without[] = {{"i", nullptr}, {"PKc", nullptr}};
  expect_table(without, kDefault);
}

// java_demangle_v3 takes no option word. It prints . for ::, turns JArray templates into []
// suffixes, and puts the return type after the parameters. As the rows show, __U followed by
// digits and _ becomes one character, and the malformed forms print as written.
TEST(ItaniumPrintJava, JavaOutput) {
  const PrintCase cases[] = {
      {"_ZN4java4lang6Object8getClassEJPNS0_5ClassEv",
       "java.lang.Object.getClass()java.lang.Class"},
      {"_ZN1A1fEJvxbcw", "A.f(long, boolean, byte, char)void"},
      {"_ZN1A1fEJvP6JArrayIiE", "A.f(int[])void"},
      {"_ZN1A1fEJvP6JArrayIP6JArrayIdEE", "A.f(double[][])void"},
      {"_ZN1A8f__U41_gEv", "A.fAg()"},
      {"_ZN1A13f__U41___U42_Ev", "A.fAB()"},
      // Not escapes: no digits, no closing '_', a value over 255, or 0.
      {"_ZN1A7f__U_ggEv", "A.f__U_gg()"},
      {"_ZN1A6f__U41Ev", "A.f__U41()"},
      {"_ZN1A9f__U100_gEv", "A.f__U100_g()"},
      {"_ZN1A8f__U00_gEv", "A.f__U00_g()"},
      {"_ZZ1fvEN1A1gEv", "f().A.g()"},
      {"_ZTVN4java4lang6ObjectE", "vtable for java.lang.Object"},
  };
  // Each result is owned by the caller and freed after the check. ASSERT_NE leaves the loop before
  // EXPECT_STREQ could be given a null.
  for (const PrintCase &c : cases) {
    char *result = java_demangle_v3(c.mangled);
    ASSERT_NE(result, nullptr) << c.mangled;
    EXPECT_STREQ(result, c.expected) << c.mangled;
    std::free(result);
  }
}

// These inputs must fail under kDefault: truncated or trailing text, template parameters or
// substitutions with nothing to refer to, unknown codes, and more qualifier records than one name
// allows.
TEST(ItaniumPrintFailures, NamesThatMustNotDemangle) {
  const PrintCase cases[] = {
      {"", nullptr},
      {"i", nullptr},
      {"_Z", nullptr},
      {"_Z1fvJUNK", nullptr},
      // A template parameter with no template in scope.
      {"_Z1fT_", nullptr},
      // Beyond the argument list, and beyond a pack.
      {"_Z1fIiEvT0_", nullptr},
      {"_Z1fIJiEEvT_T0_", nullptr},
      {"_Z1fiS_", nullptr},
      {"_ZN1AC6Ev", nullptr},
      {"_GLOBAL__X_foo", nullptr},
      {"_Z1fk", nullptr},
      {"_ZZ1fvEUlE_", nullptr},
      // Five records around one name: four qualifiers and the name.
      {"_ZNrVKR1A1fEv", nullptr},
  };
  expect_table(cases, kDefault);
}

} // namespace
