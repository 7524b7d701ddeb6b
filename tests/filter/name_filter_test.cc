// The filter's scanner must write the same bytes however its input is cut
// into pieces: the reads of a buffered stream end anywhere, inside a name,
// at a cut, between a name and the byte that ends it.
#include "filter/name_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;

// "Demangles" names that begin with _Z into <rest>; others do not demangle.
struct FakeSink {
  std::string out;

  void write(std::string_view bytes) { out += bytes; }
  void write(const std::optional<std::string> &readable) { out += *readable; }
  std::optional<std::string> demangle(const char *name) const {
    std::string_view text(name);
    if (!text.starts_with("_Z"))
      return std::nullopt;
    return "<" + std::string(text.substr(2)) + ">";
  }
};

constexpr size_t kBufferSize = 8;  // names are cut after 7 characters

// The filter one character at a time, as its description puts it.
std::string reference(std::string_view input, const NameCharacters &characters) {
  FakeSink sink;
  char buffer[kBufferSize];
  size_t i = 0;
  while (i < input.size()) {
    size_t length = 0;
    while (i < input.size() && characters.contains(input[i]) &&
           length < kBufferSize - 1)
      buffer[length++] = input[i++];
    if (length > 0) {
      buffer[length] = '\0';
      if (auto readable = sink.demangle(buffer))
        sink.write(readable);
      else
        sink.write(std::string_view(buffer, length));
    }
    if (i < input.size())
      sink.out += input[i++];
  }
  return sink.out;
}

std::string filter_in_pieces(std::string_view input,
                             const NameCharacters &characters,
                             const std::vector<size_t> &cuts) {
  FakeSink sink;
  char buffer[kBufferSize];
  NameFilter filter(characters, std::span(buffer), sink);
  size_t from = 0;
  for (size_t cut : cuts) {
    filter.feed(input.substr(from, cut - from));
    filter.feed({});  // an empty read, without even a data pointer
    from = cut;
  }
  filter.feed(input.substr(from));
  filter.finish();
  return sink.out;
}

const std::vector<std::string_view> kInputs = {
    ""sv,
    "x _Zab, y\n"sv,
    "_Zf\n_Zg\n"sv,
    "plain words, no names that demangle\n"sv,
    "_Za\0_Zb\xff_Zc\x80.d$e\r\n_Zz"sv,
    "$_Za ._Zb _c\t"sv,
    // Runs of 6, 7, 8, 9 and 15 characters around the cut at 7.
    "_Z1234 _Z12345 _Z123456 _Z1234567 _Z1234567_Z1234\n"sv,
    "abcdefg,abcdefgh"sv,
    "_Z12345_Z12345_Z1"sv,
    ",,,,\n\n\n,"sv,
};

TEST(NameFilter, EqualPiecesOfEverySize) {
  const NameCharacters characters("_$.");
  for (std::string_view input : kInputs) {
    const std::string want = reference(input, characters);
    for (size_t size = 1; size <= input.size() + 1; ++size) {
      std::vector<size_t> cuts;
      for (size_t cut = size; cut < input.size(); cut += size)
        cuts.push_back(cut);
      EXPECT_EQ(filter_in_pieces(input, characters, cuts), want)
          << "input " << testing::PrintToString(std::string(input))
          << " in pieces of " << size;
    }
  }
}

TEST(NameFilter, EveryPairOfCutsWithEmptyPieces) {
  const NameCharacters characters("_$.");
  for (std::string_view input : kInputs) {
    const std::string want = reference(input, characters);
    for (size_t first = 0; first <= input.size(); ++first)
      for (size_t second = first; second <= input.size(); ++second)
        EXPECT_EQ(filter_in_pieces(input, characters, {first, second}), want)
            << "input " << testing::PrintToString(std::string(input))
            << " cut at " << first << " and " << second;
  }
}

TEST(NameFilter, TheReferenceItself) {
  // The reference gives what the filter must: a few fixed results.
  const NameCharacters characters("_$.");
  EXPECT_EQ(reference("x _Zab, y\n", characters), "x <ab>, y\n");
  EXPECT_EQ(reference("_Z12345X_Zab\n", characters), "<12345>X<ab>\n");
  EXPECT_EQ(reference("a\0_Zb\xff"sv, characters), "a\0<b>\xff"sv);
}

}  // namespace
