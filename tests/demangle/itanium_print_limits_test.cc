// The printer's output chunks and its bounds: long results, names nested
// as deeply as the longest accepted input allows, and names whose text
// would grow without end.
#include "demangle/demangle.h"
#include "tests/demangle/itanium_demangle_support.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kDefault = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;

constexpr size_t kMaxInput = itanium_test::max_input;

std::optional<std::string> demangle(const std::string &mangled,
                                    int options = kDefault) {
  return itanium_test::demangle_text(mangled, options);
}

struct Chunks {
  std::vector<std::string> pieces;
  bool terminated = true; // every chunk NUL-terminated at its length
};

void collect(const char *text, size_t length, void *opaque) {
  auto *chunks = static_cast<Chunks *>(opaque);
  if (text[length] != '\0')
    chunks->terminated = false;
  chunks->pieces.emplace_back(text, length);
}

// Runs work on a thread with a small stack, as a library caller might: the
// deepest names must still fail or print there.  The sanitizer's larger
// frames get more room.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRINT_TEST_SANITIZED 1
#endif
#endif
#ifdef PRINT_TEST_SANITIZED
constexpr size_t kSmallStack = 2u << 20;
#else
constexpr size_t kSmallStack = 1u << 20;
#endif

void run_on_small_stack(const std::function<void()> &work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto body = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body,
                           const_cast<std::function<void()> *>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string source_name(const std::string &id) {
  return std::to_string(id.size()) + id;
}

std::string base36(size_t n) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  do {
    out.insert(out.begin(), digits[n % 36]);
    n /= 36;
  } while (n != 0);
  return out;
}

// S_ for candidate 0, S<n-1>_ for candidate n.
std::string substitution(size_t index) {
  return index == 0 ? "S_" : "S" + base36(index - 1) + "_";
}

TEST(ItaniumPrintChunks, LongResultArrivesInChunksThatJoinUp) {
  std::string mangled = "_Z1f";
  std::string expected = "f(";
  for (int i = 0; i < 40; ++i) {
    std::string id = "parameter_type_" + std::to_string(i);
    mangled += source_name(id);
    expected += (i ? ", " : "") + id;
  }
  expected += ")";
  ASSERT_GT(expected.size(), 2 * 255u);

  Chunks chunks;
  ASSERT_NE(d_demangle_callback(mangled.c_str(), kDefault, collect, &chunks),
            0);
  EXPECT_TRUE(chunks.terminated);
  EXPECT_GE(chunks.pieces.size(), 3u);
  std::string joined;
  for (const std::string &piece : chunks.pieces) {
    EXPECT_LE(piece.size(), 255u);
    joined += piece;
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(demangle(mangled), expected);
}

// The separator before an empty pack must come back out wherever the chunk
// boundary falls: try every position around the first boundary.
TEST(ItaniumPrintChunks, SeparatorBeforeEmptyPackAtEveryChunkBoundary) {
  for (size_t length = 230; length < 270; ++length) {
    const std::string id(length, 'x');
    const std::string mangled = "_Z1fIJEEv" + source_name(id) + "DpT_i";
    const std::string expected = "void f<>(" + id + ", int)";
    Chunks chunks;
    ASSERT_NE(d_demangle_callback(mangled.c_str(), kDefault, collect, &chunks),
              0)
        << length;
    std::string joined;
    for (const std::string &piece : chunks.pieces)
      joined += piece;
    EXPECT_EQ(joined, expected) << length;
  }
  for (size_t length = 230; length < 270; ++length) {
    const std::string id(length, 'x');
    const std::string mangled =
        "_Z1fI" + source_name(id) + "IiEJEEvv"; // f<id<int>, {}>()
    EXPECT_EQ(demangle(mangled), "void f<" + id + "<int> >()") << length;
  }
}

// The chunk lengths the callback must see for text: a flush whenever the
// 255-character buffer is full before a character, plus one before a list
// separator that would start at 254 or more (at the given offsets of the
// final text; a separator taken back afterwards leaves no text there).
std::vector<size_t> model_chunks(const std::string &text,
                                 const std::vector<size_t> &separators) {
  std::vector<size_t> lengths;
  size_t len = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    for (size_t at : separators)
      if (at == i && len >= 254) {
        lengths.push_back(len);
        len = 0;
      }
    if (i == text.size())
      break;
    if (len == 255) {
      lengths.push_back(len);
      len = 0;
    }
    ++len;
  }
  lengths.push_back(len); // the final flush, even when empty
  return lengths;
}

// Exact chunk boundaries where the boundary falls inside a long name copied
// at once, at a separator, and at a separator that is taken back.
TEST(ItaniumPrintChunks, BoundariesFallAsIfAppendedOneCharacterAtATime) {
  struct Case {
    std::string mangled;
    std::string expected;
    std::vector<size_t> separators;
  };
  // A 20-character name lands across the boundary too.
  const std::string shorter(20, 'y');
  for (size_t length = 210; length < 262; ++length) {
    const std::string id(length, 'x');
    const Case cases[] = {
        {"_Z1f" + source_name(id), "f(" + id + ")", {}},
        {"_Z1f" + source_name(id) + "i", "f(" + id + ", int)", {2 + length}},
        {"_Z1fI" + source_name(id) + "JEEvv", "void f<" + id + ">()",
         {7 + length}},
        {"_Z1f" + source_name(id) + source_name(shorter),
         "f(" + id + ", " + shorter + ")",
         {2 + length}},
        {"_Z1f" + source_name(id) + source_name(id) + "i",
         "f(" + id + ", " + id + ", int)",
         {2 + length, 4 + 2 * length}},
        // Qualified names of short names: scope, separator and member
        // cross the boundary at each of their characters.
        {"_Z1f" + source_name(id) + "N" + source_name(shorter) + "1bE",
         "f(" + id + ", " + shorter + "::b)",
         {2 + length}},
        {"_Z1f" + source_name(id) + "N1a" + source_name(shorter) + "1cE",
         "f(" + id + ", a::" + shorter + "::c)",
         {2 + length}},
        {"_Z1f" + source_name(id) + "NS_1bE",
         "f(" + id + ", " + id + "::b)",
         {2 + length}},
    };
    for (const Case &c : cases) {
      Chunks chunks;
      ASSERT_NE(
          d_demangle_callback(c.mangled.c_str(), kDefault, collect, &chunks),
          0)
          << c.mangled;
      EXPECT_TRUE(chunks.terminated);
      std::string joined;
      std::vector<size_t> lengths;
      for (const std::string &piece : chunks.pieces) {
        joined += piece;
        lengths.push_back(piece.size());
      }
      EXPECT_EQ(joined, c.expected);
      EXPECT_EQ(lengths, model_chunks(c.expected, c.separators))
          << c.mangled;
    }
  }
}

// Once printing fails nothing more prints, though fixed text around it
// still goes out: the member after a scope that failed (a template
// parameter with no template in scope) stays out of the last chunk.
TEST(ItaniumPrintChunks, NothingPrintsAfterAFailure) {
  const struct {
    const char *mangled;
    const char *handed_over;
  } cases[] = {
      {"_ZNT_1bE", "::"},
      {"_ZNT_1b1cE", "::::"},
      {"_Z1fNT_1bEi", "f(::)"},
      {"_ZN1aIT_E1bE", "a<>::"},
  };
  for (const auto &c : cases) {
    Chunks chunks;
    EXPECT_EQ(d_demangle_callback(c.mangled, kDefault, collect, &chunks), 0)
        << c.mangled;
    std::string joined;
    for (const std::string &piece : chunks.pieces)
      joined += piece;
    EXPECT_EQ(joined, c.handed_over) << c.mangled;
  }
}

TEST(ItaniumPrintLimits, LongListsPrintWhole) {
  // Lists are long but flat: they must print however many elements.
  std::string params = "_Z1f";
  std::string expected = "f(";
  while (params.size() + 1 < kMaxInput) {
    params += 'i';
    expected += expected.size() > 2 ? ", int" : "int";
  }
  expected += ")";
  EXPECT_EQ(demangle(params), expected);

  std::string args = "_Z1fI";
  std::string expected_args = "void f<";
  while (args.size() + 4 < kMaxInput) {
    args += 'c';
    expected_args += expected_args.size() > 7 ? ", char" : "char";
  }
  args += "EvT_";
  expected_args += ">(char)";
  EXPECT_EQ(demangle(args), expected_args);
}

TEST(ItaniumPrintLimits, ModeratelyDeepNamesPrint) {
  std::string mangled = "_ZN";
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    mangled += "1a";
    expected += i ? "::a" : "a";
  }
  mangled += "E";
  EXPECT_EQ(demangle(mangled), expected);

  // A chain of pointers built from substitutions: shallow to parse, deep
  // to print.
  // f(A, A*, A**, ...): each parameter points to the one before.
  std::string pointers = "_Z1f1A";
  std::string expected_pointers = "f(A";
  std::string type = "A";
  for (size_t i = 0; i < 500; ++i) {
    pointers += "P" + substitution(i);
    type += '*';
    expected_pointers += ", " + type;
  }
  expected_pointers += ")";
  std::optional<std::string> printed = demangle(pointers);
  ASSERT_TRUE(printed.has_value());
  EXPECT_TRUE(*printed == expected_pointers)
      << "pointer chain printed wrongly, ending in "
      << printed->substr(printed->size() - 40);
}

// Inputs of the maximum length, nested as deeply as each construct allows:
// they must fail or print, never exhaust the stack.
TEST(ItaniumPrintLimits, DeepestInputsFailCleanly) {
  std::vector<std::string> inputs;

  std::string qualified = "_ZN";
  while (qualified.size() + 3 < kMaxInput)
    qualified += "1a";
  inputs.push_back(qualified + "E");

  std::string pointers = "_Z1f1A";
  for (size_t i = 0; pointers.size() + 8 < kMaxInput; ++i)
    pointers += "P" + substitution(i);
  inputs.push_back(pointers);

  // Function types returning the previous one: declarators nest inside
  // each other.
  std::string functions = "_Z1fPFvvE";
  for (size_t i = 0; functions.size() + 12 < kMaxInput; ++i)
    functions += "PF" + substitution(2 * i + 1) + "vE";
  inputs.push_back(functions);

  // Arrays of the previous array.
  std::string arrays = "_Z1fA1_i";
  for (size_t i = 0; arrays.size() + 12 < kMaxInput; ++i)
    arrays += "A1_" + substitution(i);
  inputs.push_back(arrays);

  // Each template's argument is the previous template.
  std::string templates = "_Z1f1A1BIS_E";
  for (size_t i = 1; templates.size() + 12 < kMaxInput; ++i)
    templates += "S0_I" + substitution(i + 1) + "E";
  inputs.push_back(templates);

  // Straight nesting, limited by the parser rather than the printer.
  inputs.push_back("_Z1f" + std::string(kMaxInput - 5, 'P') + "i");
  inputs.push_back("_Z1f" + std::string(kMaxInput / 2, 'R') +
                   std::string(kMaxInput / 2 - 5, 'P'));

  run_on_small_stack([&] {
    for (const std::string &input : inputs) {
      ASSERT_LE(input.size(), kMaxInput);
      Chunks chunks;
      const int status =
          d_demangle_callback(input.c_str(), kDefault, collect, &chunks);
      std::optional<std::string> text = demangle(input);
      EXPECT_EQ(status != 0, text.has_value()) << input.substr(0, 40);
      if (text.has_value())
        EXPECT_FALSE(text->empty());
    }
  });
}

TEST(ItaniumPrintLimits, ExponentialTextFailsInsteadOfRunningForever) {
  // B<X, X> where X is the previous type: every step doubles the text.
  auto doubling = [](size_t steps) {
    std::string mangled = "_Z1f1A1BIS_S_E";
    for (size_t k = 1; k < steps; ++k)
      mangled += "S0_I" + substitution(k + 1) + substitution(k + 1) + "E";
    return mangled;
  };
  // A few doublings print in full.
  EXPECT_EQ(demangle(doubling(3)),
            "f(A, B<A, A>, B<B<A, A>, B<A, A> >, "
            "B<B<B<A, A>, B<A, A> >, B<B<A, A>, B<A, A> > >)");
  std::optional<std::string> mid = demangle(doubling(16));
  ASSERT_TRUE(mid.has_value());
  EXPECT_GT(mid->size(), 100000u);
  // Hundreds of doublings would never finish.
  EXPECT_FALSE(demangle(doubling(400)).has_value());
}

} // namespace
