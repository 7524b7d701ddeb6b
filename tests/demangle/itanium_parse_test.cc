// The Itanium parser on its own: which inputs parse, the shape of the trees
// it builds, the substitution table it fills, and hostile input.
#include "demangle/itanium.h"
#include "tests/demangle/itanium_demangle_support.h"
#include "tests/demangle/itanium_parse_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using itanium_test::default_options;
using itanium_test::parse_run;

// One row of the table-driven suites below: a mangled name, the tree text parse_run is expected to
// dump for it, and the options. Options default to default_options, so most rows give only two
// fields, and a row sets the third only where the options change what is kept. For example,
// "_Z1fvJUNK" with 0 yields "f", where the default fails.
struct tree_case {
  const char *mangled;
  const char *tree; // "FAIL" when the parse must fail
  int options = default_options;
};

// gtest calls this overload to name a failing parameter. Printing just the mangled text keeps each
// failure message to the input that caused it.
void PrintTo(const tree_case &c, std::ostream *os) { *os << c.mangled; }

// Empty fixture: every INSTANTIATE_TEST_SUITE_P that names ParseTree adds its rows to BuildsTree,
// and each row runs as its own test.
class ParseTree : public testing::TestWithParam<tree_case> {};

// A failed parse and a wrongly shaped tree both show up as one string mismatch, because tree()
// dumps the whole component tree and gives "FAIL" when the parse does not succeed.
TEST_P(ParseTree, BuildsTree) {
  const tree_case &c = GetParam();
  EXPECT_EQ(parse_run(c.mangled, c.options).tree(), c.tree);
}

// Encodings, nested and local names, structors, special names.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseTree,
    testing::Values(
        tree_case{"_Z1fv", "typed(f,fn(-,[]))"},
        tree_case{"_Z1fv", "f", DEM_VERBOSE},
        tree_case{"_Z1fvJUNK", "f", 0},
        tree_case{"_Z1fvJUNK", "FAIL"},
        tree_case{"_Z1f", "f"},
        tree_case{"_ZN1A1fEv", "typed(qual(A,f),fn(-,[]))"},
        tree_case{"_ZNK1A1fEv", "typed(const_this(qual(A,f)),fn(-,[]))"},
        tree_case{"_ZNVKr1A1fEv",
                  "typed(volatile_this(const_this(restrict_this(qual(A,f)))),"
                  "fn(-,[]))"},
        tree_case{"_ZNKR1A1fEv",
                  "typed(ref_this(const_this(qual(A,f))),fn(-,[]))"},
        tree_case{"_ZNO1A1fEv", "typed(rvalue_ref_this(qual(A,f)),fn(-,[]))"},
        // Without parameters the member qualifiers go, also below a
        // local name.
        tree_case{"_ZNKR1A1fEv", "qual(A,f)", 0},
        tree_case{"_ZZ1fvENK1A1gEv", "local(typed(f,fn(-,[])),qual(A,g))", 0},
        tree_case{"_ZN1AC1Ev", "typed(qual(A,ctor1(A)),fn(-,[]))"},
        tree_case{"_ZN1AC2Ev", "typed(qual(A,ctor2(A)),fn(-,[]))"},
        tree_case{"_ZN1AC3Ev", "typed(qual(A,ctor3(A)),fn(-,[]))"},
        tree_case{"_ZN1AC5Ev", "typed(qual(A,ctor4(A)),fn(-,[]))"},
        tree_case{"_ZN1AD0Ev", "typed(qual(A,dtor1(A)),fn(-,[]))"},
        tree_case{"_ZN1AD1Ev", "typed(qual(A,dtor2(A)),fn(-,[]))"},
        tree_case{"_ZN1AD2Ev", "typed(qual(A,dtor3(A)),fn(-,[]))"},
        tree_case{"_ZN1AD5Ev", "typed(qual(A,dtor4(A)),fn(-,[]))"},
        tree_case{"_ZN1AC4Ev", "typed(qual(A,ctor5(A)),fn(-,[]))"},
        tree_case{"_ZN1AC6Ev", "FAIL"},
        tree_case{"_ZN1AD3Ev", "FAIL"},
        tree_case{"_ZN1AD4Ev", "typed(qual(A,dtor5(A)),fn(-,[]))"},
        tree_case{"_ZN1AD6Ev", "FAIL"},
        tree_case{"_ZC1Ev", "FAIL"}, // no class name to take
        // A name inside template arguments does not name the structor.
        tree_case{"_ZN1AIiEC1Ev",
                  "typed(qual(template(A,<'int'>),ctor1(A)),fn(-,[]))"},
        tree_case{"_ZN1AI1BEC1Ev",
                  "typed(qual(template(A,<B>),ctor1(A)),fn(-,[]))"},
        tree_case{"_ZN12_GLOBAL__N_11fEv",
                  "typed(qual((anonymous namespace),f),fn(-,[]))"},
        tree_case{"_ZN12_GLOBAL_$N_11fEv",
                  "typed(qual((anonymous namespace),f),fn(-,[]))"},
        tree_case{"_ZN12_GLOBAL__X_11fEv",
                  "typed(qual(_GLOBAL__X_1,f),fn(-,[]))"},
        tree_case{"_ZL1fv", "typed(f,fn(-,[]))"},
        tree_case{"_ZL1fv_3", "FAIL"}, // discriminator then trailing text
        tree_case{"_ZZ1fvE1x", "local(typed(f,fn(-,[])),x)"},
        tree_case{"_ZZ1fvE1x_0", "local(typed(f,fn(-,[])),x)"},
        tree_case{"_ZZ1fvE1x__12_", "local(typed(f,fn(-,[])),x)"},
        tree_case{"_ZZ1fvE1x__12", "FAIL"},
        tree_case{"_ZZ1fvE1x_n1", "FAIL"},
        tree_case{"_ZZ1fvEs", "local(typed(f,fn(-,[])),string literal)"},
        tree_case{"_ZZ1fvEs_1", "local(typed(f,fn(-,[])),string literal)"},
        tree_case{"_ZZ1fvEd_1x",
                  "local(typed(f,fn(-,[])),default_arg#0(x))"},
        tree_case{"_ZZ1fvEd0_1x",
                  "local(typed(f,fn(-,[])),default_arg#1(x))"},
        tree_case{"_ZZ1fvEdn1_1x", "FAIL"},
        tree_case{"_ZZ1fvE1xE", "local(typed(f,fn(-,[])),x)", 0},
        tree_case{"_Z3fooB3abcv", "typed(tagged(foo,abc),fn(-,[]))"},
        tree_case{"_Z3fooB3abcB3defv",
                  "typed(tagged(tagged(foo,abc),def),fn(-,[]))"},
        tree_case{"_Z3fooB", "FAIL"},
        tree_case{"_ZN1AcviEv", "typed(qual(A,cast('int')),fn(-,[]))"},
        tree_case{"_ZN1AplERKS_",
                  "typed(qual(A,op:pl),fn(-,[ref(const(A))]))"},
        tree_case{"_Zli2_xPKc", "typed(unary(op:li,_x),fn(-,[ptr(const("
                                "'char'))]))"},
        tree_case{"_ZN1Av33fooEv", "typed(qual(A,vendor_op3(foo)),fn(-,[]))"},
        tree_case{"_ZN1AqqEv", "FAIL"},
        tree_case{"_ZSt4cout", "qual(std,cout)"},
        tree_case{"_ZStL4coutv", "typed(qual(std,cout),fn(-,[]))"},
        tree_case{"_ZSt3maxIiERKT_S2_S2_",
                  "typed(template(qual(std,max),<'int'>),fn(ref(const(T0)),"
                  "[ref(const(T0)),ref(const(T0))]))"},
        tree_case{"_ZNSt6vectorIiSaIiEE4sizeEv",
                  "typed(qual(template(qual(<std>,vector),<'int',template(<"
                  "std::allocator>,<'int'>)>),size),fn(-,[]))"},
        tree_case{"_Z1fIiEvT_", "typed(template(f,<'int'>),fn('void',[T0]))"},
        // Structors, conversions and non-templates have no return type.
        tree_case{"_ZN1AC1IiEET_", "typed(template(qual(A,ctor1(A)),<'int'>),"
                                   "fn(-,[T0]))"},
        // The conversion's own template arguments belong to its type.
        tree_case{"_ZN1AcvT_IiEEv",
                  "typed(qual(A,cast(template(T0,<'int'>))),fn(-,[]))"},
        tree_case{"_ZN1AcviIiEEv",
                  "typed(template(qual(A,cast('int')),<'int'>),fn(-,[]))"},
        tree_case{"_ZNK1A1fIiEEvv",
                  "typed(const_this(template(qual(A,f),<'int'>)),"
                  "fn('void',[]))"},
        tree_case{"_ZZ1fvEN1B1gIiEEvv",
                  "typed(local(typed(f,fn(-,[])),template(qual(B,g),<'int'"
                  ">)),fn('void',[]))"},
        tree_case{"_ZN1AUt_E", "qual(A,unnamed#0)"},
        tree_case{"_ZN1AUt3_E", "qual(A,unnamed#4)"},
        tree_case{"_ZZ1fvENKUlvE_clEv",
                  "typed(local(typed(f,fn(-,[])),const_this(qual(lambda#0([]),"
                  "op:cl))),fn(-,[]))"},
        tree_case{"_ZZ1fvENUlvE0_clEv",
                  "typed(local(typed(f,fn(-,[])),qual(lambda#1([]),op:cl)),"
                  "fn(-,[]))"},
        tree_case{"_ZZ1fvEUliE_", "local(typed(f,fn(-,[])),lambda#0(['int']))"},
        tree_case{"_ZZ1fvEUlE_", "FAIL"}, // a lambda needs a parameter type
        tree_case{"_ZN1A1xMUlvE_E", "qual(qual(A,x),lambda#0([]))"},
        tree_case{"_ZNM1xE", "FAIL"},
        tree_case{"_ZN1AIiEIiEE", "template(template(A,<'int'>),<'int'>)"},
        tree_case{"_ZNIiE1AE", "FAIL"},
        tree_case{"_ZN1A", "FAIL"},
        tree_case{"_ZN1AE", "A"},
        tree_case{"_ZNE", "FAIL"},
        tree_case{"_ZNT_1fE", "qual(T0,f)"},
        tree_case{"_ZN1A$E", "FAIL"}));

// Names behind "_ZT" and "_ZG". Thunk offsets differ by kind: 'h' takes one number closed by '_',
// while 'v' takes two. So "_ZTv0_n24_" is a virtual thunk, and swapping the forms, as in
// "_ZThv0_n24_", fails. A Java resource length counts from the '_' after the digits: "_ZGr4_a_b"
// covers "_a_b". "_ZGr1_" leaves an empty resource, and "_ZGr9_abc" runs out first; both fail.
// Inside the resource, "$S", "$_" and "$$" become '/', '.' and '$', and any other escape fails.
INSTANTIATE_TEST_SUITE_P(
    SpecialNames, ParseTree,
    testing::Values(
        tree_case{"_ZTV1A", "vtable(A)"}, tree_case{"_ZTT1A", "vtt(A)"},
        tree_case{"_ZTI1A", "typeinfo(A)"},
        tree_case{"_ZTS1A", "typeinfo_name(A)"},
        tree_case{"_ZTF1A", "typeinfo_fn(A)"},
        tree_case{"_ZTJ1A", "java_class(A)"},
        tree_case{"_ZTH1x", "tls_init(x)"},
        tree_case{"_ZTW1x", "tls_wrapper(x)"},
        tree_case{"_ZThn8_N1A1fEv", "thunk(typed(qual(A,f),fn(-,[])))"},
        tree_case{"_ZTv0_n24_N1A1fEv",
                  "virtual_thunk(typed(qual(A,f),fn(-,[])))"},
        tree_case{"_ZTch0_v0_n24_N1A1fEv",
                  "covariant_thunk(typed(qual(A,f),fn(-,[])))"},
        tree_case{"_ZThv0_n24_N1A1fEv", "FAIL"},
        tree_case{"_ZTvn8_N1A1fEv", "FAIL"},
        tree_case{"_ZTcx0_h0_N1A1fEv", "FAIL"},
        tree_case{"_ZTC1B0_1A", "ctor_vtable(A,B)"},
        tree_case{"_ZTC1Bn8_1A", "FAIL"},
        tree_case{"_ZTC1B0", "FAIL"},
        tree_case{"_ZGV1x", "guard(x)"},
        tree_case{"_ZGVZ1fvE1x", "guard(local(typed(f,fn(-,[])),x))"},
        tree_case{"_ZGR1x0", "ref_temp(x,#0)"},
        tree_case{"_ZGR1x12", "ref_temp(x,#12)"},
        tree_case{"_ZGA1fv", "hidden_alias(typed(f,fn(-,[])))"},
        tree_case{"_ZGTt1fv", "tm_clone(typed(f,fn(-,[])))"},
        tree_case{"_ZGTn1fv", "non_tm_clone(typed(f,fn(-,[])))"},
        tree_case{"_ZGr4_a_b", "java_resource(a_b)"},
        tree_case{"_ZGr8_a$Sb$_c",
                  "java_resource(compound(compound(compound(compound(a,chr:/"
                  "),b),chr:.),c))"},
        tree_case{"_ZGr3_$$", "java_resource(chr:$)"},
        tree_case{"_ZGr3_$x", "FAIL"},
        tree_case{"_ZGr1_", "FAIL"},
        tree_case{"_ZGr9_abc", "FAIL"}, // runs out before the length
        tree_case{"_ZTX1A", "FAIL"}, tree_case{"_ZGX1A", "FAIL"},
        tree_case{"_ZT", "FAIL"}, tree_case{"_ZG", "FAIL"}));

// A clone suffix is a dot followed by lowercase letters or '_', or by digits. Each such run opens
// a new clone node, and the ".digits" groups that follow join it. So ".clone.0.opt.1" gives two
// nested clones, while ".1.2" stays one. A bare "." or an uppercase letter after the dot fails.
// With options 0, both the suffix and the parameters drop, leaving "f".
INSTANTIATE_TEST_SUITE_P(
    CloneSuffixes, ParseTree,
    testing::Values(
        tree_case{"_Z1fv.clone.0", "clone(typed(f,fn(-,[])),.clone.0)"},
        tree_case{"_Z1fv.clone.0.opt.1",
                  "clone(clone(typed(f,fn(-,[])),.clone.0),.opt.1)"},
        tree_case{"_Z1fv.constprop.0.isra.1",
                  "clone(clone(typed(f,fn(-,[])),.constprop.0),.isra.1)"},
        tree_case{"_Z1fv.123", "clone(typed(f,fn(-,[])),.123)"},
        tree_case{"_Z1fv.1.2", "clone(typed(f,fn(-,[])),.1.2)"},
        tree_case{"_Z1fv._omp_fn.0", "clone(typed(f,fn(-,[])),._omp_fn.0)"},
        tree_case{"_Z1fv.", "FAIL"},
        tree_case{"_Z1fv.X", "FAIL"},
        tree_case{"_Z1fv.clone.0", "f", 0}));

// Types, function types, operators and expressions.
INSTANTIATE_TEST_SUITE_P(
    Types, ParseTree,
    testing::Values(
        tree_case{"_Z1fPKc", "typed(f,fn(-,[ptr(const('char'))]))"},
        tree_case{"_Z1fVKi", "typed(f,fn(-,[volatile(const('int'))]))"},
        tree_case{"_Z1fRA10_i", "typed(f,fn(-,[ref(array(10,'int'))]))"},
        tree_case{"_Z1fA_i", "typed(f,fn(-,[array(-,'int')]))"},
        tree_case{"_Z1fIiEvRAstT__i",
                  "typed(template(f,<'int'>),fn('void',[ref(array(unary(op:"
                  "st,T0),'int'))]))"},
        tree_case{"_Z1fPFviE", "typed(f,fn(-,[ptr(fn('void',['int']))]))"},
        tree_case{"_Z1fPFYviE", "typed(f,fn(-,[ptr(fn('void',['int']))]))"},
        tree_case{"_Z1fM1AFviE",
                  "typed(f,fn(-,[memptr(A,fn('void',['int']))]))"},
        tree_case{"_Z1fM1AKFviE",
                  "typed(f,fn(-,[memptr(A,const_this(fn('void',['int'])))]))"},
        // The ref-qualifier of a function type goes outside its cv ones.
        tree_case{"_Z1fM1AKFvvREi",
                  "typed(f,fn(-,[memptr(A,ref_this(const_this(fn('void',[]"
                  ")))),'int']))"},
        tree_case{"_Z1fM1AFvvOE",
                  "typed(f,fn(-,[memptr(A,rvalue_ref_this(fn('void',[])))]))"},
        // 'R' and 'O' end a parameter list only right before its 'E'.
        tree_case{"_Z1fM1AFvRiOiE",
                  "typed(f,fn(-,[memptr(A,fn('void',[ref('int'),"
                  "rvalue_ref('int')]))]))"},
        tree_case{"_Z1fRiOi", "typed(f,fn(-,[ref('int'),rvalue_ref('int')]))"},
        tree_case{"_Z1fDv4_f", "typed(f,fn(-,[vector(#4,'float')]))"},
        tree_case{"_Z1fIiEvDv_T__f",
                  "typed(template(f,<'int'>),fn('void',[vector(T0,'float')]"
                  "))"},
        tree_case{"_Z1fDv4f", "FAIL"},
        tree_case{"_Z1fDn", "typed(f,fn(-,['decltype(nullptr)']))"},
        tree_case{"_Z1fDa", "typed(f,fn(-,[auto]))"},
        tree_case{"_Z1fDfDdDeDhDsDi",
                  "typed(f,fn(-,['decimal32','decimal64','decimal128','half',"
                  "'char16_t','char32_t']))"},
        tree_case{"_Z1fDx", "FAIL"}, tree_case{"_Z1fD", "FAIL"},
        tree_case{"_Z1fDFis", "typed(f,fn(-,[fixed('int',fract,sat)]))"},
        tree_case{"_Z1fDF4i8s", "typed(f,fn(-,[fixed('int',accum,sat)]))"},
        tree_case{"_Z1fDFl3x", "typed(f,fn(-,[fixed('long',fract)]))"},
        tree_case{"_Z1fCdGf",
                  "typed(f,fn(-,[complex('double'),imaginary('float')]))"},
        tree_case{"_Z1fOi", "typed(f,fn(-,[rvalue_ref('int')]))"},
        tree_case{"_Z1fU3fooi", "typed(f,fn(-,[vendor_qual('int',foo)]))"},
        tree_case{"_Z1fu3foo", "typed(f,fn(-,[vendor_type(foo)]))"},
        tree_case{"_Z1fSs",
                  "typed(f,fn(-,[<std::basic_string<char, std::char_traits<"
                  "char>, std::allocator<char> >>]))"},
        tree_case{"_Z1fSs", "typed(f,fn(-,[<std::string>]))", DEM_PARAMS},
        tree_case{"_Z1fSaIcE",
                  "typed(f,fn(-,[template(<std::allocator>,<'char'>)]))"},
        tree_case{"_Z1fSt1A", "typed(f,fn(-,[qual(std,A)]))"},
        tree_case{"_Z1fSx", "FAIL"},
        // A constructor after an abbreviation in a prefix takes the long
        // form even without DEM_VERBOSE.
        tree_case{"_ZNSsC1Ev",
                  "typed(qual(<std::basic_string<char, std::char_traits<char>"
                  ", std::allocator<char> >>,ctor1(<basic_string>)),fn(-,[]))",
                  DEM_PARAMS},
        tree_case{"_ZNSs4sizeEv", "typed(qual(<std::string>,size),fn(-,[]))",
                  DEM_PARAMS},
        tree_case{"_ZNSdD0Ev",
                  "typed(qual(<std::basic_iostream<char, std::char_traits<"
                  "char> >>,dtor1(<basic_iostream>)),fn(-,[]))",
                  DEM_PARAMS},
        tree_case{"_Z1fk", "FAIL"}, tree_case{"_Z1fp", "FAIL"},
        tree_case{"_Z1fq", "FAIL"},
        tree_case{"_Z1fiz", "typed(f,fn(-,['int','...']))"},
        tree_case{"_Z1fvi", "typed(f,fn(-,['void','int']))"},
        tree_case{"_Z1fIiEvT_IiE",
                  "typed(template(f,<'int'>),fn('void',[template(T0,<'int'>)]"
                  "))"},
        tree_case{"_Z1fIJiiEEvDpT_",
                  "typed(template(f,<<'int','int'>>),fn('void',[pack(T0)]))"},
        tree_case{"_Z1fIJEEvv", "typed(template(f,<<>>),fn('void',[]))"},
        tree_case{"_Z1fIiJEEvv", "typed(template(f,<'int',<>>),fn('void',[]))"},
        tree_case{"_Z1fIiEDTcl1gfp_EET_",
                  "typed(template(f,<'int'>),fn(decltype(binary(op:cl,"
                  "binary_operands(g,[fp1]))),[T0]))"},
        tree_case{"_Z1fIiEDtfpTEv",
                  "typed(template(f,<'int'>),fn(decltype(fp0),[]))"},
        tree_case{"_Z1fIiEDTfpTv", "FAIL"}));

// Literals are 'L' type value 'E', with an 'n' before a negative value. "L_Z" and "LZ" both embed
// an encoding, and 'X'..'E' wraps an expression. The operator code decides how many operands are
// read. "pp" alone reads two operands, while "pp_" reads one. In these dumps, "fp_" shows as fp1
// and "fpT" as fp0.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ParseTree,
    testing::Values(
        tree_case{"_Z1fILi5EEvv", "typed(template(f,<literal('int',5)>),"
                                  "fn('void',[]))"},
        tree_case{"_Z1fILin5EEvv", "typed(template(f,<neg_literal('int',5)>),"
                                   "fn('void',[]))"},
        tree_case{"_Z1fILb1EEvv", "typed(template(f,<literal('bool',1)>),"
                                  "fn('void',[]))"},
        tree_case{"_Z1fILd3ff0000000000000EEvv",
                  "typed(template(f,<literal('double',3ff0000000000000)>),"
                  "fn('void',[]))"},
        tree_case{"_Z1fILiEEvv", "FAIL"},  // no value
        tree_case{"_Z1fILi5", "FAIL"},     // no 'E'
        tree_case{"_Z1fIL_Z1gvEEvv",
                  "typed(template(f,<typed(g,fn(-,[]))>),fn('void',[]))"},
        tree_case{"_Z1fILZ1gvEEvv",
                  "typed(template(f,<typed(g,fn(-,[]))>),fn('void',[]))"},
        tree_case{"_Z1fIXadL_Z1gvEEEvv",
                  "typed(template(f,<unary(op:ad,typed(g,fn(-,[])))>),"
                  "fn('void',[]))"},
        tree_case{"_Z1fIXplLi1ELi2EEEvv",
                  "typed(template(f,<binary(op:pl,binary_operands(literal("
                  "'int',1),literal('int',2)))>),fn('void',[]))"},
        tree_case{"_Z1fIXquLb1ELi1ELi2EEEvv",
                  "typed(template(f,<ternary(op:qu,ternary1(literal('bool',1)"
                  ",ternary2(literal('int',1),literal('int',2))))>),fn('void'"
                  ",[]))"},
        tree_case{"_Z1fIXtrEEvv",
                  "typed(template(f,<nullary(op:tr)>),fn('void',[]))"},
        tree_case{"_Z1fIiEDTppfp_ET_",
                  "typed(template(f,<'int'>),fn(decltype(unary(op:pp,"
                  "binary_operands(fp1,fp1))),[T0]))"},
        tree_case{"_Z1fIiEDTpp_fp_ET_",
                  "typed(template(f,<'int'>),fn(decltype(unary(op:pp,fp1)),"
                  "[T0]))"},
        tree_case{"_Z1fIiEDTcvT_fp_ET_",
                  "typed(template(f,<'int'>),fn(decltype(unary(cast(T0),fp1)"
                  "),[T0]))"},
        tree_case{"_Z1fIiEDTcvT__EET_",
                  "typed(template(f,<'int'>),fn(decltype(unary(cast(T0),[]))"
                  ",[T0]))"},
        tree_case{"_Z1fIiEDTscT_fp_ET_",
                  "typed(template(f,<'int'>),fn(decltype(binary(op:sc,"
                  "binary_operands(T0,fp1))),[T0]))"},
        tree_case{"_Z1fIiEDTdtfp_1xET_",
                  "typed(template(f,<'int'>),fn(decltype(binary(op:dt,"
                  "binary_operands(fp1,x))),[T0]))"},
        tree_case{"_Z1fIiEDTptfp_1xIiEET_",
                  "typed(template(f,<'int'>),fn(decltype(binary(op:pt,"
                  "binary_operands(fp1,template(x,<'int'>)))),[T0]))"},
        tree_case{"_Z1fIiEDTsr1A1xET_",
                  "typed(template(f,<'int'>),fn(decltype(qual(A,x)),[T0]))"},
        tree_case{"_Z1fIiEDTsr1A1xIiEET_",
                  "typed(template(f,<'int'>),fn(decltype(qual(A,template(x,"
                  "<'int'>))),[T0]))"},
        tree_case{"_Z1fIiEDTnw_T_EEv",
                  "typed(template(f,<'int'>),fn(decltype(ternary(op:nw,"
                  "ternary1([],ternary2(T0)))),[]))"},
        tree_case{"_Z1fIiEDTnw_T_piLi1EEEv",
                  "typed(template(f,<'int'>),fn(decltype(ternary(op:nw,"
                  "ternary1([],ternary2(T0,[literal('int',1)])))),[]))"},
        tree_case{"_Z1fIiEDTnwfp__T_ilLi1EEEv",
                  "typed(template(f,<'int'>),fn(decltype(ternary(op:nw,"
                  "ternary1([fp1],ternary2(T0,init_list(-,[literal('int',1)])"
                  ")))),[]))"},
        tree_case{"_Z1fIiEDTnw_T_xxEv", "FAIL"},
        tree_case{"_Z1fIiEDTtlT_Li1EEEv",
                  "typed(template(f,<'int'>),fn(decltype(init_list(T0,["
                  "literal('int',1)])),[]))"},
        tree_case{"_Z1fIiEDTilEEv",
                  "typed(template(f,<'int'>),fn(decltype(init_list(-,[])),[]"
                  "))"},
        tree_case{"_Z1fIiEDTspfp_Ev",
                  "typed(template(f,<'int'>),fn(decltype(pack(fp1)),[]))"},
        tree_case{"_Z1fIiEDTonplEv",
                  "typed(template(f,<'int'>),fn(decltype(op:pl),[]))"},
        tree_case{"_Z1fIiEDTv11xfp_Ev",
                  "typed(template(f,<'int'>),fn(decltype(unary(vendor_op1(x)"
                  ",fp1)),[]))"},
        // A vendor operator says nothing of how more operands are read.
        tree_case{"_Z1fIiEDTv21xfp_fp_EEv", "FAIL"},
        tree_case{"_Z1fIiEDTfpn1_EEv", "FAIL"},
        tree_case{"_Z1fIiEDTxxEEv", "FAIL"}));

// The substitution table: what is recorded, and in which order.
struct subs_case {
  // Each expected entry is the dump of one substitution-table slot, in the order it was pushed.
  // Entry 0 is what "S_" would name, entry 1 what "S0_" would name, and so on.
  const char *mangled;
  std::vector<std::string> subs;
};

void PrintTo(const subs_case &c, std::ostream *os) { *os << c.mangled; }

// Empty fixture: the Candidates rows below each run RecordsCandidatesInOrder.
class Substitutions : public testing::TestWithParam<subs_case> {};

// Checks the whole table, not just its size, so both an extra push and a push in the wrong order
// show up.
TEST_P(Substitutions, RecordsCandidatesInOrder) {
  const subs_case &c = GetParam();
  parse_run run(c.mangled);
  // The table is compared only after a successful parse, since on failure it may hold a partial
  // list.
  ASSERT_TRUE(run.ok()) << c.mangled;
  EXPECT_EQ(run.subs(), c.subs);
}

// Example: in "_Z1gN1AUt_ES0_", A is pushed first and then A::{unnamed#0}. So "S0_" names the
// qualified unnamed type, while the bare unnamed type gets no slot of its own. Likewise, "_Z1fPKi"
// pushes const int before its pointer, and never pushes int itself.
INSTANTIATE_TEST_SUITE_P(
    Candidates, Substitutions,
    testing::Values(
        // Prefixes, but not the whole nested name before 'E'.
        subs_case{"_ZN1A1B1fEv", {"A", "qual(A,B)"}},
        // Builtins are never recorded; qualified and pointer types are,
        // innermost first.
        subs_case{"_Z1fPKi", {"const('int')", "ptr(const('int'))"}},
        // An unscoped template name, then the template as a type.
        subs_case{"_Z1fI1AEvS0_", {"f", "A"}},
        subs_case{"_Z1f1AIiE", {"A", "template(A,<'int'>)"}},
        subs_case{"_Z1fSt1AIiE",
                  {"qual(std,A)", "template(qual(std,A),<'int'>)"}},
        // An abbreviation is not recorded, but its template is.
        subs_case{"_Z1fSaIcE", {"template(<std::allocator>,<'char'>)"}},
        // A template parameter used as a template: both.
        subs_case{"_Z1fIiEvT_IiE",
                  {"f", "T0", "template(T0,<'int'>)"}},
        // A back-reference is not recorded again.
        subs_case{"_Z1f1AS_", {"A"}},
        subs_case{"_Z1f1AS_IiE", {"A", "template(A,<'int'>)"}},
        // Function types: the qualified one, not the bare one under it.
        subs_case{"_Z1fM1AKFviE",
                  {"A", "const_this(fn('void',['int']))",
                   "memptr(A,const_this(fn('void',['int'])))"}},
        subs_case{"_Z1fPFviE", {"fn('void',['int'])", "ptr(fn('void',['int']))"}},
        // decltype, pack expansions and vectors are recorded.
        subs_case{"_Z1fIJiEEvDpT_", {"f", "T0", "pack(T0)"}},
        // Closure and unnamed types only through what contains them.
        subs_case{"_Z1gZ1fvEUlvE_S_",
                  {"local(typed(f,fn(-,[])),lambda#0([]))"}},
        subs_case{"_Z1gN1AUt_ES0_", {"A", "qual(A,unnamed#0)"}},
        subs_case{"_ZN1AUlvE_1fES0_",
                  {"A", "qual(A,lambda#0([]))"}},
        subs_case{"_ZN1AUt_1fEv", {"A", "qual(A,unnamed#0)"}},
        // Arguments are read after the prefix before them is recorded.
        subs_case{"_ZN1AIiE1fIT_EEvv",
                  {"A", "template(A,<'int'>)", "qual(template(A,<'int'>),f)",
                   "T0"}},
        // A template parameter as a prefix is recorded by the prefix.
        subs_case{"_Z1fIiEvNT_1gE", {"f", "T0", "qual(T0,g)"}}));

// Back-references resolve to the shared component, and their range.
TEST(SubstitutionReferences, ShareTheRecordedComponent) {
  // The root is typed(qual(A,f), fn(-,[A])): the parameter A comes from "S_", the back-reference
  // to the A read inside the nested name.
  parse_run run("_ZN1A1fES_");
  ASSERT_TRUE(run.ok());
  // The left of the root is the qualified name qual(A,f), whose own left is the A that the parser
  // read and recorded.
  const d_component *name = d_left(run.root());
  // The right of the root is the function type, whose right is the parameter list; the left of
  // that list is its first parameter.
  const d_component *param = d_left(d_right(d_right(run.root())));
  // Pointer equality, not equal dumps: resolving "S_" must hand back the recorded component
  // itself, so later printing walks one shared node.
  EXPECT_EQ(d_left(name), param) << "S_ must be the recorded A itself";
}

// Indices are base 36 with digits 0-9 and A-Z: "S_" is slot 0 and "S0_" slot 1. "_Z1fiS_" fails
// because the builtin int is never pushed, so the table is empty. A missing '_', a lowercase digit
// or '$' all fail. With only A recorded, every index above zero must fail, however many digits it
// has.
TEST(SubstitutionReferences, IndexRange) {
  struct {
    const char *mangled;
    bool ok;
  } const cases[] = {
      {"_Z1f1AS_", true},   {"_Z1f1AS0_", false}, {"_Z1f1A1BS0_", true},
      {"_Z1fiS_", false},   {"_Z1f1AS", false},   {"_Z1f1AS0", false},
      {"_Z1f1AS0a_", false}, {"_Z1f1AS$_", false},
      // Values that overflow 32 bits, and the largest that does not.
      {"_Z1f1ASZZZZZZZZZZZZ_", false}, {"_Z1f1AS1Z141Z3_", false},
      {"_Z1f1AS1Z141Z4_", false},
  };
  // Only success or failure is checked here; which component a valid reference resolves to is
  // covered by the test above.
  for (const auto &c : cases)
    EXPECT_EQ(parse_run(c.mangled).ok(), c.ok) << c.mangled;
}

// The lambda and unnamed-type numbering through later back-references.
TEST(SubstitutionReferences, ClosureTypesDoNotShiftLaterReferences) {
  // g(f()::{lambda()#1}, f()::{lambda()#1})
  parse_run lambda("_Z1gZ1fvEUlvE_S_");
  // The root is typed(g, fn(-,[first, second])), and "S_" supplies the second parameter.
  ASSERT_TRUE(lambda.ok());
  // Two steps right from the root reach g's parameter list; its left is the first parameter, and
  // the left of its right is the second.
  const d_component *params = d_right(d_right(lambda.root()));
  // Both parameters are one node: "S_" resolved to slot 0. Slot 0 holds the local name wrapping
  // the lambda, because the closure type alone is never pushed.
  EXPECT_EQ(d_left(params), d_left(d_right(params)));
  EXPECT_EQ(itanium_test::dump(d_left(params)),
            "local(typed(f,fn(-,[])),lambda#0([]))");

  // g(A::{unnamed type#1}, A::{unnamed type#1})
  parse_run unnamed("_Z1gN1AUt_ES0_");
  // Here "S0_" is slot 1, because A takes slot 0 and A::{unnamed#0} slot 1.
  ASSERT_TRUE(unnamed.ok());
  const d_component *uparams = d_right(d_right(unnamed.root()));
  // As with the lambda, the back-reference yields the recorded qualified node, so both parameters
  // print from the same component.
  EXPECT_EQ(d_left(uparams), d_left(d_right(uparams)));
  EXPECT_EQ(itanium_test::dump(d_left(uparams)), "qual(A,unnamed#0)");
}

// Template parameters are read as indices; binding happens in the printer.
TEST(TemplateParams, CompactIndices) {
  // "T_" is index 0 and "T0_" index 1, so "T9_" dumps as T10. T10 lies past the single template
  // argument and still parses, which shows that bounds against the argument list are not checked
  // here. The largest index written, "T2147483645_", dumps as T2147483646; one more fails. Twenty
  // digits and a negative index also fail.
  struct {
    const char *mangled;
    const char *tree;
  } const cases[] = {
      {"_Z1fIiEvT_", "typed(template(f,<'int'>),fn('void',[T0]))"},
      {"_Z1fIiiEvT0_", "typed(template(f,<'int','int'>),fn('void',[T1]))"},
      {"_Z1fIiEvT9_", "typed(template(f,<'int'>),fn('void',[T10]))"},
      {"_Z1fIiEvTn1_", "FAIL"},
      {"_Z1fIiEvT0", "FAIL"},
      {"_Z1fIiEvT2147483646_", "FAIL"},
      {"_Z1fIiEvT2147483645_",
       "typed(template(f,<'int'>),fn('void',[T2147483646]))"},
      {"_Z1fIiEvT99999999999999999999_", "FAIL"},
  };
  // tree() compares the failing rows too, since it yields "FAIL" when the parse does not succeed.
  for (const auto &c : cases)
    EXPECT_EQ(parse_run(c.mangled).tree(), c.tree) << c.mangled;
}

// Each row puts an oversized or signed number in a different place that reads one. "_Z2147483647f"
// fits an int but claims far more characters than remain, so it fails. Negative ("n1") and zero
// lengths are refused. The ref-temp index accepts 2147483647 and refuses one more. The
// eleven-digit values fail in thunks, construction vtables, vectors, fixed-point types,
// discriminators and Java resources alike.
TEST(Numbers, OverflowAndSigns) {
  struct {
    const char *mangled;
    bool ok;
  } const cases[] = {
      {"_Z2147483647f", false},  // fits, but longer than the input
      {"_Z2147483648f", false},  // does not fit an int
      {"_Z99999999999999999999f", false},
      {"_Zn1f", false},
      {"_Z0f", false},
      {"_ZGR1x2147483647", true},
      {"_ZGR1x2147483648", false},
      {"_ZThn2147483648_1fv", false},
      {"_ZTv0_n99999999999_1fv", false},
      {"_ZTC1A99999999999_1B", false},
      {"_Z1fDv99999999999_i", false},
      {"_Z1fDF99999999999is", false},
      {"_ZZ1fvE1x_99999999999", false},
      {"_ZGr99999999999_a", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_run(c.mangled).ok(), c.ok) << c.mangled;
}

// With DEM_JAVA, the '$' after "Object" is skipped. Without it, the default options meet an
// unexpected '$' and the parse fails.
TEST(ParseOptions, JavaSkipsDollarAfterIdentifiers) {
  EXPECT_EQ(parse_run("_ZN4java4lang6Object$8getClassEv",
                      DEM_JAVA | DEM_PARAMS)
                .tree(),
            "typed(qual(qual(qual(java,lang),Object),getClass),fn(-,[]))");
  // The same text under the default options, to show the skip depends on DEM_JAVA alone.
  EXPECT_EQ(parse_run("_ZN4java4lang6Object$8getClassEv").tree(), "FAIL");
}

// entry::type starts the parse at a type instead of at "_Z", so a bare "i" or "N1A1BE" parses on
// its own, and empty input fails.
TEST(ParseOptions, BareTypes) {
  using entry = parse_run::entry;
  EXPECT_EQ(parse_run("i", DEM_TYPES, entry::type).tree(), "'int'");
  EXPECT_EQ(parse_run("PFivE", DEM_TYPES, entry::type).tree(),
            "ptr(fn('int',[]))");
  EXPECT_EQ(parse_run("N1A1BE", DEM_TYPES, entry::type).tree(), "qual(A,B)");
  EXPECT_EQ(parse_run("", DEM_TYPES, entry::type).tree(), "FAIL");
}

// --- Capacity and hostile input ---------------------------------------------

TEST(Capacity, FullComponentArrayFails) {
  // _Z1fPKc needs: f, typed, fn, args, const, char, ptr = 7 components.
  EXPECT_TRUE(parse_run("_Z1fPKc", default_options,
                        parse_run::entry::mangled_name, 7)
                  .ok());
  // Each count below seven leaves one or more components without a slot, and every one of these
  // must fail rather than write past the array.
  for (size_t n = 1; n < 7; ++n)
    EXPECT_FALSE(parse_run("_Z1fPKc", default_options,
                           parse_run::entry::mangled_name, n)
                     .ok())
        << n << " components";
  // The builtin-type and fixed-point constructors respect it too.
  parse_run builtin_only("i", DEM_TYPES, parse_run::entry::type, 1, 1);
  // With one component slot and one substitution slot, "i" fits exactly: the builtin int takes the
  // only component.
  EXPECT_TRUE(builtin_only.ok());
  EXPECT_EQ(builtin_only.state().next_comp, 1);
  // DFis: the length type takes the only slot, the fixed point has none.
  EXPECT_FALSE(
      parse_run("DFis", DEM_TYPES, parse_run::entry::type, 1, 1).ok());
  // The same input passes once a second component slot is available, so the failure just above
  // comes from the component count alone.
  EXPECT_TRUE(parse_run("DFis", DEM_TYPES, parse_run::entry::type, 2, 1).ok());
}

TEST(Capacity, FullSubstitutionTableFails) {
  // N1A1B1fE records A and A::B; PKi records const int and its pointer.
  for (const char *name : {"_ZN1A1B1fEv", "_Z1fPKi"}) {
    // Two slots hold the two candidates each name pushes, so the parse succeeds.
    EXPECT_TRUE(parse_run(name, default_options,
                          parse_run::entry::mangled_name, 0, 2)
                    .ok())
        << name;
    // With one slot, the second push has nowhere to go, and the whole parse must fail instead of
    // dropping the entry.
    EXPECT_FALSE(parse_run(name, default_options,
                           parse_run::entry::mangled_name, 0, 1)
                     .ok())
        << name;
  }
}

// Builds a parse state by hand, so the component constructors and the substitution push can be
// called directly without any mangled text driving them.
TEST(Capacity, GenericConstructorOperandRules) {
  std::vector<d_component> comps(8);
  std::vector<d_component *> subs(1);
  d_parse_state di;
  d_init_parse_state(&di, "x", 1, 0, comps.data(), subs.data());
  // Sets the capacity to the eight entries of comps after init, whatever init derived from the
  // one-character input.
  di.num_comps = 8;
  // The first component takes slot 0, leaving next_comp at 1.
  d_component *name = d_make_name(&di, "x", 1);
  ASSERT_NE(name, nullptr);
  // A zero length and a null text are both refused. As the count checked below shows, a refused
  // call takes no slot.
  EXPECT_EQ(d_make_name(&di, "x", 0), nullptr);
  EXPECT_EQ(d_make_name(&di, nullptr, 1), nullptr);
  // both, left, right and none required
  EXPECT_EQ(d_make_comp(&di, DC_QUALIFIED_NAME, name, nullptr), nullptr);
  EXPECT_EQ(d_make_comp(&di, DC_POINTER, nullptr, name), nullptr);
  EXPECT_EQ(d_make_comp(&di, DC_ARRAY_TYPE, name, nullptr), nullptr);
  // An array may lack its left operand: "A_i" dumps as array(-,'int') with no bound.
  EXPECT_NE(d_make_comp(&di, DC_ARRAY_TYPE, nullptr, name), nullptr);
  EXPECT_NE(d_make_comp(&di, DC_CONST, nullptr, nullptr), nullptr);
  // kinds with constructors of their own are refused
  EXPECT_EQ(d_make_comp(&di, DC_NAME, name, name), nullptr);
  EXPECT_EQ(d_make_comp(&di, DC_LAMBDA, name, name), nullptr);
  EXPECT_EQ(d_make_comp(&di, DC_FLOATN_TYPE, name, name), nullptr);
  // Three slots in use: the name, the array and the const. None of the eight refused calls
  // consumed one.
  EXPECT_EQ(di.next_comp, 3);
  // the substitution table refuses null and overflow
  EXPECT_EQ(d_push_substitution(&di, nullptr), 0);
  // Matches the single entry in subs, so the second push below finds the table full.
  di.num_subs = 1;
  // The push reports success as 1 and failure as 0.
  EXPECT_EQ(d_push_substitution(&di, name), 1);
  EXPECT_EQ(d_push_substitution(&di, name), 0);
}

// Every strict prefix of a set of well-formed names, each in a buffer of
// exactly its length and its NUL: none may crash or read past the end, and
// only the prefixes that are complete names of their own may parse.  The
// cuts fall inside every part of a name: numbers of one, two and more
// digits (source-name lengths, literals, array bounds, discriminators),
// source names whose length then runs past the end, substitutions and
// template arguments.
TEST(Hostile, TruncatedNames) {
  // complete_prefixes lists, shortest first, every strict prefix that must parse. An empty list
  // means no strict prefix is a name of its own.
  struct {
    const char *name;
    std::vector<std::string> complete_prefixes;
  } const cases[] = {
      {"_ZNKSt6vectorIiSaIiEE4sizeEv", {"_ZNKSt6vectorIiSaIiEE4sizeE"}},
      {"_ZZ1fvENKUlvE_clEv", {"_ZZ1fvENKUlvE_clE"}},
      {"_ZN1AcvT_IiEEv", {"_ZN1AcvT_IiEE"}},
      {"_ZTch0_v0_n24_N1A1fEv", {"_ZTch0_v0_n24_N1A1fE"}},
      {"_ZGr8_a$Sb$_c", {}},
      {"_Z1fIiEDTnwfp__T_ilLi1EEEv", {"_Z1f", "_Z1fIiE"}},
      {"_Z1fILd3ff0000000000000EEvv",
       {"_Z1f", "_Z1fILd3ff0000000000000EE"}},
      {"_Z1fM1AKFvvREi", {"_Z1f", "_Z1fM1AKFvvRE"}},
      {"_ZTC1B0_1A", {}},
      {"_Z1fIiEDTcl1gfp_EET_", {"_Z1f", "_Z1fIiE"}},
      // Every run of letters after a dot is a suffix of its own.
      {"_Z1fv.clone.0.opt.1",
       {"_Z1f", "_Z1fv", "_Z1fv.c", "_Z1fv.cl", "_Z1fv.clo", "_Z1fv.clon",
        "_Z1fv.clone", "_Z1fv.clone.0", "_Z1fv.clone.0.o", "_Z1fv.clone.0.op",
        "_Z1fv.clone.0.opt"}},
      {"_ZN9__gnu_cxx13new_allocatorIcE8allocateEmPKv",
       {"_ZN9__gnu_cxx13new_allocatorIcE8allocateE",
        "_ZN9__gnu_cxx13new_allocatorIcE8allocateEm"}},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi",
       {"_ZNSt6vectorIiSaIiEE9push_backE"}},
      {"_ZN12_GLOBAL__N_13fooEv", {"_ZN12_GLOBAL__N_13fooE"}},
      {"_Z1fILi42EEvRA16_c", {"_Z1f", "_Z1fILi42EE"}},
      {"_ZNK3foo3barILl123456789012EEEvRKS_",
       {"_ZNK3foo3barILl123456789012EEE"}},
      {"_Z2f1IJicEEvDpT_", {"_Z2f1", "_Z2f1IJicEE"}},
      {"_ZN3abc12__class_nameC2Ev", {"_ZN3abc12__class_nameC2E"}},
      {"_Z1fPA12_iS0_", {"_Z1f", "_Z1fPA12_i"}},
      {"_ZZ4mainE1x_0", {"_ZZ4mainE1x", "_ZZ4mainE1x_"}},
      {"_Z1fILin5EEvv", {"_Z1f", "_Z1fILin5EE"}},
  };
  for (const auto &c : cases) {
    // The full name must parse; otherwise the prefix check below would test nothing meaningful.
    const std::string full(c.name);
    ASSERT_TRUE(parse_run(full).ok()) << full;
    std::vector<std::string> complete;
    // The lengths run from 0 to size minus one, so the empty string and every strict prefix are
    // tried, but never the full name.
    for (size_t len = 0; len < full.size(); ++len) {
      const std::string prefix = full.substr(0, len);
      const bool parsed = parse_run(prefix).ok();
      if (parsed)
        complete.push_back(prefix);
      // The entry point reads the same text up to its NUL.
      size_t alc = 0;
      // The public entry point, fed the same prefix, must agree with parse_run on success.
      char *const text = d_demangle(prefix.c_str(), default_options, &alc);
      EXPECT_EQ(text != nullptr, parsed) << prefix;
      std::free(text);
      // With options 0, trailing text is allowed, so this run reaches paths that stop early. Only
      // finishing without a crash matters, and the result is discarded.
      parse_run(prefix, 0); // trailing text allowed: still no overrun
    }
    // Compared as ordered lists, so a prefix that parses unexpectedly, or one that fails where it
    // should parse, both show. For example, "_ZZ4mainE1x" and "_ZZ4mainE1x_" both count as
    // complete for "_ZZ4mainE1x_0".
    EXPECT_EQ(complete, c.complete_prefixes) << full;
  }
}

// Deterministic mutations of valid names: any result is acceptable except
// a crash, an overrun or a hang; the trees that do come out are walkable.
TEST(Hostile, MutatedNames) {
  // The seeds cover lambdas, new-expressions, packs, Java resources and ref-qualified member
  // function types, so mutations land in many parser paths.
  const std::string seeds[] = {
      "_ZNKSt6vectorIiSaIiEE4sizeEv", "_ZZ1fvENKUlvE_clEv",
      "_Z1fIiEDTnwfp__T_ilLi1EEEv",   "_ZN1A1B1fIJiS1_EEEDTcl1gspfp_EET_",
      "_ZGr8_a$Sb$_c",                "_Z1fM1AKFvvREi",
  };
  // Includes '$' and '.', so mutations can also reach the Java escape and clone-suffix paths.
  const char alphabet[] = "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "abcdefghijklmnopqrstuvwxyz$.";
  // A fixed seed makes every run try the same edits, so any failure reproduces.
  unsigned state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    // Keeps 15 bits of the state, so each draw falls in 0..32767 before the modulo.
    return (state >> 16) & 0x7fff;
  };
  int parsed = 0;
  for (const std::string &seed : seeds) {
    for (int round = 0; round < 2000; ++round) {
      std::string text = seed;
      // One to three edits per round.
      const int edits = 1 + static_cast<int>(next() % 3);
      for (int e = 0; e < edits; ++e) {
        // text is never empty here: the reset below runs after every edit, so the modulo never
        // divides by zero.
        const size_t at = next() % text.size();
        const char c = alphabet[next() % (sizeof alphabet - 1)];
        // Each edit replaces, inserts or erases one character at the same drawn position.
        switch (next() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<long>(at), c);
          break;
        default:
          text.erase(at, 1);
          break;
        }
        // Erasing the only character would leave the text empty, and the next draw would take a
        // modulo by zero; "_Z" restores a minimal name.
        if (text.empty())
          text = "_Z";
      }
      parse_run run(text);
      if (run.ok()) {
        ++parsed;
        // A parse that reports success must leave a tree to dump.
        EXPECT_FALSE(run.tree().empty());
        // The component count a successful parse used never exceeds the capacity it was given.
        EXPECT_LE(run.state().next_comp, run.state().num_comps);
      }
    }
  }
  // If no mutation ever parsed, the loop would only have exercised early rejection.
  EXPECT_GT(parsed, 0); // the mutations do reach the deeper paths
}

using itanium_test::max_input;
using itanium_test::nested;
using itanium_test::nesting_pattern;

// Levels that fill the longest input.
size_t deepest_levels(const nesting_pattern &p) {
  // Deepest nesting that still fits in max_input. Example: pointers have head "_Z1f", core "i" and
  // no tail, so fixed is 5; unit is 1, giving 32761 levels. For "PF"/"vv"/"vE", fixed is 6 and
  // unit is 4, giving 8190 levels. Every pattern has a non-empty open, so unit is never zero.
  const size_t fixed = std::string_view(p.head).size() +
                       std::string_view(p.core).size() +
                       std::string_view(p.tail).size();
  const size_t unit =
      std::string_view(p.open).size() + std::string_view(p.close).size();
  // Integer division rounds down, so nested() at this depth never exceeds max_input.
  return (max_input - fixed) / unit;
}

// Each row nests one construct that the parser enters recursively. The tail closes whatever the
// head opened, so any depth yields a well-formed name.
constexpr nesting_pattern nesting_patterns[] = {
    {"_Z1f", "P", "i", "", ""},                  // pointers
    {"_Z1f", "A_", "i", "", ""},                 // arrays
    {"_Z1f", "M1A", "i", "", ""},                // member pointers
    {"_Z1f", "U1q", "i", "", ""},                // vendor qualifiers
    {"_Z1f", "Dv1_", "i", "", ""},               // vectors
    {"_Z1f", "KP", "i", "", ""},                 // qualified types
    {"_Z1f", "PF", "vv", "vE", ""},              // function return types
    {"_Z1f", "1AI", "i", "E", ""},               // template arguments
    {"_Z1f", "N1AI", "i", "EE", ""},             // nested-name templates
    {"_Z1fI", "I", "i", "E", "Evv"},             // argument packs
    {"_Z1fI", "L_Z1gI", "i", "EvvE", "Evv"},     // names in literals
    {"_Z", "Z", "1fv", "E1x", ""},               // local names
    {"_Z", "GA", "1fv", "", ""},                 // special names
    {"_Z", "Th0_", "1fv", "", ""},               // thunks
    {"_Z1fIiEDT", "ng", "fp_", "", "Ev"},        // unary expressions
    {"_Z1fIiEDT", "plLi1E", "fp_", "", "Ev"},    // binary expressions
    {"_Z1fIiEDT", "cl", "1g", "E", "Ev"},        // calls
};

TEST(Hostile, DeepNestingFailsWithoutExhaustingTheStack) {
  for (const nesting_pattern &p : nesting_patterns) {
    // As deep as the longest input allows, so any recursion not stopped by the depth bound would
    // be at its worst here.
    const std::string text = nested(p, deepest_levels(p));
    // Guards the arithmetic in deepest_levels: a longer text would test input size instead of
    // depth.
    ASSERT_LE(text.size(), max_input);
    // Each pattern must be refused at this depth instead of overflowing the stack.
    EXPECT_FALSE(parse_run(text).ok()) << p.head << p.open << "...";
  }
}

TEST(Hostile, ModerateNestingStillParses) {
  // Far deeper than any real symbol, within the bound.
  for (const nesting_pattern &p : nesting_patterns) {
    // At 100 levels, every pattern sits well under the bound and must still parse.
    const std::string text = nested(p, 100);
    EXPECT_TRUE(parse_run(text).ok()) << text.substr(0, 40);
  }
  // A run of 30000 'K' on one type parses. Repeated qualifiers therefore do not count against the
  // bound that stops the "KP" pattern.
  EXPECT_TRUE(parse_run("_Z1f" + std::string(30000, 'K') + "i").ok());
}

// The bound stops a nesting at one depth whatever its innermost level is,
// also where that level (a builtin type, a nested-name type, a
// back-reference) is read without a frame of its own: the deepest form
// parses, one level more fails.
TEST(Hostile, NestingBoundIsExact) {
  struct Case {
    nesting_pattern pattern;
    size_t deepest;
  };
  // The depth each innermost form allows. "_Z1f" with 1022 'P' and "i" parses, and 1023 fails. A
  // nested-name core costs one level more, and a template argument list costs another. Local names
  // stop near half that depth, at 511. Nested-name templates stop near a third of it, at 340.
  constexpr Case cases[] = {
      {{"_Z1f", "P", "i", "", ""}, 1022},          // builtin type
      {{"_Z1f", "P", "N1AE", "", ""}, 1021},       // nested-name type
      {{"_Z1f1A", "P", "S_", "", ""}, 1022},       // back-reference
      {{"_Z1f", "P", "1A", "", ""}, 1021},         // unscoped name
      {{"_Z1fI", "P", "i", "", "Evv"}, 1020},      // template argument
      {{"_Z1fI", "P", "N1AE", "", "Evv"}, 1019},
      {{"_Z", "Z", "N1A1fEv", "E1x", ""}, 511},    // nested function names
      {{"_Z", "Z", "1fv", "E1x", ""}, 511},
      {{"_Z1f", "N1AI", "i", "EE", ""}, 340},      // nested-name templates
  };
  for (const Case &c : cases) {
    const nesting_pattern &p = c.pattern;
    // The exact deepest form must parse, so a bound set one level too tight would show here.
    EXPECT_TRUE(parse_run(nested(p, c.deepest)).ok()) << p.head << p.open;
    // One level more must fail, so a bound set one level too loose would show here.
    EXPECT_FALSE(parse_run(nested(p, c.deepest + 1)).ok())
        << p.head << p.open;
  }
}

// Long but shallow inputs stay linear: a wide parameter list of
// back-references, and a long run of names, parse in full.
TEST(Hostile, WideInputsParse) {
  // Grows until size + 3 reaches max_input. Starting from 6 characters and adding 2 each time, it
  // ends at 32764 characters, with 16379 "S_" references to the one recorded A.
  std::string wide = "_Z1f1A";
  while (wide.size() + 3 < max_input)
    wide += "S_";
  parse_run run(wide);
  ASSERT_TRUE(run.ok());
  // Only A was pushed; the 16379 back-references added no slots.
  EXPECT_EQ(run.state().next_sub, 1);

  // A flat nested name: from 3 characters, "1A" is added until size + 4 reaches max_input, giving
  // 16380 components. The closing "E" then brings it to 32764 characters.
  std::string names = "_ZN";
  while (names.size() + 4 < max_input)
    names += "1A";
  names += "E";
  // Width without depth must parse in full.
  EXPECT_TRUE(parse_run(names).ok());
}

} // namespace
