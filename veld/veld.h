// The object-file library: the one public header that programs include.
//
// Every open file, archive member or memory image is a descriptor (`veld`).
// Operations return true/false or a pointer/null; the reason for a failure
// stays in the process-wide error code (veld_get_error).  The library is
// single-threaded: the error code, the id counters and the open-file cache
// are unlocked globals.
#ifndef VELD_VELD_H
#define VELD_VELD_H

#include <sys/stat.h>  // struct stat of the stat callbacks

#include <cstdint>
#include <cstdio>

struct objalloc;

// ---- descriptors, memory, errors, streams, sections ----

// Scalar types: 32-bit target addresses and counts, 64-bit file positions.
typedef uint32_t veld_vma;
typedef int32_t veld_signed_vma;
typedef uint32_t veld_size;
typedef int64_t veld_file_offset;
typedef uint64_t veld_uint64;
typedef int64_t veld_int64;
typedef unsigned char veld_byte;
typedef uint32_t flagword;

enum veld_format : int {
  veld_unknown = 0,
  veld_object = 1,
  veld_archive = 2,
  veld_core = 3,
  veld_type_end = 4  // number of formats, not a format
};

enum veld_direction : int {
  veld_no_direction = 0,
  veld_read_direction = 1,
  veld_write_direction = 2,
  veld_both_direction = 3
};

// Descriptor flags (`flags` of `veld`).
constexpr flagword VELD_NO_FLAGS = 0x0;
constexpr flagword VELD_HAS_RELOC = 0x1;
constexpr flagword VELD_EXECUTABLE = 0x2;
constexpr flagword VELD_HAS_SYMS = 0x10;
constexpr flagword VELD_DYNAMIC = 0x40;
constexpr flagword VELD_DEMAND_PAGED = 0x100;
constexpr flagword VELD_CUT_MEMBER_NAMES = 0x400;
constexpr flagword VELD_IN_MEMORY = 0x800;
constexpr flagword VELD_FIXED_ARCHIVE_STAMPS = 0x4000;
constexpr flagword VELD_COMPRESS = 0x8000;
constexpr flagword VELD_DECOMPRESS = 0x10000;
constexpr flagword VELD_PLUGIN_FLAG = 0x20000;
// The only flags kept when recognition resets a descriptor.
constexpr flagword VELD_FLAGS_SAVED = 0x38800;

enum veld_error_type : int {
  veld_error_none = 0,
  veld_error_system_call,
  veld_error_invalid_target,
  veld_error_wrong_format,
  veld_error_wrong_object_format,
  veld_error_invalid_operation,
  veld_error_no_memory,
  veld_error_no_symbols,
  veld_error_no_armap,
  veld_error_no_more_archived_files,
  veld_error_malformed_archive,
  veld_error_missing_dso,
  veld_error_file_not_recognized,
  veld_error_file_ambiguously_recognized,
  veld_error_no_contents,
  veld_error_nonrepresentable_section,
  veld_error_no_debug_section,
  veld_error_bad_value,
  veld_error_file_truncated,
  veld_error_file_too_big,
  veld_error_on_input,
  veld_error_invalid_error_code
};

struct veld;
struct veld_section;
struct veld_symbol;
struct veld_target;
struct veld_arch_info;
struct veld_hash_table;
struct veld_hash_entry;

// Format-specific records, defined by their back ends.
struct archive_data;
struct archive_member_data;
struct elf_object_data;
struct veld_in_memory;
struct veld_caller_stream;

// Record of an archive member (the descriptor's `member_data`): one C-heap
// block holding this record, a copy of the member's 60-byte header and, for
// plain and BSD names, the name.  Filled by the archive reader.
struct archive_member_data {
  char *header;              // the copy of the header, right after the record
  uint32_t data_size;        // bytes of member data (less a BSD inline name)
  uint32_t name_extra;       // length of a BSD inline name, else 0
  const char *name;          // the member name
  veld_file_offset origin;   // thin archives: header position in the nested
                             // archive; 0 otherwise
  void *parent_cache;        // member cache this member is registered in
  veld_file_offset cache_key;  // header position in that archive
};

// ---- hash tables ----

// Start of every entry of a library hash table; entry types put this first.
struct veld_hash_entry {
  veld_hash_entry *next;  // next entry in the same bucket
  const char *string;     // the key
  uint32_t hash;          // full hash of the key
};

// Constructor of an entry: given null, allocates one from the table's pool.
typedef veld_hash_entry *(*veld_hash_newfunc_type)(veld_hash_entry *entry,
                                                    veld_hash_table *table,
                                                    const char *key);

struct veld_hash_table {
  veld_hash_entry **table;         // the buckets
  veld_hash_newfunc_type newfunc;  // constructor of the entry type
  objalloc *memory;                // buckets, entries and copied keys
  uint32_t size;                   // number of buckets
  uint32_t count;                  // number of entries
  uint32_t entsize;                // size of one entry
  unsigned int frozen : 1;         // the bucket array may not grow
};

// Default number of buckets of a table whose creator does not choose.
constexpr uint32_t VELD_HASH_DEFAULT_SIZE = 4051;

bool veld_hash_table_init_n(veld_hash_table *table,
                            veld_hash_newfunc_type newfunc,
                            uint32_t entsize, uint32_t size);
bool veld_hash_table_init(veld_hash_table *table,
                          veld_hash_newfunc_type newfunc, uint32_t entsize);
veld_hash_entry *veld_hash_lookup(veld_hash_table *table, const char *key,
                                  bool create, bool copy);
void *veld_hash_allocate(veld_hash_table *table, uint32_t size);
veld_hash_entry *veld_hash_newfunc(veld_hash_entry *entry,
                                   veld_hash_table *table, const char *key);
void veld_hash_traverse(veld_hash_table *table,
                        bool (*func)(veld_hash_entry *entry, void *data),
                        void *data);
void veld_hash_table_free(veld_hash_table *table);
// The hash of a key as lookups compute it.
uint32_t veld_hash_hash(const char *key, uint32_t *length_out);

// String table for output: each distinct string once, at an offset given in
// the order of first addition.
struct veld_strtab_hash;
veld_strtab_hash *_veld_stringtab_init();
// Offset of `str` in the table, adding it when new (or always, without
// `hash`); (veld_size)-1 on failure.
veld_size _veld_stringtab_add(veld_strtab_hash *tab, const char *str,
                              bool hash, bool copy);
veld_size _veld_stringtab_size(const veld_strtab_hash *tab);
// Writes every string with its terminating zero, in offset order.
bool _veld_stringtab_emit(veld *abfd, veld_strtab_hash *tab);
void _veld_stringtab_free(veld_strtab_hash *tab);

// ---- the descriptor ----

struct veld_iovec;

struct veld {
  uint32_t id;                  // 0 for the first descriptor, counting up
  const char *filename;         // borrowed, never copied
  const veld_target *target;    // format back end in use
  void *stream;                 // host FILE, veld_in_memory or caller stream
  const veld_iovec *stream_ops;
  veld *cache_prev;             // ring of open cached files
  veld *cache_next;
  veld_file_offset position;    // from the start of this descriptor's data
  int32_t mod_time;             // valid only with mod_time_set
  veld_format format;
  veld_direction direction;
  flagword flags;
  veld_file_offset origin;      // start of this data inside the parent's data
  veld_file_offset archive_pos; // member: archive position past its header
  veld_hash_table section_table;
  veld_section *section_first;
  veld_section *section_last;
  uint32_t section_count;
  veld_vma start_address;
  uint32_t symbol_count;
  veld_symbol **out_symbols;
  uint32_t dynamic_symbol_count;
  const veld_arch_info *arch;
  archive_member_data *member_data;  // C heap; null unless an archive member
  veld *parent_archive;
  veld *archive_link;
  veld *member_list;
  veld *opened_archives;
  veld *link_next;
  int32_t archive_pass;
  void *format_data;            // archive_data, elf_object_data, ...
  void *user_data;
  objalloc *pool;
  unsigned int cacheable : 1;
  unsigned int target_defaulted : 1;
  unsigned int opened_once : 1;
  unsigned int mod_time_set : 1;
  unsigned int no_export : 1;
  unsigned int output_started : 1;
  unsigned int has_symbol_map : 1;
  unsigned int thin_archive : 1;
};

// Descriptors.
veld *_veld_new_veld();
void _veld_delete_veld(veld *abfd);
bool _veld_free_cached_info(veld *abfd);

// Descriptor memory: from the descriptor's pool, released with it.
void *veld_alloc(veld *abfd, veld_size size);
void *veld_zalloc(veld *abfd, veld_size size);
void *veld_alloc2(veld *abfd, veld_size count, veld_size element_size);
void *veld_zalloc2(veld *abfd, veld_size count, veld_size element_size);
void veld_release(veld *abfd, void *block);

// Heap memory: the caller frees it.
void *veld_malloc(veld_size size);
void *veld_zmalloc(veld_size size);
void *veld_malloc2(veld_size count, veld_size element_size);
void *veld_realloc(void *block, veld_size size);
void *veld_realloc_or_free(void *block, veld_size size);

// Errors.
void veld_set_error(veld_error_type error_tag);
// The input-error form: only with veld_error_on_input, recording the input
// descriptor and its own code (which must be below veld_error_on_input).
void veld_set_error(veld_error_type error_tag, veld *input,
                    veld_error_type input_error);
veld_error_type veld_get_error();
const char *veld_errmsg(veld_error_type error_tag);

// Diagnostics.  %B takes a descriptor, %A a section; their arguments come
// before those of the ordinary conversions.
typedef void (*veld_error_handler_type)(const char *format, ...);
void _veld_default_error_handler(const char *format, ...);
extern veld_error_handler_type _veld_error_handler;
void veld_assert(const char *file, int line);
[[noreturn]] void _veld_abort(const char *file, int line, const char *fn);

#define VELD_ASSERT(x) \
  do { if (!(x)) veld_assert(__FILE__, __LINE__); } while (0)
#define VELD_FAIL() _veld_abort(__FILE__, __LINE__, __func__)

// Byte-order accessors: no alignment requirement.
veld_vma veld_getb16(const void *p);
veld_vma veld_getl16(const void *p);
int32_t veld_getb_signed_16(const void *p);
int32_t veld_getl_signed_16(const void *p);
veld_vma veld_getb32(const void *p);
veld_vma veld_getl32(const void *p);
int32_t veld_getb_signed_32(const void *p);
int32_t veld_getl_signed_32(const void *p);
uint64_t veld_getb64(const void *p);
uint64_t veld_getl64(const void *p);
int64_t veld_getb_signed_64(const void *p);
int64_t veld_getl_signed_64(const void *p);
void veld_putb16(veld_vma data, void *p);
void veld_putl16(veld_vma data, void *p);
void veld_putb32(veld_vma data, void *p);
void veld_putl32(veld_vma data, void *p);
void veld_putb64(uint64_t data, void *p);
void veld_putl64(uint64_t data, void *p);

// Constant stubs for target-vector slots a format does not support.  They
// are templates so that one stub fits every slot type exactly: taking the
// address deduces the slot's signature, e.g.
//   bool (*slot)(veld *, veld *) = veld_true;
template <class... Args>
void veld_void(Args...) {}
template <class... Args>
bool veld_true(Args...) {
  return true;
}
template <class... Args>
int veld_0(Args...) {
  return 0;
}
template <class... Args>
long veld_0l(Args...) {
  return 0;
}
template <class... Args>
bool veld_false(Args...) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}
template <class Result, class... Args>
Result veld_nullvoidptr(Args...) {
  veld_set_error(veld_error_invalid_operation);
  return nullptr;
}
template <class Result = long, class... Args>
Result _veld_n1(Args...) {
  veld_set_error(veld_error_invalid_operation);
  return -1;
}
const veld_target *_veld_dummy_target(veld *abfd);
char *_veld_nocore_core_file_failing_command(veld *abfd);
int _veld_nocore_core_file_failing_signal(veld *abfd);
int _veld_nocore_core_file_pid(veld *abfd);
bool _veld_nocore_core_file_matches_executable_p(veld *core, veld *exec);

struct veld_reloc_entry;
struct veld_reloc_howto;
long _veld_norelocs_get_reloc_upper_bound(veld *abfd, veld_section *sec);
long _veld_norelocs_canonicalize_reloc(veld *abfd, veld_section *sec,
                                       veld_reloc_entry **relptr,
                                       veld_symbol **symbols);

// ---- streams ----

// Stream operations; every one takes the descriptor first.
struct veld_iovec {
  veld_file_offset (*bread)(veld *abfd, void *buf, veld_file_offset nbytes);
  veld_file_offset (*bwrite)(veld *abfd, const void *buf,
                             veld_file_offset nbytes);
  veld_file_offset (*btell)(veld *abfd);
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  int (*bseek)(veld *abfd, veld_file_offset offset, int whence);
  int (*bclose)(veld *abfd);
  int (*bflush)(veld *abfd);
  int (*bstat)(veld *abfd, struct stat *sb);
  // Returns the all-ones pointer (VELD_NOT_MAPPED) when nothing is mapped.
  void *(*bmmap)(veld *abfd, void *addr, veld_size len, int prot, int flags,
                 veld_file_offset offset, void **map_addr,
                 veld_size *map_len);
};

// What bmmap answers when nothing is mapped (the all-ones pointer).
inline void *veld_not_mapped() { return reinterpret_cast<void *>(~uintptr_t{0}); }

// Memory stream record (a descriptor's `stream` with VELD_IN_MEMORY).  The
// buffer is C heap, its allocated length `size` rounded up to 128.
struct veld_in_memory {
  veld_size size;
  veld_byte *buffer;
};

// Callbacks of a stream supplied by the caller (veld_openr_stream).
//  open:  called once with the new descriptor and the caller's closure;
//         returns the caller's stream, or null to fail the open (the
//         library then calls neither pread nor close).
//  pread: reads up to `nbytes` bytes at byte `offset` from the start of the
//         stream into `buf` and returns how many it read: `nbytes` while
//         data lasts, fewer (down to 0) only at the end of the data.  On an
//         error it returns a negative value (leaving errno set); the library
//         then fails the read with veld_error_system_call.  Members of an
//         archive opened this way read through the same callback at their
//         offset in the archive.
//  close: may be null; called once when the descriptor that opened the
//         stream is closed (never for its members); 0 on success.
//  stat:  may be null; fills `sb` (zeroed beforehand) and returns 0, or -1.
typedef void *(*veld_stream_open_fn)(veld *nbfd, void *open_closure);
typedef veld_file_offset (*veld_stream_pread_fn)(veld *nbfd, void *stream,
                                                 void *buf,
                                                 veld_file_offset nbytes,
                                                 veld_file_offset offset);
typedef int (*veld_stream_close_fn)(veld *nbfd, void *stream);
typedef int (*veld_stream_stat_fn)(veld *abfd, void *stream, struct stat *sb);

// Caller-stream record (a descriptor's `stream` read through opncls_iovec);
// allocated zeroed from the opening descriptor's pool.
struct veld_caller_stream {
  void *stream;                 // the caller's stream from its open callback
  veld_stream_pread_fn pread;
  veld_stream_close_fn close;   // may be null
  veld_stream_stat_fn stat;     // may be null
  veld_file_offset position;    // the stream position kept here
};

extern const veld_iovec cache_iovec;
extern const veld_iovec _veld_memory_iovec;
extern const veld_iovec opncls_iovec;

veld_file_offset veld_bread(void *buf, veld_size size, veld *abfd);
veld_file_offset veld_bwrite(const void *buf, veld_size size, veld *abfd);
veld_file_offset veld_tell(veld *abfd);
int veld_seek(veld *abfd, veld_file_offset position, int whence);
int veld_stat(veld *abfd, struct stat *statbuf);
int veld_flush(veld *abfd);

// The open-file cache: at most this many host files are open at once.
constexpr int VELD_CACHE_MAX_OPEN = 10;
bool veld_cache_init(veld *abfd);
// Closes a descriptor's cached host file and takes it out of the ring.
bool veld_cache_close(veld *abfd);
// Closes every cached host file.
bool veld_cache_close_all();
// Number of descriptors whose host file is open in the cache.
int veld_cache_open_count();

// ---- sections ----

// Section flags (`flags` of `veld_section`).
constexpr flagword VELD_SEC_NO_FLAGS = 0x0;
constexpr flagword VELD_SEC_ALLOC = 0x1;
constexpr flagword VELD_SEC_LOAD = 0x2;
constexpr flagword VELD_SEC_RELOC = 0x4;
constexpr flagword VELD_SEC_READONLY = 0x8;
constexpr flagword VELD_SEC_CODE = 0x10;
constexpr flagword VELD_SEC_DATA = 0x20;
constexpr flagword VELD_SEC_CONSTRUCTOR = 0x80;
constexpr flagword VELD_SEC_HAS_CONTENTS = 0x100;
constexpr flagword VELD_SEC_NEVER_LOAD = 0x200;
constexpr flagword VELD_SEC_THREAD_LOCAL = 0x400;
constexpr flagword VELD_SEC_IS_COMMON = 0x1000;
constexpr flagword VELD_SEC_DEBUGGING = 0x2000;
constexpr flagword VELD_SEC_IN_MEMORY = 0x4000;
constexpr flagword VELD_SEC_EXCLUDE = 0x8000;
constexpr flagword VELD_SEC_LINK_ONCE = 0x20000;
constexpr flagword VELD_SEC_LINKER_CREATED = 0x100000;
constexpr flagword VELD_SEC_SMALL_DATA = 0x400000;
constexpr flagword VELD_SEC_MERGE = 0x800000;
constexpr flagword VELD_SEC_STRINGS = 0x1000000;
constexpr flagword VELD_SEC_GROUP = 0x2000000;

// compress_status values.
constexpr unsigned COMPRESS_SECTION_NONE = 0;
constexpr unsigned DECOMPRESS_SECTION_DONE = 1;
constexpr unsigned COMPRESSED_SECTION_UNDECODED = 2;

struct veld_section {
  const char *name;             // not copied
  int32_t id;                   // 0-3 standard sections, then 16, 17, ...
  int32_t index;                // owner's section_count at creation
  veld_section *next;
  veld_section *prev;
  flagword flags;
  unsigned int user_set_vma : 1;
  unsigned int linker_mark : 1;
  unsigned int linker_has_input : 1;
  unsigned int gc_mark : 1;
  unsigned int compress_status : 2;
  unsigned int segment_mark : 1;
  unsigned int sec_info_type : 3;
  unsigned int use_rela_p : 1;
  unsigned int sec_flg0 : 1;    // six bits private to the format
  unsigned int sec_flg1 : 1;
  unsigned int sec_flg2 : 1;
  unsigned int sec_flg3 : 1;
  unsigned int sec_flg4 : 1;
  unsigned int sec_flg5 : 1;
  veld_vma vma;
  veld_vma lma;
  veld_size size;
  veld_size rawsize;            // size before relaxation, or 0
  veld_size compressed_size;
  void *relax;
  int32_t relax_count;
  veld_vma output_offset;
  veld_section *output_section;
  uint32_t alignment_power;
  veld_reloc_entry *relocation;
  veld_reloc_entry **out_relocations;
  uint32_t reloc_count;
  veld_file_offset filepos;     // relative to the owner's data
  veld_file_offset rel_filepos;
  veld_file_offset line_filepos;
  void *user_data;
  veld_byte *contents;
  void *lineno;
  uint32_t lineno_count;
  uint32_t entsize;
  veld_section *kept_section;
  veld_file_offset moving_line_filepos;
  int32_t target_index;
  void *format_data;            // the format's per-section record
  void *constructor_chain;
  veld *owner;                  // null for the standard sections
  veld_symbol *symbol;
  veld_symbol **symbol_ptr_ptr;
  void *map_head;
  void *map_tail;
};

// Usable size of a section's contents: rawsize when set, else size.
inline veld_size veld_section_usable_size(const veld_section *sec) {
  return sec->rawsize != 0 ? sec->rawsize : sec->size;
}

// The four standard sections, shared by all descriptors: "*COM*", "*UND*",
// "*ABS*", "*IND*" with ids 0 to 3.
extern veld_section _veld_std_section[4];
inline veld_section *veld_com_section_ptr() { return &_veld_std_section[0]; }
inline veld_section *veld_und_section_ptr() { return &_veld_std_section[1]; }
inline veld_section *veld_abs_section_ptr() { return &_veld_std_section[2]; }
inline veld_section *veld_ind_section_ptr() { return &_veld_std_section[3]; }
inline bool veld_is_com_section(const veld_section *s) {
  return s == veld_com_section_ptr();
}
inline bool veld_is_und_section(const veld_section *s) {
  return s == veld_und_section_ptr();
}
inline bool veld_is_abs_section(const veld_section *s) {
  return s == veld_abs_section_ptr();
}
inline bool veld_is_ind_section(const veld_section *s) {
  return s == veld_ind_section_ptr();
}
bool veld_is_const_section(const veld_section *s);

veld_section *veld_make_section_anyway_with_flags(veld *abfd,
                                                  const char *name,
                                                  flagword flags);
veld_section *veld_make_section_anyway(veld *abfd, const char *name);
veld_section *veld_make_section_with_flags(veld *abfd, const char *name,
                                           flagword flags);
veld_section *veld_make_section(veld *abfd, const char *name);
veld_section *veld_make_section_old_way(veld *abfd, const char *name);
veld_section *veld_get_section_by_name(veld *abfd, const char *name);
veld_section *veld_get_next_section_by_name(veld_section *sec);
veld_section *veld_get_linker_section(veld *abfd, const char *name);
void veld_section_list_clear(veld *abfd);
void veld_map_over_sections(veld *abfd,
                            void (*operation)(veld *abfd, veld_section *sec,
                                              void *data),
                            void *user_data);
bool veld_get_section_contents(veld *abfd, veld_section *section,
                               void *location, veld_file_offset offset,
                               veld_size count);
bool _veld_generic_get_section_contents(veld *abfd, veld_section *section,
                                        void *location,
                                        veld_file_offset offset,
                                        veld_size count);
struct veld_window;
bool _veld_generic_get_section_contents_in_window(veld *abfd,
                                                  veld_section *section,
                                                  veld_window *w,
                                                  veld_file_offset offset,
                                                  veld_size count);
bool veld_malloc_and_get_section(veld *abfd, veld_section *section,
                                 veld_byte **buf);
bool veld_set_section_contents(veld *abfd, veld_section *section,
                               const void *location, veld_file_offset offset,
                               veld_size count);
bool _veld_generic_new_section_hook(veld *abfd, veld_section *section);

// Constructor of a descriptor's section-table entries; the table's entry
// size is sizeof(section_hash_entry) (see libveld.h).
veld_hash_entry *veld_section_hash_newfunc(veld_hash_entry *entry,
                                           veld_hash_table *table,
                                           const char *key);
// Entry size and bucket count of a descriptor's section table.
uint32_t veld_section_entry_size();
constexpr uint32_t VELD_SECTION_TABLE_SIZE = 13;

// ---- symbols ----

// Symbol flags (`flags` of `veld_symbol`).
constexpr flagword VELD_NO_SYMFLAGS = 0x0;
constexpr flagword VELD_SYM_LOCAL = 0x1;
constexpr flagword VELD_SYM_GLOBAL = 0x2;
constexpr flagword VELD_SYM_DEBUGGING = 0x4;
constexpr flagword VELD_SYM_FUNCTION = 0x8;
constexpr flagword VELD_SYM_WEAK = 0x80;
constexpr flagword VELD_SYM_SECTION = 0x100;
constexpr flagword VELD_SYM_CONSTRUCTOR = 0x800;
constexpr flagword VELD_SYM_WARNING = 0x1000;
constexpr flagword VELD_SYM_INDIRECT = 0x2000;
constexpr flagword VELD_SYM_FILE = 0x4000;
constexpr flagword VELD_SYM_DYNAMIC = 0x8000;
constexpr flagword VELD_SYM_OBJECT = 0x10000;
constexpr flagword VELD_SYM_THREAD_LOCAL = 0x40000;
constexpr flagword VELD_SYM_COMPLEX_RELOC = 0x80000;
constexpr flagword VELD_SYM_SIGNED_COMPLEX_RELOC = 0x100000;
constexpr flagword VELD_SYM_INDIRECT_FUNCTION = 0x400000;
constexpr flagword VELD_SYM_UNIQUE = 0x800000;

struct veld_symbol {
  veld *owner;
  const char *name;
  veld_vma value;               // relative to the section's vma
  flagword flags;
  veld_section *section;
  void *user_data;
};

// ---- symbol classes and generic symbol operations ----

// What veld_symbol_info reports about a symbol.
struct veld_symbol_info_record {
  veld_vma value;     // 0 for the classes U, w and v
  char type;          // the one-letter class
  const char *name;   // the symbol's name, not copied
};

// The one-letter class of a symbol ('T', 'd', 'U', ...).
int veld_decode_symclass(const veld_symbol *symbol);
void veld_symbol_info(const veld_symbol *symbol, veld_symbol_info_record *ret);
// Prints the value and the seven flag letters on `file` (a FILE *).
void veld_print_symbol_vandf(const veld_symbol *symbol, void *file);
bool veld_is_local_label(veld *abfd, const veld_symbol *symbol);
bool veld_generic_is_local_label_name(veld *abfd, const char *name);
veld_symbol *_veld_generic_make_empty_symbol(veld *abfd);
// The symbol table as an array of symbol pointers (C heap; the caller frees
// it); *size gets the size of one entry.  The count, or -1.
long _veld_generic_read_minisymbols(veld *abfd, bool dynamic, void **minisyms,
                                    unsigned int *size);
veld_symbol *_veld_generic_minisymbol_to_symbol(veld *abfd, bool dynamic,
                                                const void *minisym,
                                                veld_symbol *spare);

// ---- relocations ----

// The library's relocation codes.  The AVR codes follow one another in the
// order of the AVR target's code table.
enum veld_reloc_code : int {
  VELD_RELOC_UNUSED = 0,
  VELD_RELOC_NONE,
  VELD_RELOC_64,
  VELD_RELOC_32,
  VELD_RELOC_16,
  VELD_RELOC_8,
  VELD_RELOC_64_PCREL,
  VELD_RELOC_32_PCREL,
  VELD_RELOC_16_PCREL,
  VELD_RELOC_8_PCREL,
  VELD_RELOC_AVR_7_PCREL,
  VELD_RELOC_AVR_13_PCREL,
  VELD_RELOC_AVR_16_PM,
  VELD_RELOC_AVR_LO8_LDI,
  VELD_RELOC_AVR_HI8_LDI,
  VELD_RELOC_AVR_HH8_LDI,
  VELD_RELOC_AVR_MS8_LDI,
  VELD_RELOC_AVR_LO8_LDI_NEG,
  VELD_RELOC_AVR_HI8_LDI_NEG,
  VELD_RELOC_AVR_HH8_LDI_NEG,
  VELD_RELOC_AVR_MS8_LDI_NEG,
  VELD_RELOC_AVR_LO8_LDI_PM,
  VELD_RELOC_AVR_LO8_LDI_GS,
  VELD_RELOC_AVR_HI8_LDI_PM,
  VELD_RELOC_AVR_HI8_LDI_GS,
  VELD_RELOC_AVR_HH8_LDI_PM,
  VELD_RELOC_AVR_LO8_LDI_PM_NEG,
  VELD_RELOC_AVR_HI8_LDI_PM_NEG,
  VELD_RELOC_AVR_HH8_LDI_PM_NEG,
  VELD_RELOC_AVR_CALL,
  VELD_RELOC_AVR_LDI,
  VELD_RELOC_AVR_6,
  VELD_RELOC_AVR_6_ADIW,
  VELD_RELOC_AVR_8_LO8,
  VELD_RELOC_AVR_8_HI8,
  VELD_RELOC_AVR_8_HLO8,
  VELD_RELOC_CODE_END  // number of codes, not a code
};

// What applying a relocation came to.
enum veld_reloc_status : int {
  veld_reloc_ok = 0,
  veld_reloc_overflow = 1,
  veld_reloc_outofrange = 2,
  veld_reloc_continue = 3,
  veld_reloc_notsupported = 4,
  veld_reloc_other = 5,
  veld_reloc_undefined = 6,
  veld_reloc_dangerous = 7
};

// How a relocation judges overflow.
enum veld_overflow_check : int {
  veld_overflow_none = 0,
  veld_overflow_bitfield = 1,
  veld_overflow_signed = 2,
  veld_overflow_unsigned = 3
};

struct veld_reloc_entry;

// Called before the generic patching of a relocation: (descriptor, entry,
// symbol, contents, input section, output descriptor, error message).
typedef veld_reloc_status (*veld_reloc_special_function)(
    veld *abfd, veld_reloc_entry *reloc, veld_symbol *symbol, void *data,
    veld_section *input_section, veld *output, char **error_message);

// One relocation description: constant data.
struct veld_reloc_howto {
  uint32_t type;            // the ELF relocation type
  uint32_t right_shift;
  int32_t size;             // 0 one byte, 1 two bytes, 2 four bytes
  uint32_t bit_size;
  bool pc_relative;
  uint32_t bit_position;
  veld_overflow_check overflow_check;
  veld_reloc_special_function special_function;
  const char *name;
  bool partial_inplace;
  uint32_t source_mask;
  uint32_t dest_mask;
  bool pcrel_offset;
};

// A relocation as the library hands it out.
struct veld_reloc_entry {
  veld_symbol **symbol;
  veld_vma address;               // offset of the field in the section
  veld_vma addend;
  const veld_reloc_howto *howto;  // null for a type without a description
  uint32_t type;                  // the format's relocation type as read
};

// ---- architectures ----

enum veld_architecture : int {
  veld_arch_unknown = 0,
  veld_arch_avr = 65
};

struct veld_arch_info {
  int32_t bits_per_word;
  int32_t bits_per_address;
  int32_t bits_per_byte;
  veld_architecture arch;
  uint32_t mach;
  const char *arch_name;
  const char *printable_name;
  uint32_t section_align_power;
  bool the_default;  // the default machine of its architecture
  const veld_arch_info *(*compatible)(const veld_arch_info *a,
                                      const veld_arch_info *b);
  bool (*scan)(const veld_arch_info *info, const char *name);
  void *(*fill)(veld_size count, bool is_bigendian, bool code);
  const veld_arch_info *next;  // next record of the same architecture
};

// AVR machine numbers (the low 7 bits of an AVR ELF header's e_flags).
constexpr uint32_t veld_mach_avr1 = 1;
constexpr uint32_t veld_mach_avr2 = 2;
constexpr uint32_t veld_mach_avr3 = 3;
constexpr uint32_t veld_mach_avr4 = 4;
constexpr uint32_t veld_mach_avr5 = 5;
constexpr uint32_t veld_mach_avr6 = 6;
constexpr uint32_t veld_mach_avr25 = 25;
constexpr uint32_t veld_mach_avr31 = 31;
constexpr uint32_t veld_mach_avr35 = 35;
constexpr uint32_t veld_mach_avr51 = 51;
constexpr uint32_t veld_mach_avrxmega1 = 101;
constexpr uint32_t veld_mach_avrxmega2 = 102;
constexpr uint32_t veld_mach_avrxmega3 = 103;
constexpr uint32_t veld_mach_avrxmega4 = 104;
constexpr uint32_t veld_mach_avrxmega5 = 105;
constexpr uint32_t veld_mach_avrxmega6 = 106;
constexpr uint32_t veld_mach_avrxmega7 = 107;

extern const veld_arch_info veld_default_arch_struct;
// First record of the AVR family: the default record (machine 2, printed
// "avr"), followed by one record "avr:N" per machine above.  All of them
// are defined in veld/archures.cc.
extern const veld_arch_info veld_avr_arch;
// The known families, null-terminated.
extern const veld_arch_info *const veld_archures_list[];

const veld_arch_info *veld_default_compatible(const veld_arch_info *a,
                                              const veld_arch_info *b);
bool veld_default_scan(const veld_arch_info *info, const char *name);
void *veld_arch_default_fill(veld_size count, bool is_bigendian, bool code);
const veld_arch_info *veld_lookup_arch(veld_architecture arch, uint32_t mach);
bool veld_default_set_arch_mach(veld *abfd, veld_architecture arch,
                                uint32_t mach);
veld_architecture veld_get_arch(const veld *abfd);
uint32_t veld_get_mach(const veld *abfd);
uint32_t veld_octets_per_byte(const veld *abfd);
int veld_get_arch_size(veld *abfd);
uint32_t veld_log2(veld_vma x);

// ---- the target vector ----

enum veld_flavour : int {
  veld_target_unknown_flavour = 0,
  veld_target_elf_flavour = 5,
  veld_target_tekhex_flavour = 9,
  veld_target_srec_flavour = 10,
  veld_target_verilog_flavour = 11,
  veld_target_ihex_flavour = 12
};

enum veld_endian : int {
  VELD_ENDIAN_BIG = 0,
  VELD_ENDIAN_LITTLE = 1,
  VELD_ENDIAN_UNKNOWN = 2
};

// Print requests of the print_symbol slot.
enum veld_print_symbol_type {
  veld_print_symbol_name,
  veld_print_symbol_more,
  veld_print_symbol_all
};

struct veld_window;
struct veld_link_info;
struct veld_link_hash_table;
struct veld_link_hash_entry;
struct veld_link_order;
struct veld_flag_info;
struct veld_line_entry;
struct veld_armap_entry;

// A target: one object-file format.  Slots in this order.
struct veld_target {
  const char *name;
  veld_flavour flavour;
  veld_endian byte_order;
  veld_endian header_byte_order;
  flagword object_flags;
  flagword section_flags;
  char symbol_leading_char;
  char ar_pad_char;
  unsigned char ar_max_namelen;
  unsigned char match_priority;

  // Byte-order accessors for data.
  uint64_t (*get64)(const void *);
  int64_t (*get_signed_64)(const void *);
  void (*put64)(uint64_t, void *);
  veld_vma (*get32)(const void *);
  int32_t (*get_signed_32)(const void *);
  void (*put32)(veld_vma, void *);
  veld_vma (*get16)(const void *);
  int32_t (*get_signed_16)(const void *);
  void (*put16)(veld_vma, void *);
  // The same for file headers.
  uint64_t (*header_get64)(const void *);
  int64_t (*header_get_signed_64)(const void *);
  void (*header_put64)(uint64_t, void *);
  veld_vma (*header_get32)(const void *);
  int32_t (*header_get_signed_32)(const void *);
  void (*header_put32)(veld_vma, void *);
  veld_vma (*header_get16)(const void *);
  int32_t (*header_get_signed_16)(const void *);
  void (*header_put16)(veld_vma, void *);

  // Indexed by veld_format: unknown, object, archive, core.
  const veld_target *(*check_format[veld_type_end])(veld *);
  bool (*set_format[veld_type_end])(veld *);
  bool (*write_contents[veld_type_end])(veld *);

  bool (*close_and_cleanup)(veld *);
  bool (*free_cached_info)(veld *);
  bool (*new_section_hook)(veld *, veld_section *);
  bool (*get_section_contents)(veld *, veld_section *, void *,
                               veld_file_offset, veld_size);
  bool (*get_section_contents_in_window)(veld *, veld_section *,
                                         veld_window *, veld_file_offset,
                                         veld_size);

  // Format-private data.
  bool (*copy_private_veld_data)(veld *ibfd, veld *obfd);
  bool (*merge_private_veld_data)(veld *ibfd, veld_link_info *info);
  bool (*init_private_section_data)(veld *ibfd, veld_section *isec,
                                    veld *obfd, veld_section *osec,
                                    veld_link_info *info);
  bool (*copy_private_section_data)(veld *ibfd, veld_section *isec,
                                    veld *obfd, veld_section *osec);
  bool (*copy_private_symbol_data)(veld *ibfd, veld_symbol *isym, veld *obfd,
                                   veld_symbol *osym);
  bool (*copy_private_header_data)(veld *ibfd, veld *obfd);
  bool (*set_private_flags)(veld *abfd, flagword flags);
  bool (*print_private_veld_data)(veld *abfd, void *file);

  // Core files.
  char *(*core_file_failing_command)(veld *);
  int (*core_file_failing_signal)(veld *);
  bool (*core_file_matches_executable_p)(veld *core, veld *exec);
  int (*core_file_pid)(veld *);

  // Archives.
  bool (*slurp_armap)(veld *);
  bool (*slurp_extended_name_table)(veld *);
  bool (*construct_extended_name_table)(veld *abfd, char **tabloc,
                                        veld_size *tablen,
                                        const char **name);
  void (*truncate_arname)(veld *abfd, const char *pathname, char *arhdr);
  bool (*write_armap)(veld *arch, unsigned int elength,
                      veld_armap_entry *map, unsigned int map_count,
                      int stridx);
  archive_member_data *(*read_ar_hdr)(veld *);
  bool (*write_ar_hdr)(veld *archive, veld *abfd);
  veld *(*openr_next_archived_file)(veld *archive, veld *previous);
  veld *(*get_elt_at_index)(veld *archive, veld_size index);
  int (*stat_arch_elt)(veld *member, struct stat *sb);
  bool (*update_armap_timestamp)(veld *);

  // Symbols and line numbers.
  long (*get_symtab_upper_bound)(veld *);
  long (*canonicalize_symtab)(veld *, veld_symbol **);
  veld_symbol *(*make_empty_symbol)(veld *);
  void (*print_symbol)(veld *abfd, void *file, veld_symbol *symbol,
                       veld_print_symbol_type how);
  void (*get_symbol_info)(veld *abfd, veld_symbol *symbol,
                          veld_symbol_info_record *ret);
  bool (*is_local_label_name)(veld *abfd, const char *name);
  bool (*is_target_special_symbol)(veld *abfd, veld_symbol *symbol);
  veld_line_entry *(*get_lineno)(veld *abfd, veld_symbol *symbol);
  bool (*find_nearest_line)(veld *abfd, veld_symbol **symbols,
                            veld_section *section, veld_vma offset,
                            const char **filename, const char **function,
                            unsigned int *line);
  bool (*find_nearest_line_discriminator)(veld *abfd, veld_symbol **symbols,
                                          veld_section *section,
                                          veld_vma offset,
                                          const char **filename,
                                          const char **function,
                                          unsigned int *line,
                                          unsigned int *discriminator);
  bool (*find_line)(veld *abfd, veld_symbol **symbols, veld_symbol *symbol,
                    const char **filename, unsigned int *line);
  bool (*find_inliner_info)(veld *abfd, const char **filename,
                            const char **function, unsigned int *line);
  veld_symbol *(*make_debug_symbol)(veld *abfd, void *ptr,
                                    unsigned long size);
  long (*read_minisymbols)(veld *abfd, bool dynamic, void **minisyms,
                           unsigned int *size);
  veld_symbol *(*minisymbol_to_symbol)(veld *abfd, bool dynamic,
                                       const void *minisym,
                                       veld_symbol *spare);

  // Relocations.
  long (*get_reloc_upper_bound)(veld *, veld_section *);
  long (*canonicalize_reloc)(veld *, veld_section *, veld_reloc_entry **,
                             veld_symbol **);
  const veld_reloc_howto *(*reloc_type_lookup)(veld *, veld_reloc_code);
  const veld_reloc_howto *(*reloc_name_lookup)(veld *, const char *);

  // Writing.
  bool (*set_arch_mach)(veld *, veld_architecture, uint32_t);
  bool (*set_section_contents)(veld *, veld_section *, const void *,
                               veld_file_offset, veld_size);

  // Linking.
  int (*sizeof_headers)(veld *, veld_link_info *);
  veld_byte *(*get_relocated_section_contents)(veld *, veld_link_info *,
                                               veld_link_order *,
                                               veld_byte *data,
                                               bool relocatable,
                                               veld_symbol **);
  bool (*relax_section)(veld *, veld_section *, veld_link_info *,
                        bool *again);
  veld_link_hash_table *(*link_hash_table_create)(veld *);
  void (*link_hash_table_free)(veld *);
  bool (*link_add_symbols)(veld *, veld_link_info *);
  void (*link_just_syms)(veld_section *, veld_link_info *);
  void (*copy_link_hash_symbol_type)(veld *, veld_link_hash_entry *,
                                     veld_link_hash_entry *);
  bool (*final_link)(veld *, veld_link_info *);
  bool (*link_split_section)(veld *, veld_section *);
  bool (*gc_sections)(veld *, veld_link_info *);
  bool (*lookup_section_flags)(veld_link_info *, veld_flag_info *,
                               veld_section *);
  bool (*merge_sections)(veld *, veld_link_info *);
  bool (*is_group_section)(veld *, const veld_section *);
  bool (*discard_group)(veld *, veld_section *);
  bool (*section_already_linked)(veld *, veld_section *, veld_link_info *);
  bool (*define_common_symbol)(veld *, veld_link_info *,
                               veld_link_hash_entry *);

  // Dynamic symbols and relocations.
  long (*get_dynamic_symtab_upper_bound)(veld *);
  long (*canonicalize_dynamic_symtab)(veld *, veld_symbol **);
  long (*get_synthetic_symtab)(veld *, long, veld_symbol **, long,
                               veld_symbol **, veld_symbol **);
  long (*get_dynamic_reloc_upper_bound)(veld *);
  long (*canonicalize_dynamic_reloc)(veld *, veld_reloc_entry **,
                                     veld_symbol **);

  const veld_target *alternative_target;
  const void *backend_data;
};

// The relax_section operation of targets that relax nothing: refuses a
// relocatable link, reports no change and succeeds.
bool veld_generic_relax_section(veld *abfd, veld_section *sec, veld_link_info *info,
                                bool *again);

// ---- end of descriptors, memory, errors, streams, sections ----

// ---- targets, recognition, opening ----

// The targets of this build, in the order recognition tries them.
extern const veld_target veld_elf32_avr_vec;
extern const veld_target veld_elf32_little_generic_vec;
extern const veld_target veld_elf32_big_generic_vec;
extern const veld_target srec_vec;
extern const veld_target symbolsrec_vec;
extern const veld_target verilog_vec;
extern const veld_target tekhex_vec;
extern const veld_target binary_vec;
extern const veld_target ihex_vec;

// Null-terminated lists: every target, the default ("elf32-avr" alone) and
// the associated targets (none in this build).
extern const veld_target *const veld_target_vector[];
extern const veld_target *const veld_default_vector[];
extern const veld_target *const _veld_associated_vector[];

// Chooses a target by name; null names the one in DAZIZODIRO, or the
// default.  With a descriptor, makes it the descriptor's target and sets or
// clears its target_defaulted bit.
const veld_target *veld_find_target(const char *target_name, veld *abfd);

// Recognises the descriptor as the wanted format.  When several targets
// accept the file equally well and `matching` is given, *matching receives a
// null-terminated list of their names (C heap; the caller frees the list
// with free); in every other case *matching is set to null.
bool veld_check_format_matches(veld *abfd, veld_format format,
                               const char ***matching);
bool veld_check_format(veld *abfd, veld_format format);

// Opening and closing.  File names are borrowed, not copied.
veld *veld_openr(const char *filename, const char *target);
veld *veld_openr_stream(const char *filename, const char *target,
                        veld_stream_open_fn open, void *open_closure,
                        veld_stream_pread_fn pread,
                        veld_stream_close_fn close,
                        veld_stream_stat_fn stat);
// A member descriptor reading through its archive; the archive code fills
// in its name, origin and member record.
veld *_veld_new_contained_veld(veld *archive);
bool veld_close(veld *abfd);
// Gives back the memory of a descriptor opened by name for reading that has
// not been recognised yet, keeping its file and name; recognising it makes
// the memory anew.  For programs that hold very many descriptors at once,
// such as the members of an archive being written.  False with
// veld_error_invalid_operation for any other descriptor.
bool veld_release_memory(veld *abfd);
// Closes without the target's cleanup (members still cached in an archive
// that is being closed).
bool veld_close_all_done(veld *abfd);

// ---- end of targets, recognition, opening ----

// ---- archives and ELF sections ----

// The member of an archive after `previous`, or its first member when
// `previous` is null.  At the end of the archive the answer is null with
// veld_error_no_more_archived_files.  Fetch the next member before closing
// the previous one: the step reads the previous member's position and size.
veld *veld_openr_next_archived_file(veld *archive, veld *previous);

// Archives being written.  Open the archive for writing and give it the
// archive format (veld_openw, then veld_set_format with veld_archive); open
// every member for reading (a file by name, a memory image, or a member of
// another archive: such a member keeps its header and is stored by its
// position there in a thin archive), chain the members through their
// `archive_link` fields in the order they are to be stored, and hand the
// first to veld_set_archive_head.  veld_close on the archive writes it and
// reads the members, which must stay open until then and are closed by the
// caller afterwards.  A leading member named "__.SYMDEF" is dropped when a
// symbol map is written.  Each of these returns false with
// veld_error_invalid_operation when the descriptor is not an archive being
// written.
bool veld_set_archive_head(veld *archive, veld *first_member);
// A thin archive stores only the members' headers and names (relative to
// the archive's directory unless given absolute); the data stays in the
// member files.
bool veld_set_thin_archive(veld *archive, bool thin);
// Write an SVR4 symbol map of the members' global definitions (written only
// when at least one member is an object).
bool veld_set_archive_symbol_map(veld *archive, bool write_map);
// VELD_FIXED_ARCHIVE_STAMPS (date, owner and group 0 and mode 644 in the
// headers made from files, date 0 in the map: the same files give the same
// archive) and VELD_CUT_MEMBER_NAMES (names longer than 15 characters cut
// instead of stored in the long-name table); the other flag bits are
// refused.
bool veld_set_archive_flags(veld *archive, flagword flags);

// ---- end of archives and ELF sections ----

// ---- opening for writing ----

// A descriptor being written is built in this order: open it
// (veld_openw, or veld_fdopenw over a host file already open), give it a
// format (veld_set_format: veld_object, or veld_archive for an archive whose
// members are chained from `archive_link` through their `member_list`), then
// make its sections (veld_make_section_with_flags and kin), set their size,
// addresses and alignment, the start address, the architecture and the
// output symbols, give the sections their contents
// (veld_set_section_contents, after which no section can be added or
// resized), and close it: veld_close writes the file through the target's
// write_contents slot for the descriptor's format.  When veld_close fails
// the descriptor stays open; veld_close_all_done then releases it without
// writing anything more.
//
// Contents are copied by veld_set_section_contents, except where a section
// holds its bytes in memory (VELD_SEC_IN_MEMORY, `contents`) and the bytes
// given lie in them: the S-record, Intel HEX and Verilog writers then keep a
// pointer, so those bytes must stay in place, unchanged, until the
// descriptor is closed.

// Creates (or truncates) `filename` and opens it for writing with the named
// target (null: DAZIZODIRO or the default).  The name is borrowed, and it
// is also the name that headers of the written file carry.
veld *veld_openw(const char *filename, const char *target);
// The same over the host file descriptor `fd`, already open for writing;
// the descriptor owns `fd` from then on (closing closes it, also on
// failure of this call).  `filename` is used only as the name the written
// file's headers carry, so a file written under a temporary name can carry
// its final name.
veld *veld_fdopenw(const char *filename, const char *target, int fd);
// Gives a descriptor opened for writing its format, through the target's
// set_format slot.  Asking again for the same format succeeds; another
// format, a descriptor opened for reading or veld_unknown fails with
// veld_error_invalid_operation.
bool veld_set_format(veld *abfd, veld_format format);
bool veld_set_start_address(veld *abfd, veld_vma start);
// Descriptor flags of an object being written, from the target's
// object_flags (VELD_EXECUTABLE makes veld_close mark the file executable).
bool veld_set_file_flags(veld *abfd, flagword flags);
bool veld_set_arch_mach(veld *abfd, veld_architecture arch, uint32_t mach);
// A new symbol owned by the descriptor, from the target's make_empty_symbol.
veld_symbol *veld_make_empty_symbol(veld *abfd);
// The output symbols of an object being written: `symbols` (borrowed, must
// live until the descriptor is closed) holds `count` symbol pointers; their
// sections are the output descriptor's own, or input sections whose
// output_section and output_offset place them in the output.
bool veld_set_symtab(veld *abfd, veld_symbol **symbols, uint32_t count);
// Section layout for output.  Size fails with veld_error_invalid_operation
// once contents have been written.
bool veld_set_section_flags(veld_section *sec, flagword flags);
bool veld_set_section_size(veld_section *sec, veld_size size);
// Sets the vma (and marks it as set by the user); the lma is set apart.
bool veld_set_section_vma(veld_section *sec, veld_vma vma);
bool veld_set_section_lma(veld_section *sec, veld_vma lma);
bool veld_set_section_alignment(veld_section *sec, uint32_t alignment_power);

// ---- end of opening for writing ----


// ---- embedding: memory images and the diagnostic printer ----

// Opens a descriptor that reads `size` bytes at `data` as its file, like
// veld_openr does a file: recognise it with veld_check_format, walk an
// archive's members with veld_openr_next_archived_file.  The bytes are
// borrowed: they must stay unchanged until the descriptor is closed.
// `filename` (borrowed, may be null) names the image in diagnostics.
veld *veld_openr_memory(const char *filename, const char *target,
                        const void *data, veld_size size);

// Installs `handler` as the printer of the library's diagnostics and
// returns the one it replaces; null silences them.  A handler receives the
// format (already looked up in the catalog) and its arguments, %B and %A
// directives included (see Diagnostics above); installing
// _veld_default_error_handler again prints to standard error with the
// "VELD: " prefix.
veld_error_handler_type veld_set_error_handler(veld_error_handler_type handler);
veld_error_handler_type veld_get_error_handler();

// ---- end of embedding ----

#endif
