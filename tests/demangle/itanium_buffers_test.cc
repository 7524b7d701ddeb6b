// The demangler's working storage at its edges: names just shorter and
// longer than the size kept off the heap, and short pieces of text copied
// across the printer's chunk boundary.
#include "demangle/demangle.h"
#include "tests/demangle/itanium_demangle_support.h"
#include "demangle/itanium.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kDefault = DEM_PARAMS | DEM_ANSI;

std::optional<std::string> demangle(const std::string &mangled) {
  return itanium_test::demangle_text(mangled, kDefault);
}

void collect(const char *text, size_t length, void *opaque) {
  static_cast<std::vector<std::string> *>(opaque)->emplace_back(text, length);
}

// Every character distinct from its neighbours, so that a piece copied to
// the wrong place or with the wrong length cannot go unnoticed.
std::string varied(size_t length, size_t seed) {
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += static_cast<char>('a' + (seed + i * 7) % 26);
  return text;
}

std::string source_name(const std::string &id) {
  return std::to_string(id.size()) + id;
}

// A pointer per character: the substitution table fills to within a few
// entries of its capacity, on both sides of the length kept off the heap.
TEST(ItaniumBuffers, SubstitutionTableNearlyFullAroundHeapThreshold) {
  for (size_t length = 240; length <= 272; ++length) {
    const size_t pointers = length - 5; // "_Z1f" and the final 'i'
    const std::string mangled = "_Z1f" + std::string(pointers, 'P') + "i";
    ASSERT_EQ(mangled.size(), length);
    EXPECT_EQ(demangle(mangled), "f(int" + std::string(pointers, '*') + ")")
        << length;
  }
}

// Identifiers of every short length placed at every offset around the first
// chunk boundary: all chunks but the last are full, and together they are
// the whole text.
TEST(ItaniumBuffers, ShortPiecesAcrossChunkBoundary) {
  for (size_t piece = 1; piece <= 20; ++piece) {
    for (size_t lead = 230; lead <= 256; ++lead) {
      const std::string first = varied(lead, piece);
      const std::string second = varied(piece, lead);
      const std::string mangled =
          "_ZN" + source_name(first) + source_name(second) + "Ev";
      const std::string expected = first + "::" + second + "()";
      std::vector<std::string> chunks;
      ASSERT_NE(
          d_demangle_callback(mangled.c_str(), kDefault, collect, &chunks), 0)
          << piece << " " << lead;
      std::string joined;
      for (size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size())
          EXPECT_EQ(chunks[i].size(), 255u) << piece << " " << lead;
        joined += chunks[i];
      }
      EXPECT_EQ(joined, expected) << piece << " " << lead;
    }
  }
}

// The first append sizes an empty string by doubling from 2 until the text
// and its NUL fit.
TEST(ItaniumBuffers, FirstAppendSizesByDoublingFromTwo) {
  struct Case {
    size_t length;
    size_t allocated;
  };
  const Case cases[] = {{0, 2},   {1, 2},     {2, 4},     {3, 4},
                        {4, 8},   {7, 8},     {8, 16},    {15, 16},
                        {16, 32}, {255, 256}, {256, 512}, {1000, 1024}};
  for (const Case &c : cases) {
    const std::string text(c.length, 'x');
    d_growable_string out{nullptr, 0, 0, 0};
    d_growable_string_callback_adapter(text.data(), text.size(), &out);
    ASSERT_NE(out.buf, nullptr) << c.length;
    EXPECT_EQ(out.alc, c.allocated) << c.length;
    EXPECT_EQ(out.len, c.length);
    EXPECT_EQ(std::string(out.buf), text);
    std::free(out.buf);
  }
}

} // namespace
