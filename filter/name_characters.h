// The bytes that make up a name which untwist finds in text, and searches
// for the edges of runs of them.
#ifndef FILTER_NAME_CHARACTERS_H
#define FILTER_NAME_CHARACTERS_H

#include <array>
#include <cstdint>
#include <string_view>

class NameCharacters {
public:
  // ASCII letters and digits and the characters of extra.  Bytes of 128 and
  // above are never name characters.
  explicit NameCharacters(std::string_view extra);

  bool contains(char c) const { return member_[static_cast<unsigned char>(c)]; }

  // The end of the run of name characters that starts at p, at most limit.
  const char *name_end(const char *p, const char *limit) const;

  // The first name character at or after p, or end.
  const char *next_name(const char *p, const char *end) const;

private:
  const char *find(const char *p, const char *end, bool member) const;

  std::array<bool, 256> member_{};
  // For the search by blocks: by low nibble, the set of high nibbles 0 to 7
  // (bit n for nibble n) that together with it make a name character.
  alignas(16) std::array<std::uint8_t, 16> by_low_nibble_{};
  bool by_blocks_ = false;
};

#endif
