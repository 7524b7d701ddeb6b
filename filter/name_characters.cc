#include "filter/name_characters.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NAME_SEARCH_BY_BLOCKS 1
#endif

namespace {

#if NAME_SEARCH_BY_BLOCKS
// Steps over whole 32-byte blocks of [p, end) in which no byte is a stop:
// a name character when stop_at_member, anything else otherwise.  Returns
// the first stop, or where fewer than 32 bytes remain.  Each byte is looked
// up by its two nibbles in two 16-entry tables, which AVX2 does for a whole
// block in one instruction each.
__attribute__((target("avx2"))) const char *
skip_blocks(const char *p, const char *end, const std::uint8_t *by_low_nibble,
            bool stop_at_member) {
  const __m256i rows = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i *>(by_low_nibble)));
  // Bytes of 128 and above have high nibbles 8 to 15, which select no bit.
  const __m256i high_bits = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const unsigned flip = stop_at_member ? ~0u : 0u;
  while (end - p >= 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i row =
        _mm256_shuffle_epi8(rows, _mm256_and_si256(bytes, nibble));
    const __m256i bit = _mm256_shuffle_epi8(
        high_bits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i outside =
        _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256());
    if (const unsigned stops =
            static_cast<unsigned>(_mm256_movemask_epi8(outside)) ^ flip)
      return p + __builtin_ctz(stops);
    p += 32;
  }
  return p;
}
#endif

}  // namespace

NameCharacters::NameCharacters(std::string_view extra) {
  for (int c = '0'; c <= '9'; ++c)
    member_[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c)
    member_[c] = true;
  for (int c = 'a'; c <= 'z'; ++c)
    member_[c] = true;
  for (char c : extra)
    member_[static_cast<unsigned char>(c)] = true;
  for (unsigned c = 0; c < 128; ++c)
    if (member_[c])
      by_low_nibble_[c & 0x0f] |= static_cast<std::uint8_t>(1u << (c >> 4));
#if NAME_SEARCH_BY_BLOCKS
  by_blocks_ = __builtin_cpu_supports("avx2");
#endif
}

const char *NameCharacters::find(const char *p, const char *end,
                                 bool member) const {
#if NAME_SEARCH_BY_BLOCKS
  if (by_blocks_)
    p = skip_blocks(p, end, by_low_nibble_.data(), member);
#endif
  while (p < end && contains(*p) != member)
    ++p;
  return p;
}

const char *NameCharacters::name_end(const char *p, const char *limit) const {
  return find(p, limit, false);
}

const char *NameCharacters::next_name(const char *p, const char *end) const {
  return find(p, end, true);
}
