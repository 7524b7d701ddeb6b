// Writing Unix `ar` archives, ordinary and thin: member headers made from
// the files, the long-name table, the SVR4 symbol map, and the copying of
// member data.  The layout is exactly what the archive reader accepts.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/filenames.h"
#include "support/getpwd.h"
#include "support/lrealpath.h"
#include "support/replace_file.h"
#include "veld/archive.h"
#include "veld/libveld.h"

namespace {

// ---- header fields ------------------------------------------------------------

// Formatting buffers of the field writers, one per process.
char spacepad_text[20];
char sizepad_text[21];

constexpr mode_t FIXED_MODE = 0644;
constexpr size_t COPY_CHUNK = 8192;

archive_member_header *header_of(veld *member) {
  return reinterpret_cast<archive_member_header *>(member->member_data->header);
}

void fill_blank_header(archive_member_header *hdr) {
  std::memset(hdr, ' ', ARCHIVE_HEADER_SIZE);
  std::memcpy(hdr->trailer, ARFMAG, 2);
}

// Records the member as the input that failed, with the code it left.
void report_input_error(veld *member) {
  veld_error_type code = veld_get_error();
  // An input error wraps an ordinary code only.
  if (code >= veld_error_on_input) code = veld_error_system_call;
  veld_set_error(veld_error_on_input, member, code);
}

bool write_all(const void *bytes, size_t size, veld *archive) {
  return veld_bwrite(bytes, static_cast<veld_size>(size), archive) ==
         static_cast<veld_file_offset>(size);
}

// ---- header records -------------------------------------------------------------

struct FileStatus {
  int32_t date;
  int32_t uid;
  int32_t gid;
  uint32_t mode;
  uint64_t size;
};

// The header record of a member that has none: its date, owner, group,
// mode and size from the file (or the memory image), in one C-heap block
// with the 60 header bytes.
archive_member_record header_record_from_file(veld *archive, veld *member) {
  FileStatus status{};
  if ((member->flags & VELD_IN_MEMORY) != 0) {
    status.date = static_cast<int32_t>(std::time(nullptr));
    status.mode = FIXED_MODE;
    status.size = static_cast<const veld_in_memory *>(member->stream)->size;
  } else {
    struct stat st;
    if (member->filename == nullptr || ::stat(member->filename, &st) != 0) {
      veld_set_error(veld_error_system_call);
      return nullptr;
    }
    status.date = static_cast<int32_t>(st.st_mtime);
    status.uid = static_cast<int32_t>(st.st_uid);
    status.gid = static_cast<int32_t>(st.st_gid);
    status.mode = static_cast<uint32_t>(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
  }
  if ((archive->flags & VELD_FIXED_ARCHIVE_STAMPS) != 0) {
    status.date = 0;
    status.uid = 0;
    status.gid = 0;
    status.mode = FIXED_MODE;
  }
  // Member data is counted in 32 bits: a larger file would be stored cut.
  if (status.size > 0xFFFFFFFFu) {
    veld_set_error(veld_error_file_too_big);
    return nullptr;
  }

  auto *block = static_cast<unsigned char *>(
      veld_zmalloc(sizeof(archive_member_data) + ARCHIVE_HEADER_SIZE));
  if (block == nullptr) return nullptr;
  archive_member_record record(reinterpret_cast<archive_member_data *>(block));
  record->header = reinterpret_cast<char *>(block + sizeof(archive_member_data));
  auto *hdr = reinterpret_cast<archive_member_header *>(record->header);
  fill_blank_header(hdr);
  _veld_ar_spacepad(hdr->date, sizeof hdr->date, "%-12ld", status.date);
  _veld_ar_spacepad(hdr->uid, sizeof hdr->uid, "%ld", status.uid);
  _veld_ar_spacepad(hdr->gid, sizeof hdr->gid, "%ld", status.gid);
  _veld_ar_spacepad(hdr->mode, sizeof hdr->mode, "%-8lo", static_cast<int32_t>(status.mode));
  if (!_veld_ar_sizepad(hdr->size, status.size)) return nullptr;
  record->data_size = static_cast<uint32_t>(status.size);
  return record;
}

// ---- thin-archive names -------------------------------------------------------------

// The file a thin archive refers to for a member: the member's own file, or
// the ordinary archive it was taken from.
const char *thin_member_file(const veld *member) {
  if (member->parent_archive != nullptr && !member->parent_archive->thin_archive)
    return member->parent_archive->filename;
  return member->filename;
}

// The member file `path` as seen from the directory of the archive file
// `reference`, both taken by their full names where the host gives them;
// nothing when they cannot be related, with veld_error_system_call.
std::optional<std::string> relative_to_archive(const char *path, const char *reference) {
  const char *pwd = getpwd();
  const archive_heap_ptr<char> full_path(lrealpath_keep_case(path));
  const archive_heap_ptr<char> full_reference(lrealpath_keep_case(reference));
  // Both full names are absolute, unless the working directory could not be
  // read.
  std::optional<std::string> result = _veld_relative_member_path(
      full_path ? full_path.get() : path, full_reference ? full_reference.get() : reference,
      pwd != nullptr ? std::string_view(pwd) : std::string_view());
  if (!result) veld_set_error(veld_error_system_call);
  return result;
}

// What a thin archive stores for a member file: an absolute name as it is,
// any other name relative to the archive's directory, which is where the
// reader looks.  Nothing on failure.
std::optional<std::string> thin_stored_name(const veld *archive, const char *file) {
  if (is_absolute_path(file)) return std::string(file);
  return relative_to_archive(file, archive->filename);
}

// The long-name reference of a thin-archive member taken from an ordinary
// archive: the table offset, a colon, and the member's header position in
// that archive.
bool put_nested_reference(char *field, size_t room, uint32_t offset, veld_file_offset origin) {
  const veld_file_offset header_pos = origin - ARCHIVE_HEADER_SIZE;
  // The reader takes the position as a signed 32-bit number.
  if (header_pos < 0 || header_pos > INT32_MAX) {
    veld_set_error(veld_error_file_too_big);
    return false;
  }
  char text[24];
  const int written = std::snprintf(text, sizeof text, "%-ld:", static_cast<long>(offset));
  const size_t length = std::min<size_t>(static_cast<size_t>(written), room);
  std::memcpy(field, text, length);
  _veld_ar_spacepad(field + length, room - length, "%-ld", static_cast<int32_t>(header_pos));
  return true;
}

// ---- the symbol map -------------------------------------------------------------------

constexpr flagword MAP_SYMBOL_FLAGS =
    VELD_SYM_GLOBAL | VELD_SYM_WEAK | VELD_SYM_INDIRECT | VELD_SYM_UNIQUE;

bool goes_into_map(const veld_symbol *symbol) {
  const veld_section *section = symbol->section;
  if (section == nullptr || veld_is_und_section(section)) return false;
  return (symbol->flags & MAP_SYMBOL_FLAGS) != 0 || (section->flags & VELD_SEC_IS_COMMON) != 0;
}

// The symbol tables of a descriptor reading through a caller's stream keep
// that stream's record in the same pool; releasing the pool would cut the
// descriptor off from its data before it is copied.
bool can_free_cached_info(const veld *member) {
  return !(member->stream_ops == &opncls_iovec && member->parent_archive == nullptr);
}

// ---- member data ------------------------------------------------------------------

enum class CopyResult { copied, read_failed, write_failed };

// Reads the member's `data_size` bytes from its start in chunks and hands
// each to `write`.  A short read leaves `veld_error_file_truncated`, unless
// the host failed (`veld_error_system_call`).
template <class Write>
CopyResult copy_data_of(veld *member, Write write) {
  if (veld_seek(member, 0, SEEK_SET) != 0) return CopyResult::read_failed;
  static unsigned char buffer[COPY_CHUNK];
  uint32_t remaining = member->member_data->data_size;
  while (remaining > 0) {
    const veld_size amount = remaining < COPY_CHUNK ? remaining : COPY_CHUNK;
    errno = 0;
    if (veld_bread(buffer, amount, member) != static_cast<veld_file_offset>(amount)) {
      if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
      return CopyResult::read_failed;
    }
    if (!write(buffer, amount)) return CopyResult::write_failed;
    remaining -= amount;
  }
  return CopyResult::copied;
}

// The data of small member files, taken while the symbol-map pass has the
// file open and its bytes in the read window, and kept until the members
// are written: in memory while it fits one buffer, else in an unnamed
// temporary file.  Without it every member file is opened once more for
// its data, since the open-file cache holds only a few files and the map
// pass has gone through all of them by then.  Anything the spill cannot do
// (no temporary file, a failed read or write) leaves the member to be
// copied from its own file as before, where a failure is reported.
//
// take() is called for every member in list order during the map pass,
// and copy_to() for every member in the same order afterwards.
class MemberSpill {
 public:
  MemberSpill() = default;
  MemberSpill(const MemberSpill &) = delete;
  MemberSpill &operator=(const MemberSpill &) = delete;
  ~MemberSpill() {
    if (fd_ >= 0) ::close(fd_);
  }

  void disable() { broken_ = true; }

  // Takes the member's data, if it is a small file that was just read.
  void take(veld *member) {
    const uint32_t size = member->member_data->data_size;
    bool kept = false;
    if (!broken_ && member->stream_ops == &cache_iovec && member->parent_archive == nullptr &&
        size <= SPILL_LIMIT && member->stream != nullptr) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(SPILL_LIMIT);
      if (buffered_ + size > SPILL_LIMIT && !flush()) {
        broken_ = true;
      } else {
        // A read that fails here is reported when the member is copied.
        const veld_error_type code = veld_get_error();
        const int saved_errno = errno;
        size_t end = buffered_;
        kept = copy_data_of(member, [&](const void *bytes, veld_size amount) {
                 std::memcpy(buffer_.get() + end, bytes, amount);
                 end += amount;
                 return true;
               }) == CopyResult::copied;
        if (kept) {
          buffered_ = end;
        } else {
          veld_set_error(code);
          errno = saved_errno;
        }
      }
    }
    spilled_.push_back(kept);
  }

  // Copies the member's data from the spill to the archive: copied, or
  // write_failed for a failed archive write; read_failed means the spill
  // does not have it and the member's own file is to be read.
  CopyResult copy_to(veld *archive, veld *member) {
    const size_t index = next_++;
    if (index >= spilled_.size() || !spilled_[index]) return CopyResult::read_failed;
    const uint32_t size = member->member_data->data_size;
    const veld_file_offset start = cursor_;
    cursor_ += size;
    if (!reading_) {
      reading_ = true;
      // What is left in the buffer goes to the file, unless the file was
      // never needed: then the buffer holds it all.
      if (fd_ >= 0 && !flush()) broken_ = true;
      window_start_ = 0;
      window_length_ = fd_ >= 0 ? 0 : buffered_;
    }
    if (broken_ || !fill(start, size)) {
      broken_ = true;
      return CopyResult::read_failed;
    }
    if (!write_all(buffer_.get() + (start - window_start_), size, archive))
      return CopyResult::write_failed;
    return CopyResult::copied;
  }

 private:
  // Members up to the size of the cache's read window are in memory once
  // read; larger ones would pass through the disk twice for one open.
  static constexpr uint32_t SPILL_LIMIT = 64 * 1024;

  // Writes the buffer to the file, making the file first.
  bool flush() {
    if (fd_ < 0 && (fd_ = support::open_unnamed_temporary()) < 0) return false;
    for (size_t done = 0; done < buffered_;) {
      const ssize_t wrote = ::write(fd_, buffer_.get() + done, buffered_ - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<size_t>(wrote);
    }
    buffered_ = 0;
    return true;
  }

  // Makes the buffer hold the `size` bytes at `start`, reading ahead.
  bool fill(veld_file_offset start, uint32_t size) {
    if (start >= window_start_ &&
        start + size <= window_start_ + static_cast<veld_file_offset>(window_length_))
      return true;
    if (fd_ < 0) return false;
    size_t length = 0;
    while (length < size) {
      const ssize_t got = ::pread(fd_, buffer_.get() + length, SPILL_LIMIT - length,
                                  static_cast<off_t>(start + length));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      length += static_cast<size_t>(got);
    }
    window_start_ = start;
    window_length_ = length;
    return true;
  }

  int fd_ = -1;
  // Bytes to be written while members are taken, then the window the file
  // is read back through.
  std::unique_ptr<unsigned char[]> buffer_;
  size_t buffered_ = 0;
  veld_file_offset window_start_ = 0;
  size_t window_length_ = 0;
  std::vector<bool> spilled_;  // by member, in list order
  size_t next_ = 0;            // the member copy_to() expects next
  veld_file_offset cursor_ = 0;  // where its data starts, if spilled
  bool reading_ = false;
  bool broken_ = false;
};

// Collects the names of the symbols that the members define, in member
// order, and writes the map through the archive target's `write_armap`.
// Each member's data goes to `spill` while its file is open.
bool compute_and_write_armap(veld *arch, unsigned int elength, MemberSpill &spill) {
  veld_size map_capacity = 1024;
  auto *map = static_cast<veld_armap_entry *>(
      veld_malloc2(map_capacity, sizeof(veld_armap_entry)));
  if (map == nullptr) return false;
  // Every name copied below comes after this mark, which frees them all.
  void *mark = veld_alloc(arch, 1);
  if (mark == nullptr) {
    std::free(map);
    return false;
  }

  while (arch->member_list != nullptr && arch->member_list->filename != nullptr &&
         std::strcmp(arch->member_list->filename, "__.SYMDEF") == 0)
    arch->member_list = arch->member_list->archive_link;

  veld_symbol **symbols = nullptr;
  long symbols_size = 0;
  veld_size count = 0;
  uint64_t string_size = 0;
  auto finish = [&](bool result) {
    std::free(symbols);
    std::free(map);
    veld_release(arch, mark);
    return result;
  };

  for (veld *member = arch->member_list; member != nullptr; member = member->archive_link) {
    // A member whose memory the caller gave back gets it again for its
    // recognition; one that is no object gives it back once more.
    const bool had_memory = member->pool != nullptr;
    const bool object = veld_check_format(member, veld_object);
    spill.take(member);
    if (!object) {
      if (!had_memory && member->format == veld_unknown) veld_release_memory(member);
      continue;
    }
    if ((member->flags & VELD_HAS_SYMS) == 0) continue;
    const long storage = member->target->get_symtab_upper_bound(member);
    if (storage < 0) return finish(false);
    if (storage > 0) {
      if (storage > symbols_size) {
        std::free(symbols);
        symbols = nullptr;
        if (static_cast<unsigned long>(storage) > 0xFFFFFFFFu) {
          veld_set_error(veld_error_no_memory);
          return finish(false);
        }
        symbols = static_cast<veld_symbol **>(veld_malloc(static_cast<veld_size>(storage)));
        if (symbols == nullptr) return finish(false);
        symbols_size = storage;
      }
      const long symbol_count = member->target->canonicalize_symtab(member, symbols);
      if (symbol_count < 0) return finish(false);
      for (long i = 0; i < symbol_count; ++i) {
        const veld_symbol *symbol = symbols[i];
        if (!goes_into_map(symbol)) continue;
        if (count == map_capacity) {
          if (map_capacity > 0x7FFFFFFFu / sizeof(veld_armap_entry)) {
            veld_set_error(veld_error_no_memory);
            return finish(false);
          }
          auto *grown = static_cast<veld_armap_entry *>(
              veld_realloc(map, 2 * map_capacity * sizeof(veld_armap_entry)));
          if (grown == nullptr) return finish(false);
          map = grown;
          map_capacity *= 2;
        }
        const size_t length = std::strlen(symbol->name);
        auto **cell = static_cast<const char **>(veld_alloc(arch, sizeof(const char *)));
        auto *copy = cell == nullptr ? nullptr
                                     : static_cast<char *>(veld_alloc(
                                           arch, static_cast<veld_size>(length + 1)));
        if (copy == nullptr) return finish(false);
        std::memcpy(copy, symbol->name, length + 1);
        *cell = copy;
        map[count].name = cell;
        map[count].member = member;
        string_size += length + 1;
        ++count;
        if (string_size > 0x7FFFFFFFu) {
          veld_set_error(veld_error_file_too_big);
          return finish(false);
        }
      }
    }
    if (can_free_cached_info(member) && !member->target->free_cached_info(member))
      return finish(false);
  }

  return finish(arch->target->write_armap(arch, elength, map, count,
                                          static_cast<int>(string_size)));
}

// Copies the member's data after its header: `data_size` bytes, from the
// spill when it holds them, else from the member in chunks; then a pad byte
// to keep the next header even.
bool copy_member_data(veld *archive, veld *member, MemberSpill &spill) {
  CopyResult result = spill.copy_to(archive, member);
  if (result == CopyResult::read_failed)
    result = copy_data_of(member, [archive](const void *bytes, veld_size amount) {
      return write_all(bytes, amount, archive);
    });
  if (result == CopyResult::read_failed) report_input_error(member);
  if (result != CopyResult::copied) return false;
  if (member->member_data->data_size % 2 != 0 && !write_all("\n", 1, archive)) return false;
  return true;
}

bool refuses_archive_headers(const veld_target *target) {
  return target->write_ar_hdr == static_cast<bool (*)(veld *, veld *)>(veld_false);
}

}  // namespace

// ---- field writers ----------------------------------------------------------------------

void _veld_ar_spacepad(char *field, size_t width, const char *format, int32_t value) {
  // Every format used here takes one `long`.
  std::snprintf(spacepad_text, sizeof spacepad_text, format, static_cast<long>(value));
  const size_t length = std::strlen(spacepad_text);
  if (length < width) {
    std::memcpy(field, spacepad_text, length);
    std::memset(field + length, ' ', width - length);
  } else {
    std::memcpy(field, spacepad_text, width);
  }
}

bool _veld_ar_sizepad(char *field, uint64_t size) {
  std::snprintf(sizepad_text, sizeof sizepad_text, "%-10llu",
                static_cast<unsigned long long>(size));
  if (std::strlen(sizepad_text) > 10) {
    veld_set_error(veld_error_file_too_big);
    return false;
  }
  std::memcpy(field, sizepad_text, 10);
  return true;
}

bool veld_write_bigendian_4byte_int(veld *abfd, uint32_t value) {
  unsigned char bytes[4];
  veld_putb32(value, bytes);
  return write_all(bytes, sizeof bytes, abfd);
}

// ---- paths ------------------------------------------------------------------------------

std::optional<std::string> _veld_relative_member_path(const char *path, const char *reference,
                                                      std::string_view working_directory) {
  const char *rest = path;
  const char *ref = reference;
  // A relative name cannot be related to an absolute one.
  if (is_absolute_path(rest) != is_absolute_path(ref)) return std::nullopt;

  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  const auto separator_in = [&](const char *text) -> const char * {
    for (; *text != '\0'; ++text)
      if (is_separator(*text)) return text;
    return nullptr;
  };
  // Drop the leading directories the two have in common.
  for (;;) {
    const char *end_path = separator_in(rest);
    const char *end_ref = separator_in(ref);
    if (end_path == nullptr || end_ref == nullptr) break;
    const auto length = static_cast<size_t>(end_path - rest);
    if (length != static_cast<size_t>(end_ref - ref) || host_filename_ncmp(rest, ref, length) != 0)
      break;
    rest = end_path + 1;
    ref = end_ref + 1;
  }

  // Each directory left in the reference is a step up from the archive,
  // each ".." a step down into the working directory's components.
  size_t up = 0;
  size_t down = 0;
  for (size_t i = 0; ref[i] != '\0'; ++i) {
    if (!is_separator(ref[i])) continue;
    if (i >= 2 && ref[i - 1] == '.' && ref[i - 2] == '.')
      ++down;
    else
      ++up;
  }
  // The last `down` components of the working directory lead back from the
  // archive's directory to where the path starts.
  std::string_view down_text;
  if (down > 0) {
    size_t start = working_directory.size();
    size_t found = 0;
    while (found < down && start > 0) {
      --start;
      if (is_separator(working_directory[start])) ++found;
    }
    if (found < down || working_directory.empty()) return std::nullopt;
    down_text = working_directory.substr(start + 1);
  }

  std::string result;
  for (size_t i = 0; i < up; ++i) result += "../";
  if (down > 0) {
    result += down_text;
    result += '/';
  }
  result += rest;
  return result;
}

const char *adjust_relative_path(const char *path, const char *reference) {
  // The result's buffer lives for the process, grown when a result does not
  // fit and never shrunk.
  static archive_heap_ptr<char> result;
  static size_t result_size = 0;

  const std::optional<std::string> relative = relative_to_archive(path, reference);
  if (!relative) return nullptr;
  const size_t needed = relative->size() + 1;
  if (needed > result_size) {
    result.reset();
    result_size = 0;
    result.reset(static_cast<char *>(veld_malloc(static_cast<veld_size>(needed))));
    if (!result) return nullptr;
    result_size = needed;
  }
  std::memcpy(result.get(), relative->c_str(), needed);
  return result.get();
}

// ---- target slots -----------------------------------------------------------------------

void veld_dont_truncate_arname(veld *abfd, const char *pathname, char *arhdr) {
  const size_t maxlen = abfd->target->ar_max_namelen;
  const char pad = abfd->target->ar_pad_char;
  const char *base = dos_lbasename(pathname);
  const size_t length = std::strlen(base);
  if ((abfd->flags & VELD_CUT_MEMBER_NAMES) != 0) {
    if (length <= maxlen) {
      std::memcpy(arhdr, base, length);
      if (length < maxlen) arhdr[length] = pad;
    } else {
      std::memcpy(arhdr, base, maxlen);
    }
    return;
  }
  if (length <= maxlen) {
    std::memcpy(arhdr, base, length);
    if (length < maxlen || (length == maxlen && length < 16)) arhdr[length] = pad;
  }
}

bool _veld_archive_coff_construct_extended_name_table(veld *abfd, char **tabloc,
                                                      veld_size *tablen, const char **name) {
  *name = "//";
  *tabloc = nullptr;
  *tablen = 0;
  const size_t maxname = abfd->target->ar_max_namelen;
  const bool thin = abfd->thin_archive;
  const bool cut = (abfd->flags & VELD_CUT_MEMBER_NAMES) != 0;

  // Sizing: which members need an entry, and how long the table gets.
  uint64_t total = 0;
  const char *previous = nullptr;
  for (veld *member = abfd->member_list; member != nullptr; member = member->archive_link) {
    if (thin) {
      const char *file = thin_member_file(member);
      if (previous != nullptr && host_filename_cmp(previous, file) == 0) continue;
      previous = file;
      const std::optional<std::string> stored = thin_stored_name(abfd, file);
      if (!stored) return false;
      total += stored->size() + 2;
      continue;
    }
    const char *base = dos_lbasename(member->filename);
    size_t length = std::strlen(base);
    if (length > maxname) {
      if (!cut) {
        total += length + 2;
        continue;
      }
      length = maxname;
    }
    // A name that fits goes into the header itself.
    char *field = header_of(member)->name;
    const char pad = member->target->ar_pad_char;
    if (filename_ncmp(base, field, length) != 0 || (length < 16 && field[length] != pad)) {
      std::memcpy(field, base, length);
      if (length < maxname || (length == maxname && length < 16)) field[length] = pad;
    }
  }
  if (total == 0) return true;
  if (total > 0xFFFFFFFFu) {
    veld_set_error(veld_error_file_too_big);
    return false;
  }

  auto *table = static_cast<char *>(veld_zalloc(abfd, static_cast<veld_size>(total)));
  if (table == nullptr) return false;
  *tabloc = table;
  *tablen = static_cast<veld_size>(total);

  // Writing: the entries, and each member's reference to its entry.
  size_t position = 0;
  size_t previous_offset = 0;
  previous = nullptr;
  for (veld *member = abfd->member_list; member != nullptr; member = member->archive_link) {
    const char *file = nullptr;
    std::optional<std::string> thin_name;
    std::string_view stored;
    bool reused = false;
    if (thin) {
      file = thin_member_file(member);
      reused = previous != nullptr && host_filename_cmp(previous, file) == 0;
      if (!reused) {
        thin_name = thin_stored_name(abfd, file);
        if (!thin_name) return false;
        stored = *thin_name;
      }
    } else {
      stored = dos_lbasename(member->filename);
      if (stored.size() <= maxname) continue;
    }

    size_t offset = previous_offset;
    if (!reused) {
      const size_t length = stored.size();
      if (position + length + 2 > total) VELD_FAIL();  // both passes name the same texts
      offset = position;
      std::memcpy(table + position, stored.data(), length);
      table[position + length] = '/';
      table[position + length + 1] = '\n';
      position += length + 2;
      previous = file;
      previous_offset = offset;
    }

    char *field = header_of(member)->name;
    field[0] = member->target->ar_pad_char;
    if (thin && member->origin != 0) {
      if (!put_nested_reference(field + 1, maxname - 1, static_cast<uint32_t>(offset),
                                member->origin))
        return false;
    } else {
      _veld_ar_spacepad(field + 1, maxname - 1, "%-ld", static_cast<int32_t>(offset));
    }
  }
  return true;
}

bool coff_write_armap(veld *arch, unsigned int elength, veld_armap_entry *map,
                      unsigned int map_count, int stridx) {
  uint64_t map_size = 4 + uint64_t{4} * map_count + static_cast<uint64_t>(stridx);
  const bool padded = map_size % 2 != 0;
  if (padded) ++map_size;

  archive_member_header hdr;
  fill_blank_header(&hdr);
  hdr.name[0] = '/';
  const bool fixed = (arch->flags & VELD_FIXED_ARCHIVE_STAMPS) != 0;
  _veld_ar_spacepad(hdr.date, sizeof hdr.date, "%ld",
                    fixed ? 0 : static_cast<int32_t>(std::time(nullptr)));
  _veld_ar_spacepad(hdr.uid, sizeof hdr.uid, "%ld", 0);
  _veld_ar_spacepad(hdr.gid, sizeof hdr.gid, "%ld", 0);
  _veld_ar_spacepad(hdr.mode, sizeof hdr.mode, "%-7lo", 0);
  if (!_veld_ar_sizepad(hdr.size, map_size)) return false;
  if (!write_all(&hdr, ARCHIVE_HEADER_SIZE, arch)) return false;
  if (!veld_write_bigendian_4byte_int(arch, map_count)) return false;

  // Every entry gets the header position of its member.
  uint64_t position = uint64_t{elength} + map_size + ARCHIVE_MAGIC_SIZE + ARCHIVE_HEADER_SIZE;
  unsigned int entry = 0;
  for (veld *member = arch->member_list; member != nullptr && entry < map_count;
       member = member->archive_link) {
    for (; entry < map_count && map[entry].member == member; ++entry) {
      if (position > 0xFFFFFFFFu) {
        veld_set_error(veld_error_file_truncated);
        return false;
      }
      if (!veld_write_bigendian_4byte_int(arch, static_cast<uint32_t>(position))) return false;
    }
    position += ARCHIVE_HEADER_SIZE;
    if (!arch->thin_archive) {
      position += member->member_data->data_size;
      position += position % 2;
    }
  }

  for (unsigned int i = 0; i < map_count; ++i) {
    const char *name = *map[i].name;
    if (!write_all(name, std::strlen(name) + 1, arch)) return false;
  }
  if (padded && !write_all("", 1, arch)) return false;
  return true;
}

bool _veld_generic_write_ar_hdr(veld *archive, veld *abfd) {
  return write_all(abfd->member_data->header, ARCHIVE_HEADER_SIZE, archive);
}

// ---- the archive --------------------------------------------------------------------------

bool _veld_write_archive_contents(veld *arch) {
  const bool make_map = arch->has_symbol_map;
  bool has_objects = false;

  for (veld *member = arch->member_list; member != nullptr; member = member->archive_link) {
    if (member->direction == veld_write_direction || member->direction == veld_both_direction) {
      veld_set_error(veld_error_invalid_operation);
      report_input_error(member);
      return false;
    }
    if (member->member_data == nullptr) {
      member->member_data = header_record_from_file(arch, member).release();
      if (member->member_data == nullptr) {
        report_input_error(member);
        return false;
      }
      arch->target->truncate_arname(arch, member->filename, member->member_data->header);
    } else if (member->member_data->name_extra != 0) {
      // A member taken from a BSD archive: its header counts the inline
      // name in the size, but only the data is copied.
      if (!_veld_ar_sizepad(header_of(member)->size, member->member_data->data_size)) {
        report_input_error(member);
        return false;
      }
    }
    if (make_map && !has_objects) has_objects = veld_check_format(member, veld_object);
  }

  char *table = nullptr;
  veld_size table_length = 0;
  const char *table_name = nullptr;
  if (!arch->target->construct_extended_name_table(arch, &table, &table_length, &table_name))
    return false;

  if (veld_seek(arch, 0, SEEK_SET) != 0) return false;
  if (!write_all(arch->thin_archive ? ARMAGT : ARMAG, ARCHIVE_MAGIC_SIZE, arch)) return false;

  MemberSpill spill;
  // A thin archive copies no data.
  if (arch->thin_archive) spill.disable();
  if (make_map && has_objects) {
    const unsigned int elength =
        table_length == 0 ? 0 : table_length + ARCHIVE_HEADER_SIZE + table_length % 2;
    if (!compute_and_write_armap(arch, elength, spill)) return false;
  }

  if (table_length != 0) {
    archive_member_header hdr;
    fill_blank_header(&hdr);
    std::memcpy(hdr.name, table_name, std::min(std::strlen(table_name), sizeof hdr.name));
    if (!_veld_ar_sizepad(hdr.size, (uint64_t{table_length} + 1) & ~uint64_t{1})) return false;
    if (!write_all(&hdr, ARCHIVE_HEADER_SIZE, arch) || !write_all(table, table_length, arch))
      return false;
    if (table_length % 2 != 0 && !write_all("\n", 1, arch)) return false;
  }

  for (veld *member = arch->member_list; member != nullptr; member = member->archive_link) {
    // A member read through a format without archive support still gets
    // the plain header that the archive's own format writes.
    const veld_target *writer =
        refuses_archive_headers(member->target) ? arch->target : member->target;
    if (!writer->write_ar_hdr(arch, member)) return false;
    if (!arch->thin_archive && !copy_member_data(arch, member, spill)) return false;
  }

  if (make_map && has_objects) {
    for (int tries = 0; tries < 5; ++tries) {
      if (arch->target->update_armap_timestamp(arch)) break;
      _veld_error_handler(veld_text("Warning: writing archive was slow: rewriting timestamp\n"));
    }
  }
  // Buffered bytes that cannot be written (a full disk) fail the writing
  // here, while the descriptor is still open, rather than when its file is
  // closed.
  return veld_flush(arch) == 0;
}

// ---- creating archives --------------------------------------------------------------------

namespace {

bool is_archive_being_written(const veld *abfd) {
  if (abfd != nullptr && abfd->format == veld_archive &&
      (abfd->direction == veld_write_direction || abfd->direction == veld_both_direction))
    return true;
  veld_set_error(veld_error_invalid_operation);
  return false;
}

}  // namespace

bool veld_set_archive_head(veld *archive, veld *first_member) {
  if (!is_archive_being_written(archive)) return false;
  archive->member_list = first_member;
  return true;
}

bool veld_set_thin_archive(veld *archive, bool thin) {
  if (!is_archive_being_written(archive)) return false;
  archive->thin_archive = thin;
  return true;
}

bool veld_set_archive_symbol_map(veld *archive, bool write_map) {
  if (!is_archive_being_written(archive)) return false;
  archive->has_symbol_map = write_map;
  return true;
}

bool veld_set_archive_flags(veld *archive, flagword flags) {
  constexpr flagword allowed = VELD_FIXED_ARCHIVE_STAMPS | VELD_CUT_MEMBER_NAMES;
  if (!is_archive_being_written(archive)) return false;
  if ((flags & ~allowed) != 0) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  archive->flags = (archive->flags & ~allowed) | flags;
  return true;
}
