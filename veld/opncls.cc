// Opening descriptors by name or over a caller's stream, creating archive
// members, and closing descriptors with everything they own.
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

// Opening by name or over a host descriptor: `open_file` gives the host file
// that becomes the descriptor's stream, in the cache; `abandon` runs when
// the descriptor fails before that file is opened.
template <class OpenFile, class Abandon>
veld *open_host_file(const char *filename, const char *target,
                     veld_direction direction, OpenFile open_file,
                     Abandon abandon) {
  veld *nbfd = _veld_new_veld();
  if (nbfd == nullptr) {
    abandon();
    return nullptr;
  }
  if (veld_find_target(target, nbfd) == nullptr) {
    abandon();
    _veld_delete_veld(nbfd);
    return nullptr;
  }
  std::FILE *file = open_file();
  if (file == nullptr) {
    veld_set_error(veld_error_system_call);
    abandon();
    _veld_delete_veld(nbfd);
    return nullptr;
  }
  // Image writers send a record (a few dozen bytes) per call: a buffer
  // larger than the host's default saves most of the system calls.  It
  // lives in the pool, which outlasts the stream.
  if (direction == veld_write_direction) {
    constexpr veld_size kWriteBuffer = 64 * 1024;
    if (void *buffer = veld_alloc(nbfd, kWriteBuffer))
      std::setvbuf(file, static_cast<char *>(buffer), _IOFBF, kWriteBuffer);
  }
  nbfd->stream = file;
  nbfd->filename = filename;
  nbfd->direction = direction;
  if (!veld_cache_init(nbfd)) {
    std::fclose(file);
    nbfd->stream = nullptr;
    _veld_delete_veld(nbfd);
    return nullptr;
  }
  nbfd->opened_once = 1;
  // The cache may close a file it reads and reopen it later; a file being
  // written stays open until the descriptor is closed.
  nbfd->cacheable = direction == veld_read_direction ? 1 : 0;
  return nbfd;
}

}  // namespace

veld *veld_openr(const char *filename, const char *target) {
  return open_host_file(
      filename, target, veld_read_direction,
      [filename] { return std::fopen(filename, "rb"); }, [] {});
}

veld *veld_openr_stream(const char *filename, const char *target,
                        veld_stream_open_fn open, void *open_closure,
                        veld_stream_pread_fn pread,
                        veld_stream_close_fn close,
                        veld_stream_stat_fn stat) {
  veld *nbfd = _veld_new_veld();
  if (nbfd == nullptr) return nullptr;

  if (veld_find_target(target, nbfd) == nullptr) {
    _veld_delete_veld(nbfd);
    return nullptr;
  }
  nbfd->filename = filename;
  nbfd->direction = veld_read_direction;

  // The record comes before the caller's stream is opened, so that a failed
  // allocation never leaves the caller's stream open with nobody to close it.
  auto *record = static_cast<veld_caller_stream *>(
      veld_zalloc(nbfd, sizeof(veld_caller_stream)));
  if (record == nullptr) {
    _veld_delete_veld(nbfd);
    return nullptr;
  }

  void *stream = open(nbfd, open_closure);
  if (stream == nullptr) {
    _veld_delete_veld(nbfd);
    return nullptr;
  }
  record->stream = stream;
  record->pread = pread;
  record->close = close;
  record->stat = stat;
  record->position = 0;
  nbfd->stream = record;
  nbfd->stream_ops = &opncls_iovec;
  return nbfd;
}

namespace {

// The stream of a descriptor opened over memory: the borrowed bytes.
struct memory_image {
  const veld_byte *data;
  veld_size size;
};

void *memory_image_open(veld *nbfd, void *closure) {
  auto *image =
      static_cast<memory_image *>(veld_alloc(nbfd, sizeof(memory_image)));
  if (image != nullptr) *image = *static_cast<const memory_image *>(closure);
  return image;
}

veld_file_offset memory_image_pread(veld *, void *stream, void *buf,
                                    veld_file_offset nbytes,
                                    veld_file_offset offset) {
  const auto *image = static_cast<const memory_image *>(stream);
  if (nbytes < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (offset >= image->size) return 0;
  const veld_file_offset count = std::min<veld_file_offset>(
      nbytes, static_cast<veld_file_offset>(image->size) - offset);
  if (count > 0) std::memcpy(buf, image->data + offset, count);
  return count;
}

int memory_image_stat(veld *, void *stream, struct stat *sb) {
  sb->st_size = static_cast<const memory_image *>(stream)->size;
  sb->st_mode = S_IFREG | 0444;
  return 0;
}

}  // namespace

veld *veld_openr_memory(const char *filename, const char *target,
                        const void *data, veld_size size) {
  if (data == nullptr && size != 0) {
    veld_set_error(veld_error_invalid_operation);
    return nullptr;
  }
  memory_image image{static_cast<const veld_byte *>(data), size};
  return veld_openr_stream(filename, target, memory_image_open, &image,
                           memory_image_pread, nullptr, memory_image_stat);
}

veld *_veld_new_contained_veld(veld *archive) {
  veld *nbfd = _veld_new_veld();
  if (nbfd == nullptr) return nullptr;
  nbfd->target = archive->target;
  nbfd->stream_ops = archive->stream_ops;
  nbfd->target_defaulted = archive->target_defaulted;
  // A member of a cached file reaches the file through its archive; only a
  // caller's stream is shared directly.
  if (archive->stream_ops == &opncls_iovec) nbfd->stream = archive->stream;
  nbfd->parent_archive = archive;
  nbfd->direction = veld_read_direction;
  return nbfd;
}

namespace {

// After writing an executable or a dynamic object, give it the execute
// permissions the file-creation mask allows.
void make_executable(const veld *abfd) {
  struct stat buf;
  if (::stat(abfd->filename, &buf) != 0 || !S_ISREG(buf.st_mode)) return;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(abfd->filename, (buf.st_mode | (0111 & ~mask)) & 0777);
}

}  // namespace

bool veld_close(veld *abfd) {
  if (abfd->direction == veld_write_direction ||
      abfd->direction == veld_both_direction) {
    if (!abfd->target->write_contents[abfd->format](abfd)) return false;
  }
  if (!abfd->target->close_and_cleanup(abfd)) return false;

  const int closed =
      abfd->stream_ops != nullptr ? abfd->stream_ops->bclose(abfd) : 0;
  const bool ok = closed == 0;

  if (ok && abfd->direction == veld_write_direction &&
      (abfd->flags & (VELD_EXECUTABLE | VELD_DYNAMIC)) != 0)
    make_executable(abfd);

  _veld_delete_veld(abfd);
  return ok;
}

bool veld_close_all_done(veld *abfd) {
  if (abfd->stream_ops == &cache_iovec && abfd->stream != nullptr) {
    if (!veld_cache_close(abfd)) {
      _veld_delete_veld(abfd);
      return false;
    }
  }
  _veld_delete_veld(abfd);
  return true;
}

// ---- descriptors opened for writing ----

veld *veld_openw(const char *filename, const char *target) {
  return open_host_file(
      filename, target, veld_write_direction,
      [filename] { return std::fopen(filename, "wb"); }, [] {});
}

veld *veld_fdopenw(const char *filename, const char *target, int fd) {
  return open_host_file(
      filename, target, veld_write_direction,
      [fd] { return ::fdopen(fd, "wb"); }, [fd] { ::close(fd); });
}

bool veld_set_format(veld *abfd, veld_format format) {
  if (abfd->direction != veld_write_direction &&
      abfd->direction != veld_both_direction) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  if (format <= veld_unknown || format >= veld_type_end) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  if (abfd->format != veld_unknown) return abfd->format == format;
  abfd->format = format;
  if (!abfd->target->set_format[format](abfd)) {
    abfd->format = veld_unknown;
    return false;
  }
  return true;
}

bool veld_set_start_address(veld *abfd, veld_vma start) {
  abfd->start_address = start;
  return true;
}

bool veld_set_file_flags(veld *abfd, flagword flags) {
  if (abfd->format != veld_object ||
      (abfd->direction != veld_write_direction &&
       abfd->direction != veld_both_direction) ||
      (flags & ~abfd->target->object_flags) != 0) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  abfd->flags = flags;
  return true;
}

bool veld_set_arch_mach(veld *abfd, veld_architecture arch, uint32_t mach) {
  return abfd->target->set_arch_mach(abfd, arch, mach);
}

veld_symbol *veld_make_empty_symbol(veld *abfd) {
  return abfd->target->make_empty_symbol(abfd);
}

bool veld_set_symtab(veld *abfd, veld_symbol **symbols, uint32_t count) {
  if (abfd->format != veld_object ||
      (abfd->direction != veld_write_direction &&
       abfd->direction != veld_both_direction)) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  abfd->out_symbols = symbols;
  abfd->symbol_count = count;
  if (count > 0)
    abfd->flags |= VELD_HAS_SYMS;
  else
    abfd->flags &= ~VELD_HAS_SYMS;
  return true;
}
