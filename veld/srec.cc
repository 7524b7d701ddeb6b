// Motorola S-records, plain ("srec") and preceded by a block of symbol lines
// ("symbolsrec").  A file read becomes one section per run of contiguous
// data records, absolute symbols for the symbol lines and the entry address
// of the termination record; section contents are read back from the file
// when first asked for.  Writing collects the contents in memory and emits
// header, data and termination records when the descriptor is closed.
//
// Also home of what the text image formats share (srec.h).
#include "veld/srec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "veld/libveld.h"
#include "veld/targets.h"

// ---- shared by the text image formats ----

bool HexInput::seek(veld_file_offset position) {
  // Clearing the buffer and both end flags makes the next get or read refill from the new
  // position, and base_ becomes the file offset of the buffer's first byte.
  next_ = 0;
  end_ = 0;
  at_end_ = false;
  io_error_ = false;
  base_ = position;
  return veld_seek(abfd_, position, SEEK_SET) == 0;
}

bool HexInput::refill() {
  // Once a short read has been seen, no further stream call is made, so an exhausted or failed
  // input stays that way until seek is called.
  if (at_end_) return false;
  // Moving base_ past the bytes just used keeps it equal to the file offset of buffer_[0] after
  // the refill.
  base_ += static_cast<veld_file_offset>(end_);
  next_ = 0;
  end_ = 0;
  // The stream sets veld_error_file_truncated for a short read at the end
  // of the data; any other code after a short read is a read error.  A
  // member's data ends without a stream call, leaving the marker in place.
  const veld_error_type saved = veld_get_error();
  veld_set_error(veld_error_file_truncated);
  const veld_file_offset got =
      veld_bread(buffer_.data(), static_cast<veld_size>(buffer_.size()), abfd_);
  // A full buffer restores the caller's error code, so the truncation marker set for this read
  // does not leak out.
  if (got == static_cast<veld_file_offset>(buffer_.size())) {
    veld_set_error(saved);
  } else {
    // Any short read is taken as the end of the data, whether or not it failed.
    at_end_ = true;
    // A negative count, or an error code other than the marker the stream sets at a short end,
    // marks a read error that callers check through io_error().
    if (got < 0 || veld_get_error() != veld_error_file_truncated)
      io_error_ = true;
    else
      veld_set_error(saved);
  }
  // got may be -1 on failure, so end_ stays 0 and refill reports that no bytes arrived.
  if (got > 0) end_ = static_cast<size_t>(got);
  return end_ > 0;
}

// Copies across refills until count bytes are moved, and returns fewer only at the end or on a
// read error; callers compare the result with count.
size_t HexInput::read(char *out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (next_ == end_ && !refill()) break;
    // With 10 bytes wanted and 4 left in the buffer, this copies 4, and the next pass refills and
    // copies the other 6.
    const size_t piece = std::min(count - done, end_ - next_);
    std::memcpy(out + done, buffer_.data() + next_, piece);
    next_ += piece;
    done += piece;
  }
  return done;
}

// Printable ASCII gives the character itself; anything else gives a backslash and three octal
// digits of its low byte, so 200 gives \310 and -1 gives \377. isprint is only called on 0 to
// 0x7F.
printable_char _veld_printable_char(int c) {
  printable_char p{};
  if (c >= 0 && c < 0x80 && std::isprint(c)) {
    p.text[0] = static_cast<char>(c);
  } else {
    std::snprintf(p.text, sizeof p.text, "\\%03o",
                  static_cast<unsigned>(c & 0xFF));
  }
  return p;
}

// Keeps the list in ascending order of where. A block at or above the tail is appended in constant
// time, which covers writes made in address order.
void _veld_hex_insert_block(hex_block_list &list, srec_data_list *block) {
  block->next = nullptr;
  if (list.tail == nullptr) {
    list.head = list.tail = block;
    return;
  }
  if (block->where >= list.tail->where) {
    list.tail->next = block;
    list.tail = block;
    return;
  }
  // Walking a pointer to the link lets insertion at the head use the same code; a block goes
  // before the first block whose where is not below it.
  srec_data_list **link = &list.head;
  while (*link != nullptr && (*link)->where < block->where)
    link = &(*link)->next;
  block->next = *link;
  *link = block;
}

namespace {

// Whether `count` bytes at `bytes` lie inside the contents that a section
// holds in memory.
bool in_contents(const veld_section *sec, const veld_byte *bytes,
                 veld_size count) {
  // Only contents the section holds in memory count; anything else is copied by the caller.
  if ((sec->flags & VELD_SEC_IN_MEMORY) == 0 || sec->contents == nullptr)
    return false;
  const auto first = reinterpret_cast<uintptr_t>(sec->contents);
  const auto at = reinterpret_cast<uintptr_t>(bytes);
  // The checks are ordered so no subtraction wraps: with size 16 and the pointer 10 bytes in, a
  // count of 6 fits and 7 does not.
  return at >= first && at - first <= sec->size &&
         count <= sec->size - (at - first);
}

}  // namespace

// A first request for the whole section, with nothing cached, reads straight into the caller's
// buffer and sets sec_flg0. Any later or partial request reads the section once into a zeroed
// buffer kept in format_data and copies slices from it. The caller bounds offset and count against
// the section size.
bool _veld_hex_section_contents(veld *abfd, veld_section *section,
                                void *location, veld_file_offset offset,
                                veld_size count,
                                bool (*read)(veld *, veld_section *,
                                             veld_byte *)) {
  // sec_flg0: the section was read whole once, into a caller's buffer.
  if (section->format_data == nullptr && section->sec_flg0 == 0 &&
      offset == 0 && count > 0 && count == section->size) {
    if (!read(abfd, section, static_cast<veld_byte *>(location)))
      return false;
    section->sec_flg0 = 1;
    return true;
  }
  if (section->format_data == nullptr) {
    auto *contents = static_cast<veld_byte *>(veld_zalloc(abfd, section->size));
    if (contents == nullptr) return false;
    // On a failed read the buffer is released and format_data stays null, so the next call reads
    // again.
    if (!read(abfd, section, contents)) {
      veld_release(abfd, contents);
      return false;
    }
    section->format_data = contents;
  }
  // A zero count still leaves the cache filled.
  if (count == 0) return true;
  std::memcpy(location,
              static_cast<veld_byte *>(section->format_data) + offset, count);
  return true;
}

// Records count bytes of a section at lma + offset/octets, referencing or copying the data, and
// gives the last address covered. With one octet per byte, lma 0x1000, offset 0x20 and count 0x10,
// where is 0x1020 and last is 0x102F.
bool _veld_hex_add_block(veld *abfd, hex_block_list &list, veld_section *sec,
                         const void *data, veld_file_offset offset,
                         veld_size count,
                         std::optional<uint64_t> *last_address) {
  auto *block = static_cast<srec_data_list *>(
      veld_alloc(abfd, sizeof(srec_data_list)));
  if (block == nullptr) return false;
  // Empty writes and sections that are not both allocated and loaded succeed without a block, and
  // last_address is left untouched.
  if (count == 0 || (sec->flags & VELD_SEC_ALLOC) == 0 ||
      (sec->flags & VELD_SEC_LOAD) == 0)
    return true;
  // A reported octet count of 0 is treated as 1 so the divisions below are defined.
  const uint64_t octets = std::max<uint32_t>(veld_octets_per_byte(abfd), 1);
  const uint64_t where = sec->lma + static_cast<uint64_t>(offset) / octets;
  const uint64_t last =
      sec->lma + (static_cast<uint64_t>(offset) + count) / octets - 1;
  // The largest record address has four bytes, so a block must lie entirely below 2^32.
  if (where > 0xFFFFFFFFu || last > 0xFFFFFFFFu) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  const auto *bytes = static_cast<const veld_byte *>(data);
  // Data inside the section's own in-memory contents is referenced in place; anything else is
  // copied so the caller may reuse its buffer.
  if (in_contents(sec, bytes, count)) {
    block->data = bytes;
  } else {
    auto *copy = static_cast<veld_byte *>(veld_alloc(abfd, count));
    if (copy == nullptr) return false;
    std::memcpy(copy, data, count);
    block->data = copy;
  }
  block->where = static_cast<veld_vma>(where);
  block->size = count;
  _veld_hex_insert_block(list, block);
  if (last_address != nullptr) *last_address = last;
  return true;
}

// Runs mkobject and scan; on failure a format_data they created is released and the previous one
// restored, so a rejected format leaves abfd as it was.
bool _veld_hex_attempt(veld *abfd, bool (*mkobject)(veld *),
                       bool (*scan)(veld *)) {
  void *previous = abfd->format_data;
  if (mkobject(abfd) && scan(abfd)) return true;
  if (abfd->format_data != nullptr && abfd->format_data != previous)
    veld_release(abfd, abfd->format_data);
  abfd->format_data = previous;
  return false;
}

// True only when all size bytes were read. It then leaves veld_error_wrong_format as the current
// error, so a later rejection that sets no code reports the wrong format.
bool _veld_hex_read_magic(veld *abfd, char *magic, veld_size size) {
  if (veld_seek(abfd, 0, SEEK_SET) != 0) return false;
  // A member's data may end without the stream saying so.
  veld_set_error(veld_error_file_truncated);
  const veld_file_offset got = veld_bread(magic, size, abfd);
  if (got == static_cast<veld_file_offset>(size)) {
    veld_set_error(veld_error_wrong_format);
    return true;
  }
  // A file shorter than the magic that simply ended cannot be this format, so that becomes
  // wrong_format; any real read error keeps its own code.
  if (got >= 0 && veld_get_error() == veld_error_file_truncated)
    veld_set_error(veld_error_wrong_format);
  return false;
}

// Makes a loadable section named from the count of sections so far, so the third one is .sec3,
// with equal vma and lma.
veld_section *_veld_hex_make_section(veld *abfd, veld_vma address,
                                     veld_size size, veld_file_offset filepos) {
  char name_buf[24];
  std::snprintf(name_buf, sizeof name_buf, ".sec%u", abfd->section_count + 1);
  const size_t length = std::strlen(name_buf) + 1;
  // The name is built in a local buffer, so it is copied into memory owned by abfd before the
  // section keeps it.
  auto *name =
      static_cast<char *>(veld_alloc(abfd, static_cast<veld_size>(length)));
  if (name == nullptr) return nullptr;
  std::memcpy(name, name_buf, length);
  // Sections of other names (Tektronix section records) may bear it too.
  veld_section *sec = veld_make_section_anyway_with_flags(
      abfd, name, VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD | VELD_SEC_ALLOC);
  if (sec == nullptr) return nullptr;
  sec->vma = address;
  sec->lma = address;
  sec->size = size;
  // filepos is where the section's first record begins; reading the contents starts there.
  sec->filepos = filepos;
  return sec;
}

// ---- S-records ----


struct srec_symbol {
  // Symbols form a singly linked list in the order they appear in the file.
  srec_symbol *next;
  const char *name;
  veld_vma value;
};

// Per-file state for both reading and writing.
struct srec_data_struct {
  hex_block_list data;          // data_head, data_tail
  // record_type starts at 1, is raised as writes reach higher addresses, and also picks the
  // termination record, which is written as type 10 minus this.
  int record_type;              // 1, 2 or 3
  srec_symbol *symbols;
  srec_symbol *symbols_tail;
  // canonical_symbols is built on the first symbol table request and reused afterwards.
  veld_symbol *canonical_symbols;
};

namespace {

// Data bytes per output data record.
constexpr int kChunk = 16;

// Address bytes of the record types S0 to S9; 0 for types without an
// address.
constexpr std::array<int, 10> kAddressBytes = {2, 2, 3, 4, 0, 0, 0, 4, 3, 2};

// Types outside 0 to 9 give 0: type 3 gives 4 address bytes, type 8 gives 3 and type 9 gives 2.
constexpr int address_bytes(int type) {
  return type >= 0 && type < 10 ? kAddressBytes[static_cast<size_t>(type)] : 0;
}

srec_data_struct *srec_tdata(veld *abfd) {
  return static_cast<srec_data_struct *>(abfd->format_data);
}

// The zeroed allocation leaves the data and symbol lists empty.
bool srec_mkobject(veld *abfd) {
  auto *tdata = static_cast<srec_data_struct *>(
      veld_zalloc(abfd, sizeof(srec_data_struct)));
  if (tdata == nullptr) return false;
  tdata->record_type = 1;
  abfd->format_data = tdata;
  return true;
}

void bad_character(veld *abfd, int line, int c) {
  (*_veld_error_handler)(
      veld_text("%B:%d: Unexpected character `%s' in S-record file\n"), abfd,
      line, _veld_printable_char(c).text);
  veld_set_error(veld_error_bad_value);
}

// The input ended where more was expected.
void unexpected_end(const HexInput &in) {
  // A failed read keeps its own error code; only a clean end becomes a truncation.
  if (!in.io_error()) veld_set_error(veld_error_file_truncated);
}

// The checksum is the ones' complement of the low byte of the count plus all bytes after it; a
// count of 3 with address 0000 sums to 3 and gives 0xFC.
int checksum_of(int count, const char *hex, int bytes) {
  int sum = count;
  for (int i = 0; i < bytes; ++i) sum += hex_pair(hex + 2 * i);
  return 255 - (sum & 0xFF);
}

// The record body after "S", the type and the count: address, data and
// checksum characters.  Up to 255 bytes, two characters each.
struct RecordBody {
  int type;       // the type character
  int count;      // the count byte
  // The count byte is at most 255, so 510 characters hold any body.
  char text[510];
};

// Reads the type and count and the body of a record after its "S".  False
// on bad input, with the error set.
bool read_record(veld *abfd, HexInput &in, int line, RecordBody &rec) {
  // Holds the type character and the two count characters; the type is left for the caller's
  // switch to judge.
  char hdr[3];
  if (in.read(hdr, 3) != 3) {
    unexpected_end(in);
    return false;
  }
  for (int i = 1; i < 3; ++i) {
    if (!is_hex_digit(static_cast<unsigned char>(hdr[i]))) {
      bad_character(abfd, line, static_cast<unsigned char>(hdr[i]));
      return false;
    }
  }
  rec.type = static_cast<unsigned char>(hdr[0]);
  rec.count = hex_pair(hdr + 1);
  // Two characters per byte: a count of 0x13 means 38 more characters.
  const size_t want = static_cast<size_t>(rec.count) * 2;
  if (in.read(rec.text, want) != want) {
    unexpected_end(in);
    return false;
  }
  return true;
}

// Checks the address, data and checksum characters of a data or
// termination record: hexadecimal, a count that covers the address and the
// checksum, and the checksum.  Gives the address.
bool check_record(veld *abfd, int line, const RecordBody &rec, int addr_bytes,
                  veld_vma *address) {
  // All count*2 characters must be hexadecimal, including the checksum.
  const size_t chars = static_cast<size_t>(rec.count) * 2;
  const size_t bad = first_non_hex(std::string_view(rec.text, chars));
  if (bad != std::string_view::npos) {
    bad_character(abfd, line, static_cast<unsigned char>(rec.text[bad]));
    return false;
  }
  // The count must cover at least the address and the checksum byte.
  if (rec.count < addr_bytes + 1) {
    (*_veld_error_handler)(
        veld_text("%B:%d: Bad record length in S-record file\n"), abfd, line);
    veld_set_error(veld_error_bad_value);
    return false;
  }
  veld_vma value = 0;
  // The address is read high byte first.
  for (int i = 0; i < addr_bytes; ++i)
    value = (value << 8) | hex_pair(rec.text + 2 * i);
  *address = value;
  // The checksum covers the count and the count - 1 bytes before the last; the last byte is the
  // stored checksum.
  const int bytes = rec.count - 1;
  if (checksum_of(rec.count, rec.text, bytes) !=
      hex_pair(rec.text + 2 * bytes)) {
    (*_veld_error_handler)(
        veld_text("%B:%d: Bad checksum in S-record file\n"), abfd, line);
    veld_set_error(veld_error_bad_value);
    return false;
  }
  return true;
}

// One or more symbol definitions on a line that begins with a blank.
bool scan_symbol_line(veld *abfd, HexInput &in, int &line) {
  // Called after the line's leading blank. Each definition is a name ending at white space, then
  // blanks, an optional $ and hexadecimal digits; with no digits the value is 0.
  srec_data_struct *tdata = srec_tdata(abfd);
  for (;;) {
    int c;
    do c = in.get(); while (c == ' ' || c == '\t');
    if (c == '\n' || c == '\r') return true;
    if (c < 0) {
      unexpected_end(in);
      return false;
    }
    std::string name(1, static_cast<char>(c));
    for (;;) {
      c = in.get();
      if (c < 0) {
        unexpected_end(in);
        return false;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
          c == '\r')
        break;
      name.push_back(static_cast<char>(c));
    }
    while (c == ' ' || c == '\t') c = in.get();
    if (c < 0) {
      unexpected_end(in);
      return false;
    }
    if (c == '$') {
      c = in.get();
      if (c < 0) {
        unexpected_end(in);
        return false;
      }
    }
    veld_vma value = 0;
    while (is_hex_digit(c)) {
      // is_hex_digit has just proved c to be a hexadecimal digit, so it indexes kHexValue safely.
      value = (value << 4) | kHexValue[static_cast<size_t>(c)];
      c = in.get();
      if (c < 0) {
        unexpected_end(in);
        return false;
      }
    }

    auto *sym = static_cast<srec_symbol *>(
        veld_alloc(abfd, sizeof(srec_symbol)));
    auto *copy = static_cast<char *>(
        veld_alloc(abfd, static_cast<veld_size>(name.size() + 1)));
    if (sym == nullptr || copy == nullptr) return false;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    sym->next = nullptr;
    sym->name = copy;
    sym->value = value;
    if (tdata->symbols_tail != nullptr)
      tdata->symbols_tail->next = sym;
    else
      tdata->symbols = sym;
    tdata->symbols_tail = sym;
    // symbol_count counts every parsed symbol; the symbol table code uses it as the length of this
    // list.
    ++abfd->symbol_count;

    // A blank after the value means another definition follows on the same line.
    if (c == ' ' || c == '\t') continue;
    if (c == '\n') {
      ++line;
      return true;
    }
    // A carriage return is not counted here; the line feed after it is counted by the scanning
    // loop.
    if (c == '\r') return true;
    // Anything else after the digits, such as the G in "foo $12G", is an error.
    bad_character(abfd, line, c);
    return false;
  }
}

// Reads the whole file once: sections, symbols and the start address.
bool srec_scan(veld *abfd) {
  // Seeks to the start and reads the file in one pass. Data records build sections; symbol lines
  // build symbols; a termination record gives the start address and ends the scan.
  HexInput in(abfd);
  if (!in.seek(0)) return false;
  int line = 1;
  veld_section *current = nullptr;
  RecordBody rec;

  for (int c; (c = in.get()) >= 0;) {
    // Any character besides S, CR or LF breaks the current run, so a contiguous record after a
    // symbol or module line starts a new section.
    if (c != 'S' && c != '\r' && c != '\n') current = nullptr;
    switch (c) {
      case '\n':
        ++line;
        break;
      case '\r':
        break;
      case '$':
        // A module line.
        do c = in.get(); while (c >= 0 && c != '\n');
        if (c < 0) {
          unexpected_end(in);
          return false;
        }
        ++line;
        break;
      case ' ':
        if (!scan_symbol_line(abfd, in, line)) return false;
        break;
      case 'S': {
        // get has already consumed the S, so the record starts one byte back; that offset becomes
        // the new section's filepos.
        const veld_file_offset record_pos = in.tell() - 1;
        if (!read_record(abfd, in, line, rec)) return false;
        switch (rec.type) {
          case '0':
          case '5':
            current = nullptr;
            break;
          case '1':
          case '2':
          case '3': {
            // Types 1 to 3 carry 2, 3 or 4 address bytes.
            const int addr_bytes = address_bytes(rec.type - '0');
            veld_vma address = 0;
            if (!check_record(abfd, line, rec, addr_bytes, &address))
              return false;
            // Data bytes are the count less address and checksum: an S1 record with count 0x13
            // holds 16.
            const veld_size bytes =
                static_cast<veld_size>(rec.count - addr_bytes - 1);
            // The data may end exactly at 2^32 but not beyond it.
            if (static_cast<uint64_t>(address) + bytes > 0x100000000u) {
              (*_veld_error_handler)(
                  veld_text("%B:%d: Bad record length in S-record file\n"),
                  abfd, line);
              veld_set_error(veld_error_bad_value);
              return false;
            }
            // A record starting where the current section ends grows it: a section at 0x1000 of 16
            // bytes followed by a record at 0x1010 becomes 32 bytes.
            if (current != nullptr &&
                static_cast<uint64_t>(current->vma) + current->size ==
                    address) {
              current->size += bytes;
            } else {
              veld_section *sec =
                  _veld_hex_make_section(abfd, address, bytes, record_pos);
              if (sec == nullptr) return false;
              current = sec;
            }
            break;
          }
          case '7':
          case '8':
          case '9': {
            veld_vma address = 0;
            if (!check_record(abfd, line, rec, address_bytes(rec.type - '0'),
                              &address))
              return false;
            // Anything after the termination record is not read.
            abfd->start_address = address;
            return true;
          }
          default:
            // Other record types are skipped untested.
            break;
        }
        break;
      }
      default:
        bad_character(abfd, line, c);
        return false;
    }
  }
  // A file that ends without a termination record is accepted unless reading failed.
  return !in.io_error();
}

// The common recogniser: `magic_ok` tests the first four bytes.
const veld_target *srec_recognise(veld *abfd,
                                  bool (*magic_ok)(const char *magic)) {
  char magic[4];
  if (!_veld_hex_read_magic(abfd, magic, 4)) return nullptr;
  if (!magic_ok(magic)) {
    veld_set_error(veld_error_wrong_format);
    return nullptr;
  }
  if (!_veld_hex_attempt(abfd, srec_mkobject, srec_scan)) return nullptr;
  if (abfd->symbol_count > 0) abfd->flags |= VELD_HAS_SYMS;
  return abfd->target;
}

// Reads a section's records into `contents` (its size in bytes).
bool srec_read_section(veld *abfd, veld_section *section,
                       veld_byte *contents) {
  HexInput in(abfd);
  if (!in.seek(section->filepos)) return false;
  const veld_size size = section->size;
  veld_size done = 0;
  RecordBody rec;
  for (int c; (c = in.get()) >= 0;) {
    if (c == '\r' || c == '\n') continue;
    if (c != 'S') {
      VELD_ASSERT(false);
      continue;
    }
    char hdr[3];
    if (in.read(hdr, 3) != 3) return false;
    if (!is_hex_digit(static_cast<unsigned char>(hdr[1])) ||
        !is_hex_digit(static_cast<unsigned char>(hdr[2])))
      VELD_ASSERT(false);
    rec.type = static_cast<unsigned char>(hdr[0]);
    rec.count = hex_pair(hdr + 1) & 0xFF;
    const size_t want = static_cast<size_t>(rec.count) * 2;
    if (in.read(rec.text, want) != want) return false;
    // Header, count and termination records end a section; records of
    // other types were passed over by the scan and are here too.
    if (std::strchr("05789", rec.type) != nullptr) break;
    if (rec.type < '1' || rec.type > '3') continue;
    const int addr_bytes = address_bytes(rec.type - '0');
    // The file was checked when it was scanned; a record that no longer
    // fits ends the section rather than being trusted.
    if (rec.count < addr_bytes + 1 ||
        first_non_hex(std::string_view(rec.text, want)) !=
            std::string_view::npos)
      break;
    veld_vma address = 0;
    for (int i = 0; i < addr_bytes; ++i)
      address = (address << 8) | hex_pair(rec.text + 2 * i);
    // A gap in addresses means the next record belongs to another section.
    if (address != section->vma + done) break;
    const veld_size bytes = static_cast<veld_size>(rec.count - addr_bytes - 1);
    // A record holding more than the remaining size also ends the copy.
    if (bytes > size - done) break;
    const char *p = rec.text + 2 * addr_bytes;
    for (veld_size i = 0; i < bytes; ++i, p += 2) contents[done + i] = hex_pair(p);
    done += bytes;
    // Complete: what follows (symbol lines, other sections) is not ours.
    if (done == size) break;
  }
  if (in.io_error()) return false;
  VELD_ASSERT(done == size);
  // Bytes no record gave read as 0, whatever buffer they are read into.
  std::memset(contents + done, 0, size - done);
  return true;
}

// A zero count succeeds without reading; a negative offset or a range past the section end is an
// invalid operation.
bool srec_get_section_contents(veld *abfd, veld_section *section,
                               void *location, veld_file_offset offset,
                               veld_size count) {
  if (count == 0) return true;
  if (offset < 0 || static_cast<uint64_t>(offset) + count > section->size) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  return _veld_hex_section_contents(abfd, section, location, offset, count,
                                    srec_read_section);
}

// One slot more than the symbols for the terminating null: 3 symbols need 4 pointers.
long srec_get_symtab_upper_bound(veld *abfd) {
  return static_cast<long>((abfd->symbol_count + 1ul) * sizeof(veld_symbol *));
}

// Builds one array in list order on the first call; each symbol is global in the absolute section.
// Fills alocation with pointers to it and a final null, returning the count.
long srec_canonicalize_symtab(veld *abfd, veld_symbol **alocation) {
  srec_data_struct *tdata = srec_tdata(abfd);
  const uint32_t count = abfd->symbol_count;
  if (tdata->canonical_symbols == nullptr && count > 0) {
    auto *csymbols = static_cast<veld_symbol *>(
        veld_alloc2(abfd, count, sizeof(veld_symbol)));
    if (csymbols == nullptr) return -1;
    veld_symbol *c = csymbols;
    for (srec_symbol *s = tdata->symbols; s != nullptr && c < csymbols + count;
         s = s->next, ++c) {
      c->owner = abfd;
      c->name = s->name;
      c->value = s->value;
      c->flags = VELD_SYM_GLOBAL;
      c->section = veld_abs_section_ptr();
      c->user_data = nullptr;
    }
    tdata->canonical_symbols = csymbols;
  }
  for (uint32_t i = 0; i < count; ++i)
    alocation[i] = &tdata->canonical_symbols[i];
  alocation[count] = nullptr;
  return count;
}

// An unknown architecture gets the default architecture instead of failing.
bool srec_set_arch_mach(veld *abfd, veld_architecture arch, uint32_t mach) {
  if (arch != veld_arch_unknown)
    return veld_default_set_arch_mach(abfd, arch, mach);
  abfd->arch = &veld_default_arch_struct;
  return true;
}

// Records the block, then raises record_type from the last address covered.
bool srec_set_section_contents(veld *abfd, veld_section *section,
                               const void *location, veld_file_offset offset,
                               veld_size count) {
  srec_data_struct *tdata = srec_tdata(abfd);
  std::optional<uint64_t> last;
  if (!_veld_hex_add_block(abfd, tdata->data, section, location, offset,
                           count, &last))
    return false;
  // The record type follows the highest address and never goes down.
  if (last && *last > 0xFFFFFF)
    tdata->record_type = 3;
  else if (last && *last > 0xFFFF && tdata->record_type < 2)
    tdata->record_type = 2;
  return true;
}

// Writes one record: "S", type, count, address, data, checksum, CR LF.
bool srec_write_record(veld *abfd, int type, veld_vma address,
                       const veld_byte *data, size_t size) {
  // S and type, two count characters, up to 8 address characters, 510 data characters, two
  // checksum characters, CR and LF.
  char buffer[2 + 2 + 8 + 2 * 255 + 2 + 2];
  const int addr_bytes = address_bytes(type);
  // The count covers address, data and checksum: type 1 with 16 data bytes gives 19, written as
  // 13.
  const int count = addr_bytes + static_cast<int>(size) + 1;
  char *p = buffer;
  *p++ = 'S';
  *p++ = static_cast<char>('0' + type);
  p = put_hex(p, static_cast<uint32_t>(count), 2);
  int sum = count;
  // The address goes out high byte first, adding each byte to the checksum.
  for (int i = addr_bytes - 1; i >= 0; --i) {
    const uint32_t byte = (address >> (8 * i)) & 0xFF;
    sum += static_cast<int>(byte);
    p = put_hex(p, byte, 2);
  }
  for (size_t i = 0; i < size; ++i) {
    sum += data[i];
    p = put_hex(p, data[i], 2);
  }
  p = put_hex(p, static_cast<uint32_t>(255 - (sum & 0xFF)), 2);
  *p++ = '\r';
  *p++ = '\n';
  const auto length = static_cast<veld_size>(p - buffer);
  return veld_bwrite(buffer, length, abfd) == length;
}

// The S0 header has address 0 and holds the file name cut to 40 bytes, or no bytes when there is
// no name.
bool srec_write_header(veld *abfd) {
  const char *name = abfd->filename != nullptr ? abfd->filename : "";
  const size_t length = std::min<size_t>(std::strlen(name), 40);
  return srec_write_record(abfd, 0, 0,
                           reinterpret_cast<const veld_byte *>(name), length);
}

bool srec_write_section(veld *abfd, srec_data_struct *tdata,
                        const srec_data_list *list) {
  int chunk = kChunk;
  if (chunk == 0) chunk = 1;
  // 253 minus the type keeps the count within one byte, since types 1 to 3 carry type + 1 address
  // bytes: type 3 allows 250 data bytes, giving a count of 255.
  if (chunk > 253 - tdata->record_type) chunk = 253 - tdata->record_type;
  const uint32_t octets = std::max<uint32_t>(veld_octets_per_byte(abfd), 1);
  for (veld_size done = 0; done < list->size;) {
    const veld_size piece =
        std::min<veld_size>(static_cast<veld_size>(chunk), list->size - done);
    if (!srec_write_record(abfd, tdata->record_type,
                           list->where + done / octets, list->data + done,
                           piece))
      return false;
    done += piece;
  }
  return true;
}

// Writes, in order, the symbol block when asked for and present, the S0 header, each block's data
// records in ascending address order, and a termination record with the start address.
bool internal_srec_write_object_contents(veld *abfd, bool symbols) {
  srec_data_struct *tdata = srec_tdata(abfd);
  if (symbols && abfd->symbol_count > 0 && abfd->out_symbols != nullptr) {
    // The symbol block.
    std::string text = "$$ ";
    text += abfd->filename != nullptr ? abfd->filename : "";
    text += "\r\n";
    for (uint32_t i = 0; i < abfd->symbol_count; ++i) {
      const veld_symbol *s = abfd->out_symbols[i];
      // A null entry ends the symbol list early.
      if (s == nullptr) break;
      // Local labels and debugging symbols are left out of the block.
      if (veld_is_local_label(abfd, s) ||
          (s->flags & VELD_SYM_DEBUGGING) != 0)
        continue;
      veld_vma value = s->value;
      if (const veld_section *sec = s->section) {
        // A section placed in no output section stands for itself.
        const veld_section *out =
            sec->output_section != nullptr ? sec->output_section : sec;
        // The value written is relative to the output section's load address plus the symbol
        // section's offset within it.
        value += out->lma + sec->output_offset;
      }
      char digits[16];
      // At least 8 hex digits are formatted and leading zeros dropped, keeping one digit: 0x1F0
      // gives 1f0 and 0 gives 0.
      std::snprintf(digits, sizeof digits, "%08lx",
                    static_cast<unsigned long>(value));
      const char *shown = digits;
      while (shown[0] == '0' && shown[1] != '\0') ++shown;
      text += "  ";
      text += s->name != nullptr ? s->name : "";
      text += " $";
      text += shown;
      text += "\r\n";
    }
    text += "$$ \r\n";
    const auto length = static_cast<veld_size>(text.size());
    if (veld_bwrite(text.data(), length, abfd) != length) return false;
  }
  if (!srec_write_header(abfd)) return false;
  for (const srec_data_list *list = tdata->data.head; list != nullptr;
       list = list->next)
    if (!srec_write_section(abfd, tdata, list)) return false;
  // Types 1, 2 and 3 end with S9, S8 and S7, whose address sizes match.
  return srec_write_record(abfd, 10 - tdata->record_type,
                           abfd->start_address, nullptr, 0);
}

bool srec_write_object_contents(veld *abfd) {
  return internal_srec_write_object_contents(abfd, false);
}

bool symbolsrec_write_object_contents(veld *abfd) {
  return internal_srec_write_object_contents(abfd, true);
}

// The format has no headers ahead of the data.
int srec_sizeof_headers(veld *, veld_link_info *) { return 0; }

// Prints the name alone when only the name is asked for; otherwise value and flags, the section
// name padded to 5 columns, and the name.
void srec_print_symbol(veld *, void *afile, veld_symbol *symbol,
                       veld_print_symbol_type how) {
  auto *file = static_cast<std::FILE *>(afile);
  if (how == veld_print_symbol_name) {
    std::fprintf(file, "%s", symbol->name);
    return;
  }
  veld_print_symbol_vandf(symbol, file);
  std::fprintf(file, " %-5s %s", symbol->section->name, symbol->name);
}

void srec_get_symbol_info(veld *, veld_symbol *symbol,
                          veld_symbol_info_record *ret) {
  veld_symbol_info(symbol, ret);
}

// A plain file begins with S followed by a type digit and two count characters, all hexadecimal.
bool srec_magic(const char *magic) {
  return magic[0] == 'S' && is_hex_digit(static_cast<unsigned char>(magic[1])) &&
         is_hex_digit(static_cast<unsigned char>(magic[2])) &&
         is_hex_digit(static_cast<unsigned char>(magic[3]));
}

// A file with a symbol block begins with the $$ line that opens it.
bool symbolsrec_magic(const char *magic) {
  return magic[0] == '$' && magic[1] == '$';
}

// Both targets share every operation except the name, the recogniser and the writer.
constexpr veld_target make_srec_vector(
    const char *name, const veld_target *(*object_p)(veld *),
    bool (*write_contents)(veld *)) {
  return veld_make_format_target({
      .name = name,
      .flavour = veld_target_srec_flavour,
      .object_flags = 0x1BF,
      .section_flags = 0x177,
      .object_p = object_p,
      .mkobject = srec_mkobject,
      .write_contents = write_contents,
      .archives = true,
      .get_section_contents = srec_get_section_contents,
      .get_symtab_upper_bound = srec_get_symtab_upper_bound,
      .canonicalize_symtab = srec_canonicalize_symtab,
      .print_symbol = srec_print_symbol,
      .get_symbol_info = srec_get_symbol_info,
      .set_arch_mach = srec_set_arch_mach,
      .set_section_contents = srec_set_section_contents,
      .sizeof_headers = srec_sizeof_headers,
  });
}

}  // namespace

// Accepts files starting with an S record.
const veld_target *srec_object_p(veld *abfd) {
  return srec_recognise(abfd, srec_magic);
}

// Accepts files starting with a $$ symbol block.
const veld_target *symbolsrec_object_p(veld *abfd) {
  return srec_recognise(abfd, symbolsrec_magic);
}

constinit const veld_target srec_vec = make_srec_vector(
    "srec", srec_object_p, srec_write_object_contents);
constinit const veld_target symbolsrec_vec = make_srec_vector(
    "symbolsrec", symbolsrec_object_p, symbolsrec_write_object_contents);
