// Declarations shared only inside the object-file library.
#ifndef VELD_LIBVELD_H
#define VELD_LIBVELD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "veld/veld.h"

// ---- descriptors, memory, errors, streams, sections ----

// Message texts live in the catalog domain "veld"; without a catalog the
// text stays as written.
const char *veld_text(const char *msgid);
// Marks a text for the catalogue where it is only stored, such as a table
// entry that is looked up with veld_text when used.
constexpr const char *veld_text_mark(const char *msgid) { return msgid; }

// Process-wide state of descriptors and errors.
extern uint32_t _veld_id_counter;
extern veld *input_veld;
extern veld_error_type input_error;

// A descriptor as reports name it (the %B directive): its file name, or
// archive(member) for an archive member.
std::string descriptor_text(const veld *abfd);

// Version text used in assertion and internal-error reports.
extern const char veld_version_string[];

// An entry of a descriptor's section table: the hash link, then the section.
struct section_hash_entry {
  veld_hash_entry root;
  veld_section section;
};

// Initialises a descriptor's section table (13 buckets).
bool _veld_section_table_init(veld *abfd);

// Name of the group of an ELF section for the %A directive, or null when the
// section belongs to no group (or is itself a group section).  The ELF back
// end provides the real answer; the library's fallback answers null.
const char *_veld_elf_section_group_name(const veld_section *sec);

// How many bytes the host file or memory holds from the start of the
// descriptor's data (for a member, from its origin in the outermost file),
// or nothing when the host cannot tell.  The error code is left as it was.
std::optional<uint64_t> _veld_host_bytes_from_start(veld *abfd);

// Makes the memory of an unrecognised descriptor anew after
// veld_release_memory; true when it has its memory.
bool _veld_restore_memory(veld *abfd);

// The open-file cache.  Mode bits of the lookup.
enum : int {
  CACHE_NORMAL = 0,
  CACHE_NO_OPEN = 1,
  CACHE_NO_SEEK = 2,
  CACHE_NO_SEEK_ERROR = 4
};
FILE *veld_cache_lookup_worker(veld *abfd, int mode);
// The most recently used cached descriptor, head of the ring, or null.
extern veld *veld_last_cache;
// Number of files the cache keeps open at most.
int veld_cache_max_open();

// Walks to the outermost archive that holds this descriptor's data.
inline veld *veld_outermost(veld *abfd) {
  while (abfd->parent_archive != nullptr) abfd = abfd->parent_archive;
  return abfd;
}

// A bounds-checked view of bytes read from a file.  Every accessor checks
// that the requested field lies wholly inside the view and answers nothing
// (or false) otherwise, so malformed counts and offsets cannot reach past
// the data.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const veld_byte> bytes) : bytes_(bytes) {}
  ByteReader(const void *data, size_t size)
      : bytes_(static_cast<const veld_byte *>(data), size) {}

  size_t size() const { return bytes_.size(); }
  bool contains(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // The sub-view [offset, offset + length), or nothing if it does not fit.
  std::optional<ByteReader> sub(uint64_t offset, uint64_t length) const {
    if (!contains(offset, length)) return std::nullopt;
    return ByteReader(bytes_.subspan(offset, length));
  }
  std::optional<std::span<const veld_byte>> bytes(uint64_t offset,
                                                  uint64_t length) const {
    if (!contains(offset, length)) return std::nullopt;
    return bytes_.subspan(offset, length);
  }
  std::optional<veld_byte> u8(uint64_t offset) const {
    if (!contains(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  // Unsigned big- or little-endian integers of 2, 4 or 8 bytes.
  std::optional<uint16_t> u16(uint64_t offset, bool big) const {
    return get<uint16_t>(offset, big);
  }
  std::optional<uint32_t> u32(uint64_t offset, bool big) const {
    return get<uint32_t>(offset, big);
  }
  std::optional<uint64_t> u64(uint64_t offset, bool big) const {
    return get<uint64_t>(offset, big);
  }
  // Length of the NUL-terminated string at offset, if it ends in the view.
  std::optional<size_t> string_length(uint64_t offset) const {
    if (offset >= bytes_.size()) return std::nullopt;
    const void *end = std::memchr(bytes_.data() + offset, 0,
                                  bytes_.size() - offset);
    if (end == nullptr) return std::nullopt;
    return static_cast<size_t>(static_cast<const veld_byte *>(end) -
                               (bytes_.data() + offset));
  }
  const veld_byte *data() const { return bytes_.data(); }

 private:
  template <class T>
  std::optional<T> get(uint64_t offset, bool big) const {
    if (!contains(offset, sizeof(T))) return std::nullopt;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      size_t at = big ? i : sizeof(T) - 1 - i;
      value = static_cast<T>((value << 8) | bytes_[offset + at]);
    }
    return value;
  }

  std::span<const veld_byte> bytes_;
};

// ---- end of descriptors, memory, errors, streams, sections ----

#endif
