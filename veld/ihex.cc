// Intel HEX.  A file read becomes one section per run of contiguous data
// records, with addresses widened by the extended segment and extended
// linear address records and the entry address of the start-address
// records; contents are read back from the file when first asked for.
// Writing collects the contents in memory and emits data records of at most
// 16 bytes with the extended address records they need.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "veld/libveld.h"
#include "veld/srec.h"
#include "veld/targets.h"

struct ihex_data_struct {
  hex_block_list data;  // data_head, data_tail
};

namespace {

// Data bytes per output record.
constexpr veld_size kChunk = 16;

// The record type values carried in the type field of each record.
enum : int {
  kData = 0,
  kEndOfFile = 1,
  kExtendedSegment = 2,
  kStartSegment = 3,
  kExtendedLinear = 4,
  kStartLinear = 5
};

ihex_data_struct *ihex_tdata(veld *abfd) {
  return static_cast<ihex_data_struct *>(abfd->format_data);
}

// The zeroed data starts with an empty block list for writing.
bool ihex_mkobject(veld *abfd) {
  auto *tdata = static_cast<ihex_data_struct *>(
      veld_zalloc(abfd, sizeof(ihex_data_struct)));
  if (tdata == nullptr) return false;
  abfd->format_data = tdata;
  return true;
}

void bad_character(veld *abfd, unsigned line, int c) {
  (*_veld_error_handler)(
      veld_text("%B:%d: unexpected character `%s' in Intel Hex file"), abfd,
      line, _veld_printable_char(c).text);
  veld_set_error(veld_error_bad_value);
}

void bad_value(veld *abfd, const char *message, unsigned line) {
  (*_veld_error_handler)(veld_text(message), abfd, line);
  veld_set_error(veld_error_bad_value);
}

// One record after its ":": length, address, type, then the data and the
// checksum as characters.
struct Record {
  unsigned length;
  unsigned address;
  unsigned type;
  // Room for 255 data bytes as hex pairs plus the checksum pair.
  char text[2 * 255 + 2];
  // Decodes hex pair i of the text; byte(length) is the checksum.
  veld_byte byte(unsigned i) const { return hex_pair(text + 2 * i); }
  // Two bytes taken big-endian, as the address records store them.
  unsigned word(unsigned i) const {
    return (static_cast<unsigned>(byte(i)) << 8) | byte(i + 1);
  }
};

// Reads one record after its ":", every character checked once the whole
// record is in: a record cut short is a truncated file, whatever it holds.
bool read_record(veld *abfd, HexInput &in, unsigned line, Record &rec) {
  // The header is eight characters: two for the length, four for the address and two for the type.
  char hdr[8];
  if (in.read(hdr, 8) != 8) {
    // A short read with no I/O error is a truncated file; an I/O error keeps whatever error it
    // set.
    if (!in.io_error()) veld_set_error(veld_error_file_truncated);
    return false;
  }
  const size_t bad = first_non_hex(std::string_view(hdr, 8));
  if (bad != std::string_view::npos) {
    bad_character(abfd, line, static_cast<unsigned char>(hdr[bad]));
    return false;
  }
  rec.length = hex_pair(hdr);
  rec.address = (static_cast<unsigned>(hex_pair(hdr + 2)) << 8) |
                hex_pair(hdr + 4);
  rec.type = hex_pair(hdr + 6);
  // Example: a length of 16 needs 34 characters, 32 for the data and 2 for the checksum.
  const size_t want = 2 * rec.length + 2;
  if (in.read(rec.text, want) != want) {
    if (!in.io_error()) veld_set_error(veld_error_file_truncated);
    return false;
  }
  const size_t bad_body = first_non_hex(std::string_view(rec.text, want));
  if (bad_body != std::string_view::npos) {
    bad_character(abfd, line, static_cast<unsigned char>(rec.text[bad_body]));
    return false;
  }
  return true;
}

bool ihex_scan(veld *abfd) {
  HexInput in(abfd);
  if (!in.seek(0)) return false;
  veld_vma start = 0;
  veld_vma segbase = 0;
  veld_vma extbase = 0;
  veld_section *current = nullptr;
  unsigned line = 1;
  Record rec;

  for (int c; (c = in.get()) >= 0;) {
    if (c == '\r') continue;
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != ':') {
      bad_character(abfd, line, c);
      return false;
    }
    // The position of the ':' becomes the section's file position, so reading the section starts
    // at this record.
    const veld_file_offset record_pos = in.tell() - 1;
    if (!read_record(abfd, in, line, rec)) return false;

    // Adding address and address >> 8 gives the low and high address bytes modulo 256. Example:
    // :0300300002337A1E sums 3+0x30+0+0+2+0x33+0x7A = 0xE2, so 0x1E is expected.
    unsigned sum = rec.length + rec.address + (rec.address >> 8) + rec.type;
    for (unsigned i = 0; i < rec.length; ++i) sum += rec.byte(i);
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    const unsigned found = rec.byte(rec.length);
    if (expected != found) {
      (*_veld_error_handler)(
          veld_text("%B:%u: bad checksum in Intel Hex file (expected %u, "
                    "found %u)"),
          abfd, line, expected, found);
      veld_set_error(veld_error_bad_value);
      return false;
    }

    switch (rec.type) {
      case kData: {
        // The full address is the linear base plus the segment base plus the record's offset, and
        // must fit within 4 GiB.
        const uint64_t full =
            static_cast<uint64_t>(extbase) + segbase + rec.address;
        if (full + rec.length > 0x100000000u) {
          bad_value(abfd, "%B:%u: address out of range in Intel Hex file",
                    line);
          return false;
        }
        // A record that starts where the current section ends extends that section; a zero-length
        // record never opens one.
        if (current != nullptr &&
            static_cast<uint64_t>(current->vma) + current->size == full) {
          current->size += rec.length;
        } else if (rec.length > 0) {
          veld_section *sec = _veld_hex_make_section(
              abfd, static_cast<veld_vma>(full), rec.length, record_pos);
          if (sec == nullptr) return false;
          current = sec;
        }
        break;
      }
      case kEndOfFile:
        // The end-of-file record's address serves as the entry only when no start record gave one.
        if (start == 0) start = rec.address;
        abfd->start_address = start;
        return true;
      case kExtendedSegment:
        if (rec.length != 2) {
          bad_value(abfd,
                    "%B:%u: bad extended address record length in Intel Hex "
                    "file",
                    line);
          return false;
        }
        // Example: segment 0x1200 gives a base of 0x12000.
        segbase = rec.word(0) << 4;
        // After any address or start record the next data record opens a new section, even when it
        // is contiguous.
        current = nullptr;
        break;
      case kStartSegment:
        if (rec.length != 4) {
          bad_value(abfd,
                    "%B:%u: bad extended start address length in Intel Hex "
                    "file",
                    line);
          return false;
        }
        // Segment and offset: 0x1000 and 0x0100 give 0x10100.
        start += (rec.word(0) << 4) + rec.word(2);
        current = nullptr;
        break;
      case kExtendedLinear:
        if (rec.length != 2) {
          bad_value(abfd,
                    "%B:%u: bad extended linear address record length in "
                    "Intel Hex file",
                    line);
          return false;
        }
        // Example: 0x0800 gives a base of 0x08000000.
        extbase = rec.word(0) << 16;
        current = nullptr;
        break;
      case kStartLinear:
        if (rec.length != 2 && rec.length != 4) {
          bad_value(abfd,
                    "%B:%u: bad extended linear start address length in "
                    "Intel Hex file",
                    line);
          return false;
        }
        // Two bytes add an upper half to the start address; four bytes set the whole 32-bit start
        // address.
        if (rec.length == 2)
          start += rec.word(0) << 16;
        else
          start = (rec.word(0) << 16) | rec.word(2);
        current = nullptr;
        break;
      default:
        (*_veld_error_handler)(
            veld_text("%B:%u: unrecognized ihex type %u in Intel Hex file"),
            abfd, line, rec.type);
        veld_set_error(veld_error_bad_value);
        return false;
    }
  }
  // Input that ends without an end-of-file record is still accepted unless reading failed.
  abfd->start_address = start;
  return !in.io_error();
}

// Decodes the run of data records beginning at the section's file position until size bytes are
// filled. Checksums are read past unchecked, since the scan checked them.
bool ihex_read_section(veld *abfd, veld_section *section,
                       veld_byte *contents) {
  HexInput in(abfd);
  if (!in.seek(section->filepos)) return false;
  const veld_size size = section->size;
  veld_size done = 0;
  char text[2 * 255];
  for (int c; (c = in.get()) >= 0;) {
    if (c == '\r' || c == '\n') continue;
    if (c != ':') {
      VELD_ASSERT(false);
      continue;
    }
    char hdr[8];
    if (in.read(hdr, 8) != 8) return false;
    // The file was checked when it was scanned; one that changed since is
    // refused rather than trusted.
    if (first_non_hex(std::string_view(hdr, 8)) != std::string_view::npos ||
        hex_pair(hdr + 6) != kData) {
      (*_veld_error_handler)(veld_text("%B: internal error in ihex_read_section"),
                             abfd);
      veld_set_error(veld_error_bad_value);
      return false;
    }
    const veld_size length = hex_pair(hdr);
    if (in.read(text, 2 * length) != 2 * length) return false;
    // A record longer than the bytes still owed means the file no longer matches what the scan
    // found.
    if (first_non_hex(std::string_view(text, 2 * length)) !=
            std::string_view::npos ||
        length > size - done) {
      (*_veld_error_handler)(veld_text("%B: internal error in ihex_read_section"),
                             abfd);
      veld_set_error(veld_error_bad_value);
      return false;
    }
    for (veld_size i = 0; i < length; ++i) contents[done + i] = hex_pair(text + 2 * i);
    done += length;
    // Stops as soon as the section is full, so the last record's checksum is never read.
    if (done == size) return true;
    char checksum[2];
    if (in.read(checksum, 2) != 2) return false;
  }
  if (in.io_error()) return false;
  if (done < size) {
    (*_veld_error_handler)(veld_text("%B: bad section length in ihex_read_section"),
                           abfd);
    veld_set_error(veld_error_bad_value);
    return false;
  }
  return true;
}

// Hands ihex_read_section to the shared hex helper, which calls it to fetch the contents.
bool ihex_get_section_contents(veld *abfd, veld_section *section,
                               void *location, veld_file_offset offset,
                               veld_size count) {
  return _veld_hex_section_contents(abfd, section, location, offset, count,
                                    ihex_read_section);
}

// An unknown architecture is accepted even when the default setter fails; otherwise its result
// stands.
bool ihex_set_arch_mach(veld *abfd, veld_architecture arch, uint32_t mach) {
  const bool ok = veld_default_set_arch_mach(abfd, arch, mach);
  return arch == veld_arch_unknown || ok;
}

// Contents are only recorded in the block list here; ihex_write_object_contents emits them.
bool ihex_set_section_contents(veld *abfd, veld_section *section,
                               const void *location, veld_file_offset offset,
                               veld_size count) {
  return _veld_hex_add_block(abfd, ihex_tdata(abfd)->data, section, location,
                             offset, count, nullptr);
}

// Example: length 2, type 4, data 08 00 gives ":020000040800F2", since 2+4+8 = 0x0E and 0x100-0x0E
// = 0xF2.
bool ihex_write_record(veld *abfd, veld_size length, unsigned address,
                       unsigned type, const veld_byte *data) {
  // Room for ':', an eight-character header, 255 data pairs, the checksum and CR LF; no
  // terminating zero is written.
  char buffer[1 + 8 + 2 * 255 + 2 + 2];
  char *p = buffer;
  *p++ = ':';
  p = put_hex(p, length, 2);
  p = put_hex(p, address & 0xFFFF, 4);
  p = put_hex(p, type, 2);
  unsigned sum = length + address + (address >> 8) + type;
  for (veld_size i = 0; i < length; ++i) {
    sum += data[i];
    p = put_hex(p, data[i], 2);
  }
  p = put_hex(p, (0x100 - (sum & 0xFF)) & 0xFF, 2);
  *p++ = '\r';
  *p++ = '\n';
  const auto size = static_cast<veld_size>(p - buffer);
  return veld_bwrite(buffer, size, abfd) == size;
}

bool ihex_write_object_contents(veld *abfd) {
  // Track the bases a reader will add, so record addresses can be formed as offsets from them.
  uint64_t segbase = 0;
  uint64_t extbase = 0;
  for (const srec_data_list *l = ihex_tdata(abfd)->data.head; l != nullptr;
       l = l->next) {
    for (veld_size done = 0; done < l->size;) {
      const uint64_t where = static_cast<uint64_t>(l->where) + done;
      // Each record carries at most 16 bytes.
      veld_size now = std::min(kChunk, l->size - done);
      // Blocks come in address order; only overlapping sections can step
      // below the current base, which then is set anew as well.
      if (where > segbase + extbase + 0xFFFF || where < segbase + extbase) {
        // Below 1 MiB a segment record is used. Example: 0x12345 sets segbase 0x10000 and writes
        // bytes 10 00, which a reader shifts back to 0x10000.
        if (where <= 0xFFFFF) {
          if (extbase != 0) {
            const veld_byte zero[2] = {0, 0};
            if (!ihex_write_record(abfd, 2, 0, kExtendedLinear, zero))
              return false;
            extbase = 0;
          }
          segbase = where & 0xF0000;
          const veld_byte addr[2] = {static_cast<veld_byte>(segbase >> 12), 0};
          if (!ihex_write_record(abfd, 2, 0, kExtendedSegment, addr))
            return false;
        } else {
          if (segbase != 0) {
            const veld_byte zero[2] = {0, 0};
            if (!ihex_write_record(abfd, 2, 0, kExtendedSegment, zero))
              return false;
            segbase = 0;
          }
          // Example: 0x08001234 sets extbase 0x08000000 and writes bytes 08 00.
          extbase = where & 0xFFFF0000u;
          const veld_byte addr[2] = {static_cast<veld_byte>(extbase >> 24),
                                     static_cast<veld_byte>(extbase >> 16)};
          if (!ihex_write_record(abfd, 2, 0, kExtendedLinear, addr))
            return false;
        }
      }
      const uint64_t rec_addr = where - (extbase + segbase);
      // A record must not cross the end of the window. Example: at offset 0xFFF8 only 8 bytes fit,
      // and the next chunk triggers a new base.
      if (rec_addr + now > 0xFFFF)
        now = std::min<veld_size>(now, static_cast<veld_size>(0x10000 - rec_addr));
      if (!ihex_write_record(abfd, now, static_cast<unsigned>(rec_addr), kData,
                             l->data + done))
        return false;
      done += now;
    }
  }

  const veld_vma start = abfd->start_address;
  // A start address of 0 writes no start record, matching the reader, which treats 0 as none
  // given.
  if (start != 0) {
    // Segment form: bytes 01 00 23 45 for 0x12345 give 0x1000 and 0x2345, which a reader turns
    // back into 0x12345.
    if (start <= 0xFFFFF) {
      const veld_byte startbuf[4] = {
          static_cast<veld_byte>((start & 0xF0000) >> 12), 0,
          static_cast<veld_byte>(start >> 8), static_cast<veld_byte>(start)};
      if (!ihex_write_record(abfd, 4, 0, kStartSegment, startbuf))
        return false;
    } else {
      veld_byte startbuf[4];
      // Big-endian 32-bit value; a reader's four-byte linear start record sets the start address
      // from it.
      veld_putb32(start, startbuf);
      if (!ihex_write_record(abfd, 4, 0, kStartLinear, startbuf)) return false;
    }
  }
  return ihex_write_record(abfd, 0, 0, kEndOfFile, nullptr);
}

// Intel HEX output has no header bytes.
int ihex_sizeof_headers(veld *, veld_link_info *) { return 0; }

constexpr veld_target make_ihex_vector() {
  return veld_make_format_target({
      .name = "ihex",
      .flavour = veld_target_ihex_flavour,
      .object_flags = 0,
      .section_flags = 0x103,
      .object_p = ihex_object_p,
      .mkobject = ihex_mkobject,
      .write_contents = ihex_write_object_contents,
      .archives = true,
      .get_section_contents = ihex_get_section_contents,
      .get_symtab_upper_bound = veld_0l,
      .canonicalize_symtab = veld_0l,
      .symbolless = true,
      .set_arch_mach = ihex_set_arch_mach,
      .set_section_contents = ihex_set_section_contents,
      .sizeof_headers = ihex_sizeof_headers,
  });
}

}  // namespace

// Cheap check before the full scan: ':' must be followed by eight hex digits whose type field is
// at most kStartLinear. Only then does _veld_hex_attempt run ihex_mkobject and ihex_scan; success
// returns the descriptor's target.
const veld_target *ihex_object_p(veld *abfd) {
  char magic[9];
  if (!_veld_hex_read_magic(abfd, magic, 9)) return nullptr;
  if (magic[0] != ':' ||
      first_non_hex(std::string_view(magic + 1, 8)) != std::string_view::npos ||
      hex_pair(magic + 7) > kStartLinear) {
    veld_set_error(veld_error_wrong_format);
    return nullptr;
  }
  if (!_veld_hex_attempt(abfd, ihex_mkobject, ihex_scan)) return nullptr;
  return abfd->target;
}

// constinit builds the target table at compile time.
constinit const veld_target ihex_vec = make_ihex_vector();
