// Descriptors built by hand for the library-core tests: memory images,
// cached host files, caller streams and archive members, without the
// opening and recognition code.
#ifndef TESTS_VELD_CORE_HELPERS_H
#define TESTS_VELD_CORE_HELPERS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "veld/libveld.h"

namespace core_test {

// A target with the generic section operations and nothing else: enough
// for sections to be made and read.
inline veld_symbol *test_make_empty_symbol(veld *abfd) {
  auto *sym =
      static_cast<veld_symbol *>(veld_zalloc(abfd, sizeof(veld_symbol)));
  if (sym != nullptr) sym->owner = abfd;
  return sym;
}

inline const veld_target &test_target() {
  static const veld_target target = [] {
    veld_target t{};
    t.name = "core-test";
    t.flavour = veld_target_unknown_flavour;
    t.byte_order = VELD_ENDIAN_UNKNOWN;
    t.header_byte_order = VELD_ENDIAN_UNKNOWN;
    t.close_and_cleanup = veld_true;
    t.free_cached_info = _veld_free_cached_info;
    t.new_section_hook = _veld_generic_new_section_hook;
    t.get_section_contents = _veld_generic_get_section_contents;
    t.make_empty_symbol = test_make_empty_symbol;
    return t;
  }();
  return target;
}

// A descriptor reading a copy of `bytes` from memory.
inline veld *memory_veld(std::string_view bytes, const char *name = "mem") {
  veld *abfd = _veld_new_veld();
  if (abfd == nullptr) return nullptr;
  auto *bim = static_cast<veld_in_memory *>(std::calloc(1, sizeof(veld_in_memory)));
  const size_t room = (bytes.size() + 127) / 128 * 128;
  bim->buffer = static_cast<veld_byte *>(std::calloc(room ? room : 128, 1));
  if (!bytes.empty()) std::memcpy(bim->buffer, bytes.data(), bytes.size());
  bim->size = static_cast<veld_size>(bytes.size());
  abfd->stream = bim;
  abfd->stream_ops = &_veld_memory_iovec;
  abfd->flags |= VELD_IN_MEMORY;
  abfd->direction = veld_read_direction;
  abfd->filename = name;
  abfd->target = &test_target();
  return abfd;
}

// A descriptor over a host file, put into the open-file cache the way
// opening by name does.
inline veld *cached_veld(const char *path) {
  veld *abfd = _veld_new_veld();
  if (abfd == nullptr) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    _veld_delete_veld(abfd);
    return nullptr;
  }
  abfd->stream = f;
  abfd->filename = path;
  abfd->direction = veld_read_direction;
  abfd->target = &test_target();
  if (!veld_cache_init(abfd)) {
    std::fclose(f);
    _veld_delete_veld(abfd);
    return nullptr;
  }
  abfd->opened_once = 1;
  abfd->cacheable = 1;
  return abfd;
}

// A member of `archive` whose data starts `origin` bytes into the archive's
// data and is `data_size` bytes long.
inline veld *member_veld(veld *archive, const char *name,
                         veld_file_offset origin, uint32_t data_size) {
  veld *member = _veld_new_veld();
  if (member == nullptr) return nullptr;
  member->target = archive->target;
  member->stream_ops = archive->stream_ops;
  if (archive->stream_ops == &opncls_iovec) member->stream = archive->stream;
  member->parent_archive = archive;
  member->direction = veld_read_direction;
  member->filename = name;
  member->origin = origin;
  member->flags = archive->flags & VELD_IN_MEMORY;
  auto *data = static_cast<archive_member_data *>(
      std::calloc(1, sizeof(archive_member_data)));
  data->data_size = data_size;
  member->member_data = data;
  return member;
}

// Closes the stream (unless the descriptor is a member reading through its
// archive) and deletes the descriptor.
inline int close_veld(veld *abfd) {
  int status = 0;
  if (abfd->stream_ops != nullptr &&
      (abfd->parent_archive == nullptr ||
       abfd->stream_ops == &opncls_iovec))
    status = abfd->stream_ops->bclose(abfd);
  _veld_delete_veld(abfd);
  return status;
}

// A file in the test's temporary directory holding `contents`.
inline std::string temp_file(const std::string &name,
                             std::string_view contents) {
  const std::string path = testing::TempDir() + "core_" + std::to_string(getpid()) + "_" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f != nullptr) {
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace core_test

#endif
