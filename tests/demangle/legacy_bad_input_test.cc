// Hostile and damaged old-scheme names: huge counts and lengths, runaway
// back-references, deep nesting, truncated names and random text must fail
// cleanly (or decode), never crash, hang or allocate without bound.
#include "tests/demangle/legacy_test_support.h"

#include <cstdint>
#include <string>

namespace {

// The eight old-scheme styles; the truncation and random-text tests below run every input under
// each one of them.
constexpr demangling_style kOldStyles[] = {
    style_auto, style_kelp, style_lucid, style_arm,
    style_hp,   style_edg,  style_java,  style_fern,
};

// A result may be longer than its input (back-references and repeats
// expand), but only by a bounded factor.
void expect_bounded(demangling_style style, const std::string &name) {
  // A null result passes. A decoded one may be at most 64 times the input length plus four: a
  // 10-character name may give up to 64 * 14 = 896 characters, and even the empty prefix may give
  // 256.
  const std::optional<std::string> result = demangle_as(style, name);
  if (result)
    EXPECT_LE(result->size(), 64 * (name.size() + 4))
        << "style " << style << " name " << name;
}

// Indices 0 to 9 are one bare digit, larger ones get a closing underscore: 7 gives "7", 12 gives
// "12_". This matches the count readers in the types suite, which take "12_x" as 12 but stop after
// the 1 in "12x".
std::string type_index(int index) {
  std::string text = std::to_string(index);
  return index < 10 ? text : text + "_";
}

// Counts and lengths at or past 2147483647, or longer than what is left of the name, must be
// refused. The two rows with text are a template parameter number printed as it stands, and a
// virtual table whose length runs past the end, which prints only what follows the digits.
TEST(LegacyBadInput, HugeCountsAndLengths) {
  expect_table(style_kelp, {
      {"foo__Fin2147483647_", nullptr},
      {"foo__Fin99999999999_", nullptr},
      {"foo__FiN2147483647_0", nullptr},
      {"foo__Q_2147483647_3Foo", nullptr},
      {"foo__Q_99999999999_3Foo", nullptr},
      {"foo__Q_9_3Foo", nullptr},
      {"foo__Ft3Foo2147483647_Zi", nullptr},
      {"foo__H999999999_Zi_v", nullptr},
      {"foo__F99999999999999Foo", nullptr},
      {"foo__FT999999999_", nullptr},
      {"foo__FB999999999_", nullptr},
      {"foo__FK999999999_", nullptr},
      {"foo__FX_999999999_0", "foo(T999999999)"},
      {"foo__Ft3Foo1c99999999999", nullptr},
      {"foo__Ft3Foo1Pc99999999999bar", nullptr},
      {"foo__FPM99999999999Foo_i", nullptr},
      {"_vt$99999999999999Foo", "Foo virtual table"},
      {"_99999999999$bar", nullptr},
      {"__thunk_99999999999_foo__3Bar", nullptr},
  });
  // The ARM, HP and EDG forms read their own lengths and counts, and refuse oversized ones the
  // same way.
  expect_table(style_arm, {
      {"__vtbl__99Foo", nullptr},
      {"foo__3BarFiT99999999999", nullptr},
  });
  expect_table(style_hp, {{"foo__3FooXA99999999999bar_Fi", nullptr}});
  expect_table(style_edg, {{"foo__Q2_99999999999Foo3BarFi", nullptr}});
}

TEST(LegacyBadInput, RunawayBackReferencesAreCut) {
  // Argument k is a function pointer taking argument k-1 twice, so the
  // printed text doubles with every argument.
  std::string name = "foo__Fi";
  // Argument k refers twice to argument k-1, so argument 1 is void (*)(int, int) and each later
  // one is over twice as long as the one before; after 40 arguments the text would run past 2^40
  // characters.
  for (int k = 1; k <= 40; ++k)
    name += "PFT" + type_index(k - 1) + "T" + type_index(k - 1) + "_v";
  EXPECT_EQ(demangle_as(style_kelp, name), std::nullopt);

  // A few doublings are fine.
  const std::optional<std::string> small =
      demangle_as(style_kelp, "foo__FiPFT0T0_vPFT1T1_v");
  // Argument 0 is int, argument 1 takes it twice, and argument 2 takes argument 1 twice.
  EXPECT_EQ(small, std::optional<std::string>(
                       "foo(int, void (*)(int, int), void (*)(void (*)(int, "
                       "int), void (*)(int, int)))"));

  // Repeats of a long argument are cut the same way.
  std::string repeated = "foo__Fi";
  for (int k = 1; k <= 24; ++k)
    repeated += "PFT" + type_index(k - 1) + "T" + type_index(k - 1) + "_v";
  // n with an underscored count repeats the last argument that many times: here 999999999 copies
  // of a text already doubled 24 times.
  repeated += "n999999999_";
  EXPECT_EQ(demangle_as(style_kelp, repeated), std::nullopt);
}

TEST(LegacyBadInput, DeepNestingFailsCleanly) {
  // Depth d gives d nested function pointers, each opened by PF and closed by _v. Depth 1 is
  // foo__FPFv_v, which is foo(void (*)(void)); depth 20000 must fail.
  const auto nested_function_pointers = [](int depth) {
    std::string name = "foo__F";
    for (int i = 0; i < depth; ++i)
      name += "PF";
    name += "v";
    for (int i = 0; i < depth; ++i)
      name += "_v";
    return name;
  };
  const std::optional<std::string> shallow =
      demangle_as(style_kelp, nested_function_pointers(20));
  ASSERT_TRUE(shallow.has_value());
  EXPECT_TRUE(shallow->starts_with("foo(void (*)(void (*)(void (*)("));
  EXPECT_EQ(demangle_as(style_kelp, nested_function_pointers(20000)),
            std::nullopt);

  // One t3Foo1Z per level gives Foo<Foo<...<int>...>> nested 20000 deep.
  std::string templates = "foo__F";
  for (int i = 0; i < 20000; ++i)
    templates += "t3Foo1Z";
  templates += "i";
  EXPECT_EQ(demangle_as(style_kelp, templates), std::nullopt);

  // E opens a parenthesised template value, as in E1pl2W for (1 + 2); here 20000 are opened and
  // none is closed.
  std::string expression = "foo__Ft3Foo1i" + std::string(20000, 'E') + "1";
  EXPECT_EQ(demangle_as(style_kelp, expression), std::nullopt);

  // Names embedded in template values are demangled through the
  // dispatcher again, one level per template.
  const auto embedded = [](int depth) {
    // Each level wraps the previous name as a char-pointer template value with its length in
    // front. "x" becomes foo__Ft3Foo1Pc1x, and its 16 characters then give
    // foo__Ft3Foo1Pc16foo__Ft3Foo1Pc1x.
    std::string name = "x";
    for (int i = 0; i < depth; ++i)
      name = "foo__Ft3Foo1Pc" + std::to_string(name.size()) + name;
    return name;
  };
  const std::optional<std::string> two = demangle_as(style_kelp, embedded(2));
  EXPECT_EQ(two, std::optional<std::string>("foo(Foo<&foo(Foo<&x>)>)"));
  EXPECT_EQ(demangle_as(style_kelp, embedded(3000)), std::nullopt);
}

TEST(LegacyBadInput, TruncatedNames) {
  expect_table(style_kelp, {
      {"foo__Ft3Fo", nullptr},
      {"foo__Ft3Foo", nullptr},
      {"foo__Ft3Foo1", nullptr},
      {"foo__Ft3Foo1Z", "foo(Foo<>)"},
      {"foo__FPM3Foo", nullptr},
      {"foo__FPM3FooF", nullptr},
      {"foo__FA10", "foo( [10])"},
      {"foo__FI", "foo(int0_t)"},
      {"foo__FI_1", nullptr},
      {"foo__Q2", nullptr},
      {"foo__Q23Foo", "Foo::::foo(void)"},
      {"_vt$3Fo", "Fo virtual table"},
      {"__thunk_", nullptr},
      {"__thunk_8", nullptr},
      {"__t", nullptr},
      {"_GLOBAL_$I", nullptr},
      {"foo__H1Zi", "foo<int>(void)"},
  });

  const char *valid[] = {
      "foo__Q23Foo3Bari",     "foo__Ft3Foo1Zt3Bar1Zi", "__thunk_8_foo__3Bar",
      "foo__FPM3FooCFi_v",    "foo__Ft3Foo1iE1pl2W",   "foo__H2ZiZc_X11X01_v",
      "__ct__13Foo__pt__3_iiFi", "foo__3FooXTiSP5_Fi", "foo__Q2_3Foo9bar__3BazFi",
      "foo__Ft3Foo1z2ZZ3Bar", "_16_GLOBAL_$N$sub_c$bar", "foo__FPt6JArray1Zi",
      "foo__Ft3Foo1Pc9bar__3Baz", "pkg__typSO__3",     "_vt$3Foo$3Bar",
  };
  for (const char *name : valid) {
    const std::string full(name);
    // Every prefix, from the empty string to the whole name, under every style, must fail or stay
    // within expect_bounded's limit.
    for (std::size_t length = 0; length <= full.size(); ++length)
      for (const demangling_style style : kOldStyles)
        expect_bounded(style, full.substr(0, length));
  }
}

TEST(LegacyBadInput, RandomText) {
  // Digits, the $ and . separators, and letters, with the underscore listed three times so it is
  // drawn more often than any other character.
  constexpr std::string_view alphabet =
      "__$.0123456789QKtTNnBXYZzFPRACVuMOGSUJIHEWmLpbcdfilrsvwxe_";
  // A linear congruential generator with a fixed seed, so every run checks the same 4000 names.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat with short periods, so they
    // are shifted out.
    return state >> 8;
  };
  for (int round = 0; round < 4000; ++round) {
    // Half of the names put the random part after a function name and separator; the other half
    // are random from their first character.
    std::string name = (next() % 2 == 0) ? "foo__" : "";
    const std::size_t length = 1 + next() % 30;
    for (std::size_t i = 0; i < length; ++i)
      name += alphabet[next() % alphabet.size()];
    for (const demangling_style style : kOldStyles)
      expect_bounded(style, name);
  }
}

}  // namespace
