// What the text image formats share: the buffered reader their scanners read
// files through, the hexadecimal digit table, the list of pending output
// blocks kept in address order, and the output of hexadecimal text.
#ifndef VELD_SREC_H
#define VELD_SREC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veld/veld.h"

// A pending output block: bytes to be written at `where`, a pool copy, or
// the section's own contents when the caller keeps them in memory.
struct srec_data_list {
  srec_data_list *next;
  const veld_byte *data;
  veld_vma where;
  veld_size size;
};

// The pending blocks of a descriptor being written.
struct hex_block_list {
  srec_data_list *head;
  srec_data_list *tail;
};

// Inserts a block in address order: appended when its address is not below
// the last block's, otherwise before the first block whose address is not
// lower.
void _veld_hex_insert_block(hex_block_list &list, srec_data_list *block);

// The set_section_contents step shared by the S-record, Intel HEX and
// Verilog writers: a block of `count` bytes of `sec` at `offset` becomes a
// pending block at lma + offset (in target bytes), unless the section is not
// both allocated and loaded or the count is 0.  Blocks whose addresses run
// past the 32-bit address space are refused with veld_error_bad_value: their
// records could not say where the bytes belong.  `last_address`, when given,
// receives the last address of a block that was kept.
//
// Bytes that lie in the section's own `contents` (VELD_SEC_IN_MEMORY) are
// not copied: the contents hold the section's bytes for as long as the
// section lives, so an image is held once, not once by the caller and once
// more by the writer.
bool _veld_hex_add_block(veld *abfd, hex_block_list &list, veld_section *sec,
                         const void *data, veld_file_offset offset,
                         veld_size count,
                         std::optional<uint64_t> *last_address);

// The second step of a text format's recogniser: makes the format's record
// (`mkobject`) and reads the file (`scan`).  When either fails, the new
// record goes back to the pool, the previous `format_data` is put back and
// the answer is false.
bool _veld_hex_attempt(veld *abfd, bool (*mkobject)(veld *),
                       bool (*scan)(veld *));

// The get_section_contents step shared by the S-record and Intel HEX
// readers: `read` parses a section's records into a buffer of its size,
// filling every byte of it.
// The first read of a whole section goes straight into the caller's buffer,
// which then holds all of it (a converter copying each section once);
// a section read again, or in parts, is parsed once more into a pool copy
// that serves every later read.
bool _veld_hex_section_contents(veld *abfd, veld_section *section,
                                void *location, veld_file_offset offset,
                                veld_size count,
                                bool (*read)(veld *, veld_section *,
                                             veld_byte *));

// Reads the first `size` bytes of a descriptor into `magic`.  A file too
// short to hold them is refused with veld_error_wrong_format, so that
// recognition goes on with the other targets; a read error keeps its code.
bool _veld_hex_read_magic(veld *abfd, char *magic, veld_size size);

// A section of data read from a text image: named ".sec" and the number of
// sections plus one, allocated, loaded and with contents, at `address` (vma
// and lma), of `size` bytes whose first record is at `filepos`.
veld_section *_veld_hex_make_section(veld *abfd, veld_vma address,
                                     veld_size size, veld_file_offset filepos);

// Value of a hexadecimal digit, or kNotHex.
constexpr veld_byte kNotHex = 99;
constexpr std::array<veld_byte, 256> kHexValue = [] {
  std::array<veld_byte, 256> table{};
  for (auto &v : table) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<veld_byte>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<veld_byte>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<veld_byte>(c - 'a' + 10);
  return table;
}();
inline bool is_hex_digit(int c) {
  return c >= 0 && c < 256 && kHexValue[static_cast<size_t>(c)] != kNotHex;
}
// The byte written as two hexadecimal digits at `p` (both already checked).
inline veld_byte hex_pair(const char *p) {
  return static_cast<veld_byte>(
      (kHexValue[static_cast<unsigned char>(p[0])] << 4) |
      kHexValue[static_cast<unsigned char>(p[1])]);
}
// Whether all characters of `text` are hexadecimal digits; the position of
// the first one that is not, otherwise.
inline size_t first_non_hex(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (!is_hex_digit(static_cast<unsigned char>(text[i]))) return i;
  return std::string_view::npos;
}

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// Writes `value` as `digits` upper-case hexadecimal digits at `out`; returns
// the position after them.
inline char *put_hex(char *out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kUpperHexDigits[value & 0xF];
    value >>= 4;
  }
  return out + digits;
}

// A character of a diagnostic about an unexpected character: printable
// characters as themselves, others as a backslash and three octal digits.
struct printable_char {
  char text[8];
};
printable_char _veld_printable_char(int c);

// Reads a descriptor's bytes one at a time through a block buffer.  The end
// of input is either the end of the data (a short read with
// veld_error_file_truncated, or a member's end) or a read error, which
// io_error() tells apart; the stream's error code stays in place after an
// error.
class HexInput {
 public:
  explicit HexInput(veld *abfd) : abfd_(abfd) {}
  HexInput(const HexInput &) = delete;
  HexInput &operator=(const HexInput &) = delete;

  // Starts reading at `position`; false when the seek fails.
  bool seek(veld_file_offset position);
  // The next byte, or -1 at the end of input.
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return buffer_[next_++];
  }
  // Reads up to `count` bytes into `out`; returns how many were read.
  size_t read(char *out, size_t count);
  // The position of the byte that get() returns next.
  veld_file_offset tell() const {
    return base_ + static_cast<veld_file_offset>(next_);
  }
  bool io_error() const { return io_error_; }

 private:
  bool refill();

  veld *abfd_;
  veld_file_offset base_ = 0;  // file position of buffer_[0]
  size_t next_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  bool io_error_ = false;
  std::array<veld_byte, 32768> buffer_;
};

#endif
