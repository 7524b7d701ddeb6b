// Internal interface of the archive reader: the on-file member header, the
// per-member and per-archive records and the generic archive operations that
// fill the archive slots of the target vectors.
#ifndef VELD_ARCHIVE_H
#define VELD_ARCHIVE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veld/veld.h"

struct htab;

inline constexpr unsigned ARCHIVE_MAGIC_SIZE = 8;
inline constexpr char ARMAG[] = "!<arch>\n";
inline constexpr char ARMAGT[] = "!<thin>\n";
inline constexpr char ARMAGB[] = "!<bout>\n";
inline constexpr char ARFMAG[] = "`\n";

// The 60-byte member header: blank-padded ASCII fields.
struct archive_member_header {
  char name[16];
  char date[12];
  char uid[6];
  char gid[6];
  char mode[8];
  char size[10];
  char trailer[2];
};
inline constexpr unsigned ARCHIVE_HEADER_SIZE = 60;
static_assert(sizeof(archive_member_header) == ARCHIVE_HEADER_SIZE);

// One entry of an archive's symbol map.
struct archive_symbol {
  const char *name;              // inside the map's string area
  veld_file_offset member_pos;   // header position of the defining member
};

// Per-archive record (`format_data` of an archive descriptor).
struct archive_data {
  veld_file_offset first_member_pos;
  htab *cache;
  archive_symbol *map_symbols;
  uint32_t map_symbol_count;
  char *long_names;
  uint32_t long_names_size;
};

// Member cache entry, allocated from the archive's pool.
struct archive_cache_entry {
  veld_file_offset pos;
  veld *member;
};

inline archive_data *veld_ardata(veld *abfd) {
  return static_cast<archive_data *>(abfd->format_data);
}
// The copy of a member's header held in its member record.
inline const archive_member_header *member_header(const archive_member_data *record) {
  return reinterpret_cast<const archive_member_header *>(record->header);
}

// Blocks of the C heap held by the archive code until they are handed on:
// member records (one block each, header copy and name included) and cache
// entries.
struct archive_heap_free {
  void operator()(void *block) const { std::free(block); }
};
template <class T>
using archive_heap_ptr = std::unique_ptr<T, archive_heap_free>;
using archive_member_record = archive_heap_ptr<archive_member_data>;

// Recogniser and archive slots of the ELF targets.
const veld_target *veld_generic_archive_p(veld *abfd);
bool _veld_slurp_extended_name_table(veld *abfd);
archive_member_data *_veld_generic_read_ar_hdr(veld *abfd);
veld *_veld_get_elt_at_filepos(veld *archive, veld_file_offset filepos);
veld *veld_generic_openr_next_archived_file(veld *archive, veld *last_file);
veld *_veld_generic_get_elt_at_index(veld *archive, veld_size index);
int veld_generic_stat_arch_elt(veld *abfd, struct stat *buf);
bool _veld_generic_mkarchive(veld *abfd);
bool _veld_archive_close_and_cleanup(veld *abfd);

// One symbol of the map being written: a cell in the archive's pool holding
// the address of the name's copy (also in the pool), and the member that
// defines the symbol.
struct veld_armap_entry {
  const char **name;
  veld *member;
};

// Writing, for the write slots of the targets.
bool _veld_write_archive_contents(veld *abfd);
bool _veld_archive_coff_construct_extended_name_table(veld *abfd, char **tabloc,
                                                      veld_size *tablen, const char **name);
void veld_dont_truncate_arname(veld *abfd, const char *pathname, char *arhdr);
bool coff_write_armap(veld *arch, unsigned int elength, veld_armap_entry *map,
                      unsigned int map_count, int stridx);
bool _veld_generic_write_ar_hdr(veld *archive, veld *abfd);

// Header fields: `value` formatted with `format` (one `long` conversion),
// blank-padded to `width` or cut to it.
void _veld_ar_spacepad(char *field, size_t width, const char *format, int32_t value);
// The 10-character size field; a size of more than 10 digits fails with
// veld_error_file_too_big.
bool _veld_ar_sizepad(char *field, uint64_t size);
bool veld_write_bigendian_4byte_int(veld *abfd, uint32_t value);
// The name of the file `path` as seen from the directory of the file
// `reference`, with '/' between components.  The text stays valid until
// the next call; null on failure, with the error code set.
const char *adjust_relative_path(const char *path, const char *reference);
// The same for names already made full: the common leading directories are
// dropped, each further directory of `reference` is a step up ("../") and
// each ".." in it a step down into the last components of
// `working_directory`.  Nothing when a relative name meets an absolute one
// or the working directory has too few components.
std::optional<std::string> _veld_relative_member_path(const char *path, const char *reference,
                                                      std::string_view working_directory);

// Symbol maps.
bool veld_slurp_armap(veld *abfd);
bool do_slurp_bsd_armap(veld *abfd);

// Member cache callbacks.
uint32_t hash_file_ptr(const void *entry);
int eq_file_ptr(const void *entry, const void *key);
int archive_close_worker(void **slot, void *unused);

#endif
