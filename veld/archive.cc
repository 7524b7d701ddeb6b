// Reading Unix `ar` archives: recognition, member headers and names, the
// per-archive member cache, iteration, symbol maps and teardown.
#include "veld/archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/filenames.h"
#include "support/hashtab.h"
#include "veld/libveld.h"

namespace {

// ---- bounded input ----------------------------------------------------------

// A short read keeps a system error; anything else becomes `code`.
void set_short_read_error(veld_error_type code) {
  if (veld_get_error() != veld_error_system_call) veld_set_error(code);
}

// Blocks larger than this are read in pieces before they are allocated in
// full, so that a size field claiming gigabytes cannot make the reader
// allocate more than the file actually holds.
constexpr veld_size READ_PROBE_LIMIT = 1u << 20;

// Whether the host data holds `size` more bytes at the descriptor's
// position.  Answers false when that cannot be told (a stream whose size is
// unknown); the descriptor's error code is left as it was.
bool data_holds(veld *abfd, uint64_t size) {
  const std::optional<uint64_t> held = _veld_host_bytes_from_start(abfd);
  const auto position = static_cast<uint64_t>(abfd->position);
  return held && position <= *held && size <= *held - position;
}

// Reads `size` bytes into a new block from the descriptor's pool, followed
// by `extra` zero bytes.  Null on allocation failure (`veld_error_no_memory`)
// or on a short read, which sets `short_read_code` unless a system error is
// pending; the pool is left as it was.
unsigned char *read_to_pool(veld *abfd, uint64_t size, uint64_t extra,
                            veld_error_type short_read_code) {
  if (size + extra > 0xFFFFFFFFu) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  const auto total = static_cast<veld_size>(size + extra);
  std::vector<unsigned char> staged;
  if (size > READ_PROBE_LIMIT && !data_holds(abfd, size)) {
    // Prove the bytes exist before the full block is allocated.
    while (staged.size() < size) {
      const size_t piece = std::min<uint64_t>(READ_PROBE_LIMIT, size - staged.size());
      const size_t old_size = staged.size();
      staged.resize(old_size + piece);
      if (static_cast<uint64_t>(veld_bread(staged.data() + old_size,
                                           static_cast<veld_size>(piece), abfd)) != piece) {
        set_short_read_error(short_read_code);
        return nullptr;
      }
    }
  }
  auto *block = static_cast<unsigned char *>(veld_alloc(abfd, total));
  if (block == nullptr) return nullptr;
  std::fill(block + size, block + total, 0);
  if (!staged.empty()) {
    std::copy(staged.begin(), staged.end(), block);
  } else if (static_cast<uint64_t>(veld_bread(block, static_cast<veld_size>(size), abfd)) != size) {
    set_short_read_error(short_read_code);
    veld_release(abfd, block);
    return nullptr;
  }
  return block;
}

// The same for a member's BSD name, staged on the C heap.
std::optional<std::vector<char>> read_to_heap(veld *abfd, uint64_t size) {
  std::vector<char> staged;
  while (staged.size() < size) {
    const size_t piece = std::min<uint64_t>(READ_PROBE_LIMIT, size - staged.size());
    const size_t old_size = staged.size();
    staged.resize(old_size + piece);
    if (static_cast<uint64_t>(veld_bread(staged.data() + old_size,
                                         static_cast<veld_size>(piece), abfd)) != piece)
      return std::nullopt;
  }
  return staged;
}

// ---- header fields ----------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Parses a decimal number the way the C library's "%lu" conversion does on a
// 32-bit host: leading white space, an optional sign, then digits; a value
// beyond 32 bits saturates and a minus sign negates modulo 2^32.
std::optional<uint32_t> parse_size_field(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && is_space(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  if (i >= field.size() || !is_digit(field[i])) return std::nullopt;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < field.size() && is_digit(field[i]); ++i) {
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
    if (value > 0xFFFFFFFFu) overflow = true, value = 0xFFFFFFFFu;
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

struct ParsedLong {
  int32_t value;       // as a 32-bit `long` would hold it
  size_t end;          // index just past the last character consumed
  bool range_error;    // the value did not fit
};

// The C library's string-to-long conversion over a bounded text, with the
// range of a 32-bit `long`.  Consumes nothing when no digit follows.
ParsedLong parse_long(std::string_view text, size_t start, int base) {
  size_t i = start;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const auto digit_value = [base](char c) -> int {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    return d < base ? d : -1;
  };
  if (i >= text.size() || digit_value(text[i]) < 0) return {0, start, false};
  int64_t magnitude = 0;
  bool range_error = false;
  for (; i < text.size() && digit_value(text[i]) >= 0; ++i) {
    magnitude = magnitude * base + digit_value(text[i]);
    if (magnitude > int64_t{0x80000000}) range_error = true, magnitude = 0x80000000;
  }
  if (!negative && magnitude > 0x7FFFFFFF) range_error = true;
  int64_t value = negative ? -magnitude : magnitude;
  if (range_error) value = negative ? INT32_MIN : INT32_MAX;
  return {static_cast<int32_t>(value), i, range_error};
}

std::string_view field_view(const char *field, size_t width) { return {field, width}; }

// The header as text up to (not including) its trailer: number conversions
// that run past a field stop at the trailer, as they would on a copy whose
// first trailer byte is NUL.
std::string_view header_text(const archive_member_header &hdr) {
  return {hdr.name, offsetof(archive_member_header, trailer)};
}

// ---- member records -----------------------------------------------------------

// Allocates the member record with its header copy and `name_room` bytes of
// name space (0 for a long-name reference), zero-filled.
archive_member_record new_member_record(const archive_member_header &hdr,
                                        size_t name_room) {
  const size_t total = sizeof(archive_member_data) + ARCHIVE_HEADER_SIZE + name_room;
  if (total > 0xFFFFFFFFu) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  auto *block = static_cast<unsigned char *>(veld_zmalloc(static_cast<veld_size>(total)));
  if (block == nullptr) return nullptr;
  archive_member_record record(reinterpret_cast<archive_member_data *>(block));
  record->header = reinterpret_cast<char *>(block + sizeof(archive_member_data));
  std::memcpy(record->header, &hdr, ARCHIVE_HEADER_SIZE);
  return record;
}

// Reads the member header at the archive's position through the target.
archive_member_record read_member_header(veld *abfd) {
  return archive_member_record(abfd->target->read_ar_hdr(abfd));
}

// The data size of the member whose header is at the archive's position;
// the record itself is not kept.
std::optional<uint32_t> read_member_size(veld *abfd) {
  const archive_member_record record = read_member_header(abfd);
  if (!record) return std::nullopt;
  return record->data_size;
}

char *member_name_space(archive_member_data *record) {
  return reinterpret_cast<char *>(record->header) + ARCHIVE_HEADER_SIZE;
}

// ---- member cache -------------------------------------------------------------

void *cache_calloc(size_t count, size_t size) { return std::calloc(count, size); }

// Every member cache ever made for an archive descriptor, including those of
// recognition attempts that the format search later abandoned: their pool
// records are rolled back, but the cached members (C heap) must still be
// closed when the archive is.
std::unordered_map<const veld *, std::vector<htab *>> &caches_by_archive() {
  static std::unordered_map<const veld *, std::vector<htab *>> caches;
  return caches;
}

void close_cache(htab *cache) {
  htab_traverse_noresize(cache, archive_close_worker, nullptr);
  htab_delete(cache);
}

htab *create_member_cache(veld *archive) {
  // Entries live on the C heap and die with their slot: a recognition
  // attempt that the format search abandons rolls its pool back, and the
  // entries must outlive that until the archive closes the cache.
  htab *cache = htab_create_alloc(16, hash_file_ptr, eq_file_ptr, std::free,
                                  cache_calloc, std::free);
  if (cache == nullptr) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  caches_by_archive()[archive].push_back(cache);
  return cache;
}

// ---- thin archives --------------------------------------------------------------

// Thin archives may name nested archives that are themselves thin; this
// bounds how deep such references are followed, so that archives naming
// each other cannot recurse without end.
constexpr int MAX_NESTED_ARCHIVE_DEPTH = 16;
int nested_archive_depth = 0;

class NestedArchiveGuard {
 public:
  NestedArchiveGuard() { ++nested_archive_depth; }
  ~NestedArchiveGuard() { --nested_archive_depth; }
  NestedArchiveGuard(const NestedArchiveGuard &) = delete;
  NestedArchiveGuard &operator=(const NestedArchiveGuard &) = delete;
};

const char *member_target_name(const veld *archive) {
  return archive->target_defaulted ? nullptr : archive->target->name;
}

// Finds or opens the nested archive `name` of a thin archive.
veld *find_nested_archive(veld *archive, const char *name) {
  for (veld *nested = archive->opened_archives; nested != nullptr; nested = nested->archive_link)
    if (filename_cmp(nested->filename, name) == 0) return nested;
  veld *nested = veld_openr(name, member_target_name(archive));
  if (nested == nullptr) return nullptr;
  nested->archive_link = archive->opened_archives;
  archive->opened_archives = nested;
  return nested;
}

// Opens the member of a thin archive described by `record`.  An outside
// file keeps the record as its `member_data`; a member of a nested archive
// has its own record there.
veld *open_thin_member(veld *archive, archive_member_record record,
                       veld_file_offset after_header, bool *cache_it) {
  const char *name = record->name;
  const char *base = dos_lbasename(archive->filename);
  if (!is_absolute_path(name) && base != archive->filename) {
    const size_t dir_length = static_cast<size_t>(base - archive->filename);
    const size_t name_length = std::strlen(name);
    auto *full = static_cast<char *>(
        veld_alloc(archive, static_cast<veld_size>(dir_length + name_length + 1)));
    if (full == nullptr) return nullptr;
    std::memcpy(full, archive->filename, dir_length);
    std::memcpy(full + dir_length, name, name_length + 1);
    name = full;
    record->name = full;
  }

  if (record->origin > 0) {
    // The member lives inside a nested archive and is cached there.
    *cache_it = false;
    if (filename_cmp(name, archive->filename) == 0 ||
        nested_archive_depth >= MAX_NESTED_ARCHIVE_DEPTH) {
      veld_set_error(veld_error_malformed_archive);
      return nullptr;
    }
    NestedArchiveGuard guard;
    veld *nested = find_nested_archive(archive, name);
    if (nested == nullptr || !veld_check_format(nested, veld_archive)) return nullptr;
    veld *member = _veld_get_elt_at_filepos(nested, record->origin);
    if (member == nullptr) return nullptr;
    member->archive_pos = after_header;
    return member;
  }

  *cache_it = true;
  veld *member = veld_openr(name, member_target_name(archive));
  if (member == nullptr) {
    veld_set_error(veld_error_malformed_archive);
    return nullptr;
  }
  member->archive_pos = after_header;
  member->origin = 0;
  member->member_data = record.release();
  return member;
}

// ---- symbol maps ------------------------------------------------------------------

constexpr std::string_view BSD_MAP_NAME = "__.SYMDEF       ";
constexpr std::string_view BSD_MAP_NAME_OLD = "__.SYMDEF/      ";
constexpr std::string_view SVR4_MAP_NAME = "/               ";
constexpr std::string_view SVR4_64_MAP_NAME = "/SYM64/         ";
constexpr std::string_view BSD_LONG_MAP_NAME = "#1/20           ";

// Reads an SVR4 map (member name "/"): a big-endian count, the member
// positions, then the names.
bool slurp_svr4_armap(veld *abfd) {
  const std::optional<uint32_t> member_size = read_member_size(abfd);
  if (!member_size) return false;
  const uint32_t map_size = *member_size;

  unsigned char count_bytes[4];
  if (veld_bread(count_bytes, 4, abfd) != 4) {
    set_short_read_error(veld_error_malformed_archive);
    return false;
  }
  const uint32_t count = veld_getb32(count_bytes);
  const uint32_t string_size = map_size - 4 - 4 * count;
  if (count > 0x0FFFFFFF || 16 * count + string_size + 1 <= 16 * count) return false;
  // A count whose positions alone run past the member is refused too.
  if (map_size < 4 || (map_size - 4) / 4 < count) return false;

  // The positions and names are read before anything is sized by the count,
  // so a count that the file does not back cannot drive a large allocation.
  unsigned char *positions =
      read_to_pool(abfd, uint64_t{4} * count, 0, veld_error_malformed_archive);
  if (positions == nullptr) return false;
  unsigned char *strings = read_to_pool(abfd, string_size, 1, veld_error_malformed_archive);
  if (strings == nullptr) {
    veld_release(abfd, positions);
    return false;
  }
  // Every entry is filled below.
  auto *symbols = static_cast<archive_symbol *>(
      veld_alloc2(abfd, count == 0 ? 1 : count, sizeof(archive_symbol)));
  if (symbols == nullptr) {
    veld_release(abfd, positions);
    return false;
  }

  const ByteReader position_bytes(positions, size_t{4} * count);
  const ByteReader name_bytes(strings, size_t{string_size} + 1);
  // A string area with fewer names than the count gives the rest the empty
  // name held by the terminating byte.
  size_t name_offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    symbols[i].member_pos = *position_bytes.u32(size_t{4} * i, true);
    const size_t at = std::min<size_t>(name_offset, string_size);
    symbols[i].name = reinterpret_cast<const char *>(strings) + at;
    name_offset = at + name_bytes.string_length(at).value_or(0) + 1;
  }

  archive_data *ardata = veld_ardata(abfd);
  ardata->map_symbols = symbols;
  ardata->map_symbol_count = count;
  ardata->first_member_pos = veld_tell(abfd);
  ardata->first_member_pos += ardata->first_member_pos % 2;
  abfd->has_symbol_map = true;

  // A second map member named "/ " right after the first is skipped.
  if (veld_seek(abfd, ardata->first_member_pos, SEEK_SET) == 0) {
    const archive_member_record second = read_member_header(abfd);
    if (second && second->header[0] == '/' && second->header[1] == ' ')
      ardata->first_member_pos +=
          (static_cast<veld_file_offset>(second->data_size) + ARCHIVE_HEADER_SIZE + 1) & ~1;
  }
  return true;
}

}  // namespace

// ---- header reader ---------------------------------------------------------------

archive_member_data *_veld_generic_read_ar_hdr(veld *abfd) {
  archive_member_header hdr;
  if (veld_bread(&hdr, ARCHIVE_HEADER_SIZE, abfd) != ARCHIVE_HEADER_SIZE) {
    set_short_read_error(veld_error_no_more_archived_files);
    return nullptr;
  }
  if (std::memcmp(hdr.trailer, ARFMAG, 2) != 0) {
    veld_set_error(veld_error_malformed_archive);
    return nullptr;
  }
  const std::optional<uint32_t> parsed_size =
      parse_size_field(field_view(hdr.size, sizeof hdr.size));
  if (!parsed_size) {
    veld_set_error(veld_error_malformed_archive);
    return nullptr;
  }
  uint32_t data_size = *parsed_size;

  archive_data *ardata = veld_ardata(abfd);
  const size_t max_namelen = abfd->target->ar_max_namelen;
  const std::string_view short_name = field_view(hdr.name, std::min(max_namelen, sizeof hdr.name));
  const bool has_long_names = ardata != nullptr && ardata->long_names != nullptr;

  archive_member_record record;
  if (has_long_names &&
      (hdr.name[0] == '/' ||
       (hdr.name[0] == ' ' && short_name.find('/') == std::string_view::npos))) {
    // Long-name reference: "/index" (thin archives: "/index:origin").
    const std::string_view text = header_text(hdr);
    const ParsedLong index = parse_long(text, 1, 10);
    if (index.range_error || static_cast<uint32_t>(index.value) >= ardata->long_names_size) {
      veld_set_error(veld_error_malformed_archive);
      return nullptr;
    }
    veld_file_offset origin = 0;
    if (abfd->thin_archive && index.end < text.size() && text[index.end] == ':') {
      const ParsedLong nested = parse_long(text, index.end + 1, 10);
      if (nested.range_error) {
        veld_set_error(veld_error_malformed_archive);
        return nullptr;
      }
      origin = nested.value;
    }
    record = new_member_record(hdr, 0);
    if (record == nullptr) return nullptr;
    record->name = ardata->long_names + static_cast<uint32_t>(index.value);
    record->origin = origin;
  } else if (hdr.name[0] == '#' && hdr.name[1] == '1' && hdr.name[2] == '/' &&
             is_digit(hdr.name[3])) {
    // BSD inline name: its bytes follow the header and count in the size.
    const ParsedLong length = parse_long(field_view(hdr.name, sizeof hdr.name), 3, 10);
    const auto name_length = static_cast<uint32_t>(length.value);
    if (length.range_error || length.value < 0 || name_length > data_size) {
      veld_set_error(veld_error_malformed_archive);
      return nullptr;
    }
    const std::optional<std::vector<char>> name = read_to_heap(abfd, name_length);
    if (!name) {
      set_short_read_error(veld_error_no_more_archived_files);
      return nullptr;
    }
    record = new_member_record(hdr, size_t{name_length} + 1);
    if (record == nullptr) return nullptr;
    char *name_space = member_name_space(record.get());
    std::copy(name->begin(), name->end(), name_space);
    name_space[name_length] = '\0';
    record->name = name_space;
    record->name_extra = name_length;
    data_size -= name_length;
  } else {
    // Plain name: cut at a NUL, else at a "/", else at a blank.
    size_t length = short_name.find('\0');
    if (length == std::string_view::npos) length = short_name.find('/');
    if (length == std::string_view::npos) length = short_name.find(' ');
    if (length == std::string_view::npos) length = short_name.size();
    record = new_member_record(hdr, length + 1);
    if (record == nullptr) return nullptr;
    char *name_space = member_name_space(record.get());
    std::memcpy(name_space, hdr.name, length);
    name_space[length] = '\0';
    record->name = name_space;
  }
  record->data_size = data_size;
  return record.release();
}

// ---- long-name table -----------------------------------------------------------------

bool _veld_slurp_extended_name_table(veld *abfd) {
  archive_data *ardata = veld_ardata(abfd);
  if (veld_seek(abfd, ardata->first_member_pos, SEEK_SET) != 0) return false;

  char name[16];
  if (veld_bread(name, sizeof name, abfd) != sizeof name) return true;
  if (veld_seek(abfd, -static_cast<veld_file_offset>(sizeof name), SEEK_CUR) != 0) return false;

  const std::string_view field(name, sizeof name);
  if (field != "ARFILENAMES/    " && field != "//              ") {
    ardata->long_names = nullptr;
    ardata->long_names_size = 0;
    return true;
  }

  const std::optional<uint32_t> member_size = read_member_size(abfd);
  if (!member_size || *member_size == 0xFFFFFFFFu) return false;
  const uint32_t size = *member_size;

  auto *table =
      reinterpret_cast<char *>(read_to_pool(abfd, size, 1, veld_error_malformed_archive));
  if (table == nullptr) {
    ardata->long_names = nullptr;
    return false;
  }
  // Terminate every name in place: an SVR4 entry ends in "/\n" (the "/"
  // becomes NUL), any other entry's newline becomes NUL.  Backslashes are
  // directory separators written by other hosts.
  const std::span<char> names(table, size);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == '\n') {
      if (i > 0 && names[i - 1] == '/')
        names[i - 1] = '\0';
      else
        names[i] = '\0';
    }
    if (names[i] == '\\') names[i] = '/';
  }
  table[size] = '\0';
  ardata->long_names = table;
  ardata->long_names_size = size;

  ardata->first_member_pos = veld_tell(abfd);
  ardata->first_member_pos += ardata->first_member_pos % 2;
  return true;
}

// ---- symbol maps ---------------------------------------------------------------------

bool do_slurp_bsd_armap(veld *abfd) {
  const std::optional<uint32_t> member_size = read_member_size(abfd);
  if (!member_size) return false;
  const uint32_t map_size = *member_size;

  // One byte more than the map so that every name ends inside the block.
  unsigned char *map = read_to_pool(abfd, map_size, 1, veld_error_malformed_archive);
  if (map == nullptr) return false;
  const bool big_endian = abfd->target->header_byte_order == VELD_ENDIAN_BIG;
  const ByteReader bytes(map, map_size);
  const std::optional<uint32_t> ranlib_size = bytes.u32(0, big_endian);
  const uint32_t count = ranlib_size ? *ranlib_size / 8 : 0;
  if (!ranlib_size || uint64_t{8} * count > map_size - 4) {
    veld_set_error(veld_error_wrong_format);
    veld_release(abfd, map);
    return false;
  }
  auto *symbols = static_cast<archive_symbol *>(
      veld_alloc2(abfd, count == 0 ? 1 : count, sizeof(archive_symbol)));
  if (symbols == nullptr) return false;

  // The string area follows the entries and its own 4-byte size; a name
  // offset outside it gives the empty name at the end of the block.
  const size_t strings_start = std::min<size_t>(size_t{8} + size_t{8} * count, map_size);
  const ByteReader strings(map + strings_start, map_size - strings_start + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name_offset = *bytes.u32(4 + size_t{8} * i, big_endian);
    const uint32_t member_pos = *bytes.u32(8 + size_t{8} * i, big_endian);
    const size_t at = name_offset < strings.size() ? name_offset : strings.size() - 1;
    symbols[i].name = reinterpret_cast<const char *>(map + strings_start + at);
    symbols[i].member_pos = member_pos;
  }

  archive_data *ardata = veld_ardata(abfd);
  ardata->map_symbols = symbols;
  ardata->map_symbol_count = count;
  ardata->first_member_pos = veld_tell(abfd);
  ardata->first_member_pos += ardata->first_member_pos % 2;
  abfd->has_symbol_map = true;
  return true;
}

bool veld_slurp_armap(veld *abfd) {
  char name[16];
  const veld_file_offset got = veld_bread(name, sizeof name, abfd);
  if (got == 0) return true;
  if (got != sizeof name) return false;
  if (veld_seek(abfd, -static_cast<veld_file_offset>(sizeof name), SEEK_CUR) != 0) return false;

  const std::string_view field(name, sizeof name);
  if (field == BSD_MAP_NAME || field == BSD_MAP_NAME_OLD) return do_slurp_bsd_armap(abfd);
  if (field == SVR4_MAP_NAME) return slurp_svr4_armap(abfd);
  if (field == SVR4_64_MAP_NAME) {
    veld_set_error(veld_error_wrong_format);
    return false;
  }
  if (field == BSD_LONG_MAP_NAME) {
    unsigned char header_and_name[ARCHIVE_HEADER_SIZE + 20];
    if (veld_bread(header_and_name, sizeof header_and_name, abfd) != sizeof header_and_name)
      return false;
    if (veld_seek(abfd, -static_cast<veld_file_offset>(sizeof header_and_name), SEEK_CUR) != 0)
      return false;
    const std::string_view inline_name(
        reinterpret_cast<const char *>(header_and_name) + ARCHIVE_HEADER_SIZE, 20);
    if (inline_name.starts_with("__.SYMDEF SORTED") || inline_name.starts_with("__.SYMDEF"))
      return do_slurp_bsd_armap(abfd);
  }
  abfd->has_symbol_map = false;
  return true;
}

// ---- recognition ---------------------------------------------------------------------

const veld_target *veld_generic_archive_p(veld *abfd) {
  char magic[ARCHIVE_MAGIC_SIZE];
  if (veld_bread(magic, ARCHIVE_MAGIC_SIZE, abfd) != ARCHIVE_MAGIC_SIZE) {
    set_short_read_error(veld_error_wrong_format);
    return nullptr;
  }
  const std::string_view text(magic, ARCHIVE_MAGIC_SIZE);
  abfd->thin_archive = text == std::string_view(ARMAGT, ARCHIVE_MAGIC_SIZE);
  if (text != std::string_view(ARMAG, ARCHIVE_MAGIC_SIZE) &&
      text != std::string_view(ARMAGB, ARCHIVE_MAGIC_SIZE) && !abfd->thin_archive)
    return nullptr;

  void *kept_format_data = abfd->format_data;
  auto *ardata = static_cast<archive_data *>(veld_zalloc(abfd, sizeof(archive_data)));
  if (ardata == nullptr) {
    abfd->format_data = kept_format_data;
    return nullptr;
  }
  abfd->format_data = ardata;
  ardata->first_member_pos = ARCHIVE_MAGIC_SIZE;

  if (!abfd->target->slurp_armap(abfd) || !abfd->target->slurp_extended_name_table(abfd)) {
    set_short_read_error(veld_error_wrong_format);
    veld_release(abfd, ardata);
    abfd->format_data = kept_format_data;
    return nullptr;
  }

  if (abfd->has_symbol_map && abfd->target_defaulted) {
    // Check that the first member is an object of this target; a member of
    // another target makes this a lesser match for the format search.
    veld *first = veld_openr_next_archived_file(abfd, nullptr);
    if (first != nullptr) {
      first->target_defaulted = false;
      if (veld_check_format(first, veld_object) && first->target != abfd->target)
        veld_set_error(veld_error_wrong_object_format);
    }
  }
  return abfd->target;
}

bool _veld_generic_mkarchive(veld *abfd) {
  auto *ardata = static_cast<archive_data *>(veld_zalloc(abfd, sizeof(archive_data)));
  if (ardata == nullptr) return false;
  abfd->format_data = ardata;
  return true;
}

// ---- members ---------------------------------------------------------------------------

uint32_t hash_file_ptr(const void *entry) {
  return static_cast<uint32_t>(static_cast<const archive_cache_entry *>(entry)->pos);
}

int eq_file_ptr(const void *entry, const void *key) {
  return static_cast<const archive_cache_entry *>(entry)->pos ==
         static_cast<const archive_cache_entry *>(key)->pos;
}

int archive_close_worker(void **slot, void *) {
  auto *entry = static_cast<archive_cache_entry *>(*slot);
  veld_close_all_done(entry->member);
  return 1;
}

namespace {

// Registers `member` in the archive's member cache under the position of
// its header, making the cache first if there is none; the member's record
// learns where it is registered.
bool cache_member(veld *archive, veld_file_offset filepos, veld *member) {
  archive_data *ardata = veld_ardata(archive);
  if (ardata->cache == nullptr) {
    ardata->cache = create_member_cache(archive);
    if (ardata->cache == nullptr) return false;
  }
  archive_heap_ptr<archive_cache_entry> entry(
      static_cast<archive_cache_entry *>(veld_malloc(sizeof(archive_cache_entry))));
  if (!entry) return false;
  const archive_cache_entry key{filepos, nullptr};
  void **slot = htab_find_slot_with_hash(ardata->cache, &key, hash_file_ptr(&key), INSERT);
  if (slot == nullptr) {
    veld_set_error(veld_error_no_memory);
    return false;
  }
  entry->pos = filepos;
  entry->member = member;
  *slot = entry.release();
  member->member_data->parent_cache = ardata->cache;
  member->member_data->cache_key = filepos;
  return true;
}

}  // namespace

veld *_veld_get_elt_at_filepos(veld *archive, veld_file_offset filepos) {
  archive_data *ardata = veld_ardata(archive);
  const archive_cache_entry key{filepos, nullptr};
  if (ardata->cache != nullptr) {
    void **slot = htab_find_slot_with_hash(ardata->cache, &key, hash_file_ptr(&key), NO_INSERT);
    if (slot != nullptr) {
      auto *entry = static_cast<archive_cache_entry *>(*slot);
      if (entry->member != nullptr) return entry->member;
    }
  }

  if (veld_seek(archive, filepos, SEEK_SET) != 0) return nullptr;
  archive_member_record record = read_member_header(archive);
  if (!record) return nullptr;
  // Just past the header (and a BSD name): where the member's data starts
  // and where the walk goes on from.
  const veld_file_offset after_header = veld_tell(archive);

  veld *member = nullptr;
  if (archive->thin_archive) {
    bool cache_it = true;
    member = open_thin_member(archive, std::move(record), after_header, &cache_it);
    if (member == nullptr || !cache_it) return member;
  } else {
    member = _veld_new_contained_veld(archive);
    if (member == nullptr) return nullptr;
    member->archive_pos = after_header;
    member->origin = after_header;
    member->filename = record->name;
    member->member_data = record.release();
  }
  member->flags |= archive->flags & (VELD_COMPRESS | VELD_DECOMPRESS);

  // A member that cannot be cached is closed again with its record.
  if (!cache_member(archive, filepos, member)) {
    veld_close_all_done(member);
    return nullptr;
  }
  return member;
}

veld *veld_generic_openr_next_archived_file(veld *archive, veld *last_file) {
  veld_file_offset filestart;
  if (last_file == nullptr) {
    filestart = veld_ardata(archive)->first_member_pos;
  } else {
    filestart = last_file->archive_pos;
    if (!archive->thin_archive && last_file->member_data != nullptr)
      filestart += last_file->member_data->data_size;
    filestart += filestart % 2;
  }
  return _veld_get_elt_at_filepos(archive, filestart);
}

veld *veld_openr_next_archived_file(veld *archive, veld *last_file) {
  if (archive->format != veld_archive || archive->direction == veld_write_direction) {
    veld_set_error(veld_error_invalid_operation);
    return nullptr;
  }
  return archive->target->openr_next_archived_file(archive, last_file);
}

veld *_veld_generic_get_elt_at_index(veld *archive, veld_size index) {
  const archive_symbol &symbol = veld_ardata(archive)->map_symbols[index];
  return _veld_get_elt_at_filepos(archive, symbol.member_pos);
}

int veld_generic_stat_arch_elt(veld *abfd, struct stat *buf) {
  const archive_member_data *record = abfd->member_data;
  if (record == nullptr) {
    veld_set_error(veld_error_invalid_operation);
    return -1;
  }
  const archive_member_header &hdr = *member_header(record);
  const std::string_view text = header_text(hdr);
  const auto field = [&](const char *start, int base) {
    return parse_long(text, static_cast<size_t>(start - hdr.name), base);
  };
  const ParsedLong date = field(hdr.date, 10);
  const ParsedLong uid = field(hdr.uid, 10);
  const ParsedLong gid = field(hdr.gid, 10);
  const ParsedLong mode = field(hdr.mode, 8);
  const auto consumed = [&](const ParsedLong &p, const char *start) {
    return p.end != static_cast<size_t>(start - hdr.name);
  };
  if (!consumed(date, hdr.date) || !consumed(uid, hdr.uid) || !consumed(gid, hdr.gid) ||
      !consumed(mode, hdr.mode))
    return -1;
  buf->st_mtime = date.value;
  buf->st_uid = static_cast<uid_t>(uid.value);
  buf->st_gid = static_cast<gid_t>(gid.value);
  buf->st_mode = static_cast<mode_t>(mode.value);
  buf->st_size = record->data_size;
  return 0;
}

// ---- teardown ------------------------------------------------------------------------------

bool _veld_archive_close_and_cleanup(veld *abfd) {
  if (abfd->direction == veld_read_direction || abfd->direction == veld_both_direction) {
    // Nested archives of a thin archive; a list left by an abandoned
    // recognition attempt is closed just the same.
    veld *nested = abfd->opened_archives;
    abfd->opened_archives = nullptr;
    while (nested != nullptr) {
      veld *next = nested->archive_link;
      veld_close(nested);
      nested = next;
    }
    if (abfd->format == veld_archive && abfd->format_data != nullptr)
      veld_ardata(abfd)->cache = nullptr;
    // Every member cache made for this descriptor, the current one and those
    // of abandoned recognition attempts.
    auto found = caches_by_archive().find(abfd);
    if (found != caches_by_archive().end()) {
      const std::vector<htab *> caches = std::move(found->second);
      caches_by_archive().erase(found);
      for (htab *cache : caches) close_cache(cache);
    }
  }

  archive_member_data *record = abfd->member_data;
  if (record != nullptr && record->parent_cache != nullptr) {
    const archive_cache_entry key{record->cache_key, nullptr};
    auto *cache = static_cast<htab *>(record->parent_cache);
    void **slot = htab_find_slot_with_hash(cache, &key, hash_file_ptr(&key), NO_INSERT);
    if (slot != nullptr) {
      if (static_cast<archive_cache_entry *>(*slot)->member != abfd)
        veld_assert(__FILE__, __LINE__);
      htab_clear_slot(cache, slot);
    }
  }
  return true;
}
