// Old-scheme names: special names, constructors and destructors, operator
// names, member qualifiers, argument lists with back-references and repeats,
// and the style differences of the type part.
#include "demangle/legacy.h"
#include "tests/demangle/legacy_test_support.h"

#include <cstring>

namespace {

TEST(LegacyKelp, FunctionsAndMembers) {
  expect_table(style_kelp, {
      {"foo__3Bari", "Bar::foo(int)"},
      {"foo__3Bar", "Bar::foo(void)"},
      {"foo__C3Bari", "Bar::foo(int) const"},
      {"foo__S3Bari", "Bar::foo(int) static"},
      {"foo__CV3Bari", "Bar::foo(int) const volatile"},
      {"foo__u3Bari", "Bar::foo(int) __restrict"},
      {"foo__Q23Foo3Bari", "Foo::Bar::foo(int)"},
      {"foo__Q_2_3Foo3Bari", "Foo::Bar::foo(int)"},
      {"bar__3FooRC3Foo", "Foo::bar(Foo const &)"},
      {"foo__F", "foo(void)"},
      {"foo__Fi", "foo(int)"},
      {"foo__Fie", "foo(int,...)"},
      {"foo__Fe", "foo(...)"},
      {"foo__H1Zi_X01_v", "void foo<int>(int)"},
      {"bar__H1Zi_X01_", "bar<int>(int)"},
      // Names that themselves hold "__": each separator is tried in turn.
      {"a__b__3Fooi", "Foo::a__b(int)"},
  });
}

TEST(LegacyKelp, ConstructorsAndDestructors) {
  expect_table(style_kelp, {
      {"__3Bar", "Bar::Bar(void)"},
      {"__3Bari", "Bar::Bar(int)"},
      {"_$_3Bar", "Bar::~Bar(void)"},
      {"_._3Bar", "Bar::~Bar(void)"},
      {"__Q23Foo3Bari", "Foo::Bar::Bar(int)"},
      {"_$_Q23Foo3Bar", "Foo::Bar::~Bar(void)"},
      {"__t3Foo1Zii", "Foo<int>::Foo(int)"},
      {"_$_t3Foo1Zi", "Foo<int>::~Foo(void)"},
      // A destructor with nothing after it succeeds with no text.
      {"_$_", ""},
  });
}

TEST(LegacyKelp, OperatorNames) {
  expect_table(style_kelp, {
      {"__pl__3Fooi", "Foo::operator+(int)"},
      {"__aml__3Fooi", "Foo::operator*=(int)"},
      {"__as__3FooRC3Foo", "Foo::operator=(Foo const &)"},
      {"__vc__3Fooi", "Foo::operator[](int)"},
      {"__cl__3Foo", "Foo::operator()(void)"},
      {"__rm__3FooPi", "Foo::operator->*(int *)"},
      {"__nw__3FooUi", "Foo::operator new(unsigned int)"},
      {"__vd__3FooPv", "Foo::operator delete [](void *)"},
      {"op$assign_pl__3Fooi", "Foo::operator+=(int)"},
      {"op$nw__3FooUi", "Foo::operator new(unsigned int)"},
      {"op$bit_and__3Fooi", "Foo::operator&(int)"},
      {"__opi__3Foo", "Foo::operator int(void)"},
      {"__opPCc__3Foo", "Foo::operator char const *(void)"},
      {"type$i__3Foo", "Foo::operator int(void)"},
      // Unknown operator codes leave the name as it is.
      {"__zz__3Fooi", "Foo::__zz(int)"},
      {"op$zz__3Fooi", "Foo::op$zz(int)"},
      // A function name that ends up as "." is rejected.
      {".__3Fooi", nullptr},
  });
}

TEST(LegacyKelp, SpecialNames) {
  expect_table(style_kelp, {
      {"_GLOBAL_$I$foo", "global constructors keyed to foo"},
      {"_GLOBAL_$D$foo", "global destructors keyed to foo"},
      {"_GLOBAL_.I.foo__3Bari", "global constructors keyed to Bar::foo(int)"},
      {"_imp__foo__3Bar", "import stub for Bar::foo(void)"},
      {"__imp_foo__3Bar", "import stub for Bar::foo(void)"},
      {"_vt$3Foo", "Foo virtual table"},
      {"_vt.3Foo", "Foo virtual table"},
      {"_vt$3Foo$3Bar", "Foo::Bar virtual table"},
      {"__vt_3Foo", "Foo virtual table"},
      {"_vt$Q23Foo3Bar", "Foo::Bar virtual table"},
      {"_vt$t3Foo1Zi", "Foo<int> virtual table"},
      // A length past the end prints only what follows the digits.
      {"_vt$99Foo", "Foo virtual table"},
      {"_3Foo$bar", "Foo::bar"},
      {"_Q23Foo3Bar$baz", "Foo::Bar::baz"},
      {"_t3Foo1Zi$bar", "Foo<int>::bar"},
      {"_16_GLOBAL_$N$sub_c$bar", "{anonymous}::bar"},
      {"__tf3Foo", "Foo type_info function"},
      {"__ti3Foo", "Foo type_info node"},
      {"__tiQ23Foo3Bar", "Foo::Bar type_info node"},
      {"__tiPi", "int * type_info node"},
      {"__thunk_8_foo__3Bar",
       "virtual function thunk (delta:-8) for Bar::foo(void)"},
      {"__thunk_16__$_3Bar",
       "virtual function thunk (delta:-16) for Bar::~Bar(void)"},
      // A marker that is not where the name ends is not a static member.
      {"_3Foox$bar", nullptr},
      {"__ti3Fooi", nullptr},
      {"__thunk_x_foo__3Bar", nullptr},
  });
}

TEST(LegacyKelp, BackReferencesAndRepeats) {
  expect_table(style_kelp, {
      {"foo__FiT0", "foo(int, int)"},
      {"foo__Fin2", "foo(int, int, int)"},
      {"foo__FPcn9", "foo(char *, char *, char *, char *, char *, char *, "
                     "char *, char *, char *, char *)"},
      {"foo__Fin10_", "foo(int, int, int, int, int, int, int, int, int, int, "
                      "int)"},
      {"foo__FiiN20", "foo(int, int, int, int)"},
      {"foo__FicN2_10_", nullptr},
      // The class qualifier counts as a remembered type in this scheme.
      {"foo__3BariT0", "Bar::foo(int, Bar)"},
      {"foo__3BariT1", "Bar::foo(int, int)"},
      {"foo__FQ23Foo3BarT0", "foo(Foo::Bar, Foo::Bar)"},
      {"foo__Q23Foo3BarK1", "Foo::Bar::foo(Foo::Bar)"},
      {"foo__Q23Foo3BarB0", "Foo::Bar::foo(Foo::Bar)"},
      {"foo__Q23Foo3BarB1", "Foo::Bar::foo(Foo)"},
      // Types inside nested argument lists are not remembered.
      {"foo__FPFi_vT1", nullptr},
      {"foo__FPFi_vT0", "foo(void (*)(int), void (*)(int))"},
      // Out-of-range references and repeats with nothing to repeat.
      {"foo__FiT1", nullptr},
      {"foo__FT0", nullptr},
      {"foo__Fn2", nullptr},
      {"foo__Fin0", nullptr},
      {"foo__Fin12", nullptr},
      {"foo__FiK0", nullptr},
      {"foo__FiB0", nullptr},
  });
}

TEST(LegacyKelp, NamesThatDoNotDecode) {
  expect_table(style_kelp, {
      {"foo", nullptr},
      {"foo__", nullptr},
      {"", nullptr},
      {"foo__3Ba", nullptr},
      {"foo__Fz", nullptr},
      {"foo__Fi_i", nullptr},
      {"foo__Q03Foo", nullptr},
      {"foo__Qx3Foo", nullptr},
  });
}

TEST(LegacyOptions, WithoutParametersOrQualifiers) {
  expect_table(style_kelp,
               {
                   {"foo__3Bari", "Bar::foo"},
                   {"foo__C3Bari", "Bar::foo"},
                   {"foo__S3Bari", "Bar::foo"},
                   {"foo__Fie", "foo"},
                   {"__3Bar", "Bar::Bar"},
                   {"foo__FPFi_v", "foo"},
               },
               DEM_ANSI);
  expect_table(style_kelp,
               {
                   {"foo__FPCc", "foo(char *)"},
                   {"foo__C3Bari", "Bar::foo(int) const"},
                   {"foo__FPM3FooCFi_v", "foo(void (Foo::*)(int))"},
               },
               DEM_PARAMS);
}

TEST(LegacyAuto, ActsLikeKelpWithEdgExtras) {
  expect_table(style_auto, {
      {"foo__3Bari", "Bar::foo(int)"},
      {"foo__Ft3Foo1Zt3Bar1Zi", "foo(Foo<Bar<int> >)"},
      {"_vt$3Foo", "Foo virtual table"},
      // A return type after the argument list is read and not printed.
      {"foo__Fi_v", "foo(int)"},
      {"foo__10Foo__S3_icFi", "Foo<int,char>::foo(int)"},
      {"foo__13Foo__tm__3_iiFi", "Foo<int,int>::foo(int)"},
  });
  // kelp has no return type after the arguments.
  expect_table(style_kelp, {{"foo__Fi_v", nullptr}});
}

TEST(LegacyArmFamily, StaticMembersAndFunctions) {
  expect_table(style_arm, {
      {"foo__3Bar", "Bar::foo"},
      {"foo__3BarFi", "Bar::foo(int)"},
      {"foo__3BarFv", "Bar::foo(void)"},
      {"foo__C3BarFi", "Bar::foo(int) const"},
      {"foo__Q23Foo3BarFi", "Foo::Bar::foo(int)"},
      {"__ct__3BarFi", "Bar::Bar(int)"},
      {"__dt__3BarFv", "Bar::~Bar(void)"},
      {"__pl__3BarFi", "Bar::operator+(int)"},
      {"__vtbl__3Foo", "Foo virtual table"},
      {"__vtbl__3Foo__3Bar", "Bar::Foo virtual table"},
      {"__std__foo", "global destructors keyed to foo"},
      {"__sti__foo__3BarFv", "global constructors keyed to Bar::foo(void)"},
      // Indices count from 1, and the class is not a remembered type.
      {"foo__3BarFiT1", "Bar::foo(int, int)"},
      {"foo__3BarFiT0", nullptr},
      {"foo__FiiiiiiiiiiT10", "foo(int, int, int, int, int, int, int, int, "
                              "int, int, int)"},
      // The kelp special names do not exist here.
      {"_vt$3Foo", nullptr},
      {"__3Bar", "Bar"},
      {"foo__3Bari", nullptr},
      {"foo__3BarFi_v", nullptr},
  });
  expect_table(style_lucid, {
      {"foo__3BarFi", "Bar::foo(int)"},
      {"__12foo", "foo"},
  });
}

TEST(LegacyArmFamily, HpAndEdgSpecifics) {
  expect_table(style_hp, {
      {"foo__3BarFi_2", "Bar::foo(int)"},
      {"foo__3BarL12_Fi", "Bar::foo(int)"},
      {"foo__3BarLx", nullptr},
      {"foo__3FooXTi_Fi", "Foo<int>::foo(int)"},
      {"foo__3FooXTiSP5_Fi", "Foo<int,5>::foo(int)"},
      {"foo__3FooXSN7UP3_Fi", "Foo<-7,3U>::foo(int)"},
      {"foo__3FooXSM_Fi", "Foo<-2147483648>::foo(int)"},
      {"foo__5Foo<xXTi_Fi", "Foo<int>::foo(int)"},
  });
  expect_table(style_edg, {
      {"foo__3BarFi_v", "Bar::foo(int)"},
      // A class qualifier not followed by F starts the argument list.
      {"foo__3Bari", "Bar::foo(int)"},
      {"foo__3Bar", "Bar::foo(void)"},
      // Qualifier components are demangled on their own.
      {"foo__Q2_3Foo3BarFi", "Foo::Bar::foo(int)"},
      {"foo__Q2_3Foo9bar__3BazFi", "Foo::Baz::bar(void)::foo(int)"},
      {"foo__Q2_3Foo99BarFi", nullptr},
  });
}

TEST(LegacyJava, ScopeSeparatorIsAFullStop) {
  expect_table(style_java, {
      {"foo__3BarFi", "Bar.foo(int)"},
      {"foo__Q23Foo3BarFi", "Foo.Bar.foo(int)"},
      {"foo__FPt6JArray1Zi", "foo(int[])"},
      {"foo__FPt6JArray1ZPt6JArray1Zi", "foo(int[][])"},
      {"foo__FP3Bar", "foo(Bar)"},
      // Java mode is not the kelp scheme: no implicit argument list.
      {"foo__3Bari", nullptr},
  });
  // Outside Java mode the same text is an ordinary template.
  expect_table(style_kelp, {{"foo__FPt6JArray1Zi", "foo(JArray<int> *)"}});
}

TEST(LegacyWorkState, TablesAfterAQualifiedName) {
  work_stuff work{};
  work.options = DEM_KELP | kDefaultOptions;
  char *result = internal_cplus_demangle(&work, "foo__Q23Foo3Bari");
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "Foo::Bar::foo(int)");
  std::free(result);
  ASSERT_EQ(work.class_names.count(), 2);
  EXPECT_STREQ(work.class_names[0], "Foo");
  EXPECT_STREQ(work.class_names[1], "Foo::Bar");
  ASSERT_GE(work.back_types.count(), 3);
  EXPECT_STREQ(work.back_types[0], "Foo::Bar");
  EXPECT_STREQ(work.back_types[1], "Foo");
  EXPECT_STREQ(work.back_types[2], "Bar");
  // The argument types are released before returning; K and B live on.
  EXPECT_EQ(work.arg_types.count(), 0);
  EXPECT_EQ(work.last_arg, nullptr);
  EXPECT_FALSE(work.template_args.has_value());
  squangle_mop_up(&work);
  EXPECT_EQ(work.class_names.count(), 0);
  EXPECT_EQ(work.back_types.count(), 0);
}

TEST(LegacyWorkState, CopyIsDeepAndReleasesTheTarget) {
  work_stuff source{};
  source.options = DEM_KELP | kDefaultOptions;
  char *result = internal_cplus_demangle(&source, "foo__Q23Foo3Bari");
  std::free(result);
  source.last_arg.reset(static_cast<char *>(std::malloc(4)));
  std::strcpy(source.last_arg.get(), "int");
  source.repeats_left = 3;
  // Template arguments with one slot left unfilled.
  string_list &args = source.template_args.emplace();
  args.push(legacy::owned_text(strdup("T")));
  args.push(nullptr);

  work_stuff target{};
  target.options = DEM_ARM;
  char *other = internal_cplus_demangle(&target, "foo__3BarFi");
  std::free(other);
  work_stuff_copy_to_from(&target, &source);

  EXPECT_EQ(target.options, source.options);
  EXPECT_EQ(target.repeats_left, 3);
  ASSERT_EQ(target.class_names.count(), source.class_names.count());
  for (int i = 0; i < source.class_names.count(); ++i) {
    EXPECT_STREQ(target.class_names[i], source.class_names[i]);
    EXPECT_NE(target.class_names[i], source.class_names[i]);
  }
  ASSERT_NE(target.last_arg, nullptr);
  EXPECT_STREQ(target.last_arg.get(), "int");
  EXPECT_NE(target.last_arg, source.last_arg);
  ASSERT_TRUE(target.template_args.has_value());
  ASSERT_EQ(target.template_arg_count(), 2);
  EXPECT_STREQ((*target.template_args)[0], "T");
  EXPECT_NE((*target.template_args)[0], args[0]);
  EXPECT_EQ((*target.template_args)[1], nullptr);

  delete_non_B_K_work_stuff(&source);
  squangle_mop_up(&source);
  delete_non_B_K_work_stuff(&target);
  squangle_mop_up(&target);
}

TEST(LegacyWorkState, ReenteredStateIsRestored) {
  // A thunk re-enters the demangler on the same state; the constructor and
  // destructor counters of the outer call come back afterwards.
  work_stuff work{};
  work.options = DEM_KELP | kDefaultOptions;
  work.ctor_state = 1;
  work.dtor_state = 3;
  work.member_quals = 1;
  char *result = internal_cplus_demangle(&work, "__thunk_4_foo__3Bar");
  ASSERT_NE(result, nullptr);
  // Pending outer constructor, destructor and qualifiers do not leak in.
  EXPECT_STREQ(result, "virtual function thunk (delta:-4) for Bar::foo(void)");
  std::free(result);
  EXPECT_EQ(work.ctor_state, 1);
  EXPECT_EQ(work.dtor_state, 3);
  EXPECT_EQ(work.member_quals, 1);
  squangle_mop_up(&work);
}

}  // namespace
