/*
 * Decodes 32-bit LEB128 values through one decoder that reads bytes by index from a callback. The
 * unbounded callback reads raw memory and never reports an end. The bounded one reports the end of
 * the span as nothing, which the decoder passes on as failure. The decoder keeps the low 32 bits,
 * the number of bits read, the last byte and the byte count; signed results are then sign-extended
 * from these. For example, bytes 0x80 0x01 give 128 with length 2.
 */
#include "support/leb128.h"

#include <cstddef>
#include <limits>
#include <optional>

namespace {

struct Decoded {
  uint32_t bits;          // the value's low 32 bits
  unsigned int shift;     // bits read, 7 per byte
  unsigned char last;     // the final byte
  unsigned int length;    // bytes consumed
};

// Decodes from `byte_at`, which yields the i-th byte or nothing past the
// end of the input.
template <typename ByteAt>
std::optional<Decoded> decode(ByteAt byte_at) {
  Decoded d{0, 0, 0, 0};
  for (;;) {
    const std::optional<unsigned char> byte = byte_at(d.length);
    if (!byte)
      return std::nullopt;
    ++d.length;
    d.last = *byte;
    // Groups from bit 32 on do not fit; shifting by 32 or more is undefined.
    if (d.shift < 32)
      d.bits |= static_cast<uint32_t>(*byte & 0x7f) << d.shift;
    // The cap stops `shift` from wrapping on a very long run of continuation bytes, so the `shift
    // < 32` tests stay correct.
    if (d.shift < std::numeric_limits<unsigned int>::max() - 7)
      d.shift += 7;
    if ((*byte & 0x80) == 0)
      return d;
  }
}

int32_t sign_extended(const Decoded &d) {
  uint32_t bits = d.bits;
  // For the single byte 0x7f, shift is 7 and bit 6 is set, so the bits become 0x7f | 0xFFFFFF80 =
  // 0xFFFFFFFF, which is -1. Once 32 or more bits have been read, no extension is done.
  if (d.shift < 32 && (d.last & 0x40) != 0)
    bits |= ~uint32_t{0} << d.shift;
  return static_cast<int32_t>(bits);
}

auto unbounded(const unsigned char *bytes) {
  return [bytes](size_t i) -> std::optional<unsigned char> { return bytes[i]; };
}

auto bounded(std::span<const unsigned char> bytes) {
  return [bytes](size_t i) -> std::optional<unsigned char> {
    if (i >= bytes.size())
      return std::nullopt;
    return bytes[i];
  };
}

}  // namespace

uint32_t read_unsigned_leb128(veld *, const unsigned char *bytes, unsigned int *bytes_read) {
  // The optional is dereferenced without a check because the unbounded reader never reports an
  // end. The decoder stops only at a byte whose top bit is clear.
  const Decoded d = *decode(unbounded(bytes));
  *bytes_read = d.length;
  return d.bits;
}

int32_t read_signed_leb128(veld *, const unsigned char *bytes, unsigned int *bytes_read) {
  const Decoded d = *decode(unbounded(bytes));
  *bytes_read = d.length;
  return sign_extended(d);
}

bool read_unsigned_leb128(std::span<const unsigned char> bytes, uint32_t *value,
                          unsigned int *bytes_read) {
  const std::optional<Decoded> d = decode(bounded(bytes));
  // On failure neither output is written.
  if (!d)
    return false;
  *value = d->bits;
  *bytes_read = d->length;
  return true;
}

bool read_signed_leb128(std::span<const unsigned char> bytes, int32_t *value,
                        unsigned int *bytes_read) {
  const std::optional<Decoded> d = decode(bounded(bytes));
  if (!d)
    return false;
  *value = sign_extended(*d);
  *bytes_read = d->length;
  return true;
}
