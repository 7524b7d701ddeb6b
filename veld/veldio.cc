// The generic stream operations, memory streams and caller-supplied streams.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "support/objalloc.h"
#include "veld/libveld.h"

namespace {

// Data size of an archive member, from its member record.
veld_file_offset member_data_size(const veld *abfd) {
  return abfd->member_data->data_size;
}

bool is_archive_or_member(const veld *abfd) {
  return abfd->format == veld_archive || abfd->parent_archive != nullptr ||
         abfd->member_data != nullptr;
}

}  // namespace

// Clamps the request for archive members so reads stop at the member's data size. For example,
// with size 100, position 90 and a request of 20, only 10 bytes are asked for. At or past the end,
// it returns 0 without calling the stream.
veld_file_offset veld_bread(void *buf, veld_size size, veld *abfd) {
  veld_file_offset count = size;
  if (abfd->member_data != nullptr) {
    // A member reads only its own bytes of the archive.
    const veld_file_offset limit = member_data_size(abfd);
    if (abfd->position >= limit) return 0;
    if (count > limit - abfd->position) count = limit - abfd->position;
  }
  veld_file_offset nread = 0;
  // Without stream operations, nread stays 0 and the call reads nothing.
  if (abfd->stream_ops != nullptr)
    nread = abfd->stream_ops->bread(abfd, buf, count);
  // Any negative count is a failure (a caller's stream may answer other
  // negative values than -1); it must not move the position.
  if (nread >= 0) abfd->position += nread;
  return nread;
}

// A short or failed write is reported as ENOSPC with a system-call error. The position still
// advances by whatever was written.
veld_file_offset veld_bwrite(const void *buf, veld_size size, veld *abfd) {
  veld_file_offset nwrote = 0;
  if (abfd->stream_ops != nullptr)
    nwrote = abfd->stream_ops->bwrite(abfd, buf, size);
  if (nwrote >= 0) abfd->position += nwrote;
  if (nwrote != static_cast<veld_file_offset>(size)) {
    errno = ENOSPC;
    veld_set_error(veld_error_system_call);
  }
  return nwrote;
}

veld_file_offset veld_tell(veld *abfd) {
  veld_file_offset position = 0;
  // Without stream operations, the cached position is reset to 0.
  if (abfd->stream_ops != nullptr) {
    position = abfd->stream_ops->btell(abfd);
    // Translate the stream position into this descriptor's own data.
    for (veld *d = abfd; d->parent_archive != nullptr; d = d->parent_archive)
      position -= d->origin;
  }
  abfd->position = position;
  return position;
}

int veld_seek(veld *abfd, veld_file_offset position, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR) {
    veld_assert(__FILE__, __LINE__);
    veld_set_error(veld_error_invalid_operation);
    return -1;
  }
  // A relative move of zero needs no stream call.
  if (whence == SEEK_CUR && position == 0) return 0;
  // Archives and members always reach the stream, so the shared stream is repositioned even when
  // the cached position already matches.
  if (whence == SEEK_SET && position == abfd->position &&
      !is_archive_or_member(abfd))
    return 0;

  veld_file_offset file_position = position;
  // Only absolute targets are translated; a SEEK_CUR offset is relative, so it passes through
  // unchanged.
  if (whence == SEEK_SET) {
    // Members share their archive's stream: add every enclosing origin.
    for (veld *d = abfd; d->parent_archive != nullptr;
         d = d->parent_archive) {
      // An offset whose translation overflows is reported as a truncated file rather than wrapped.
      if (__builtin_add_overflow(file_position, d->origin, &file_position)) {
        errno = EINVAL;
        veld_set_error(veld_error_file_truncated);
        return -1;
      }
    }
  }

  int result = -1;
  if (abfd->stream_ops != nullptr)
    result = abfd->stream_ops->bseek(abfd, file_position, whence);
  // The stream saw the translated offset, but the cached position stays in the descriptor's own
  // coordinates.
  if (result == 0) {
    if (whence == SEEK_SET)
      abfd->position = position;
    else
      abfd->position += position;
    return 0;
  }

  // errno is saved because veld_tell and veld_set_error run before the caller sees it.
  const int host_errno = errno;
  // Resynchronises the cached position with wherever the failed seek left the stream.
  veld_tell(abfd);
  if (host_errno == EINVAL) {
    veld_set_error(veld_error_file_truncated);
  } else {
    veld_set_error(veld_error_system_call);
  }
  errno = host_errno;
  return result;
}

std::optional<uint64_t> _veld_host_bytes_from_start(veld *abfd) {
  if (abfd->stream_ops == nullptr) return std::nullopt;
  // Querying the size must not disturb the caller's pending error, so the error state is restored
  // whatever bstat did.
  const veld_error_type kept_error = veld_get_error();
  struct stat status {};
  // A size of zero or less counts as unknown.
  const bool known = abfd->stream_ops->bstat(abfd, &status) == 0 && status.st_size > 0;
  veld_set_error(kept_error);
  if (!known) return std::nullopt;
  // A member's data starts at the sum of the origins.
  uint64_t start = 0;
  for (const veld *d = abfd; d->parent_archive != nullptr; d = d->parent_archive)
    start += static_cast<uint64_t>(std::max<veld_file_offset>(d->origin, 0));
  const auto size = static_cast<uint64_t>(status.st_size);
  return size > start ? size - start : 0;
}

int veld_stat(veld *abfd, struct stat *statbuf) {
  int result = -1;
  if (abfd->stream_ops != nullptr)
    result = abfd->stream_ops->bstat(abfd, statbuf);
  if (result < 0) veld_set_error(veld_error_system_call);
  return result;
}

int veld_flush(veld *abfd) {
  // With no stream operations there is nothing to flush, which counts as success.
  if (abfd->stream_ops == nullptr) return 0;
  return abfd->stream_ops->bflush(abfd);
}

// ---- memory streams ----

namespace {

// Buffer capacity grows in multiples of this step and is never stored; it is recomputed from the
// data size.
constexpr veld_size kMemoryStep = 128;

veld_in_memory *memory_of(veld *abfd) {
  return static_cast<veld_in_memory *>(abfd->stream);
}

// `n` rounded up to the growth step, or 0 when that overflows.
uint64_t round_to_step(uint64_t n) {
  // For example, 130 rounds to 256, 128 stays 128, and 0 stays 0.
  return (n + kMemoryStep - 1) / kMemoryStep * kMemoryStep;
}

veld_file_offset memory_bread(veld *abfd, void *buf,
                              veld_file_offset nbytes) {
  veld_in_memory *bim = memory_of(abfd);
  if (bim == nullptr || nbytes < 0) return 0;
  veld_file_offset get = nbytes;
  // A read crossing the end sets a truncation error but still returns the bytes that exist. With
  // size 100, position 90 and a request of 20, it returns 10.
  if (abfd->position + get > bim->size) {
    veld_set_error(veld_error_file_truncated);
    get = abfd->position < bim->size ? bim->size - abfd->position : 0;
  }
  if (get > 0) std::memcpy(buf, bim->buffer + abfd->position, get);
  return get;
}

veld_file_offset memory_bwrite(veld *abfd, const void *buf,
                               veld_file_offset nbytes) {
  veld_in_memory *bim = memory_of(abfd);
  if (bim == nullptr || nbytes < 0 || abfd->position < 0) return 0;
  const uint64_t end = static_cast<uint64_t>(abfd->position) +
                       static_cast<uint64_t>(nbytes);
  if (end > bim->size) {
    if (end > std::numeric_limits<veld_size>::max()) {
      veld_set_error(veld_error_file_too_big);
      return 0;
    }
    // The current capacity is inferred from the size, so realloc happens only when the end crosses
    // into a new step. With size 100, writing 20 at position 100 stays in 128 bytes; writing 40
    // needs 256.
    const uint64_t old_room = round_to_step(bim->size);
    const uint64_t new_room = round_to_step(end);
    if (new_room > old_room) {
      auto *grown = static_cast<veld_byte *>(
          veld_realloc(bim->buffer, static_cast<veld_size>(new_room)));
      if (grown == nullptr) {
        bim->size = 0;
        return 0;
      }
      bim->buffer = grown;
      // Zeroing from the old size to the new capacity makes any gap between the old end and a
      // later write position read as zeros.
      std::memset(grown + bim->size, 0, new_room - bim->size);
    }
    bim->size = static_cast<veld_size>(end);
  }
  if (nbytes > 0) std::memcpy(bim->buffer + abfd->position, buf, nbytes);
  return nbytes;
}

// Memory has no cursor of its own, so the descriptor's cached position is the answer.
veld_file_offset memory_btell(veld *abfd) { return abfd->position; }

int memory_bseek(veld *abfd, veld_file_offset offset, int whence) {
  veld_in_memory *bim = memory_of(abfd);
  veld_file_offset target = offset;
  // An overflowing relative target is clamped to -1 or the maximum, so the range checks below
  // reject it.
  if (whence == SEEK_CUR &&
      __builtin_add_overflow(abfd->position, offset, &target))
    target = offset < 0 ? -1 : std::numeric_limits<veld_file_offset>::max();
  if (whence != SEEK_SET && whence != SEEK_CUR) {
    errno = EINVAL;
    return -1;
  }
  // On rejection the cached position is clamped to the nearest valid end.
  if (target < 0) {
    abfd->position = 0;
    errno = EINVAL;
    return -1;
  }
  const veld_file_offset size = bim != nullptr ? bim->size : 0;
  if (target > size) {
    // Memory descriptors are read-only here: no seeking past the data.
    abfd->position = size;
    errno = EINVAL;
    veld_set_error(veld_error_file_truncated);
    return -1;
  }
  // Success leaves the position untouched; veld_seek stores the new value.
  return 0;
}

int memory_bclose(veld *abfd) {
  veld_in_memory *bim = memory_of(abfd);
  if (bim != nullptr) {
    std::free(bim->buffer);
    std::free(bim);
  }
  // Clearing the stream makes later operations see a null record and return early.
  abfd->stream = nullptr;
  return 0;
}

int memory_bflush(veld *) { return 0; }

int memory_bstat(veld *abfd, struct stat *statbuf) {
  veld_in_memory *bim = memory_of(abfd);
  std::memset(statbuf, 0, sizeof *statbuf);
  // Only the size is meaningful; every other field is zero.
  statbuf->st_size = bim != nullptr ? bim->size : 0;
  return 0;
}

void *memory_bmmap(veld *, void *, veld_size, int, int, veld_file_offset,
                   void **, veld_size *) {
  // Memory descriptors are never mapped.
  return veld_not_mapped();
}

// ---- caller-supplied streams ----

veld_caller_stream *caller_of(veld *abfd) {
  return static_cast<veld_caller_stream *>(abfd->stream);
}

veld_file_offset caller_bread(veld *abfd, void *buf,
                              veld_file_offset nbytes) {
  veld_caller_stream *vec = caller_of(abfd);
  if (vec == nullptr || vec->pread == nullptr) return -1;
  // The record keeps its own offset, so each read is positional and then advances that offset by
  // the bytes returned.
  const veld_file_offset nread =
      vec->pread(abfd, vec->stream, buf, nbytes, vec->position);
  if (nread < 0) {
    // The caller's stream failed: a host error, not a short file.
    veld_set_error(veld_error_system_call);
    return nread;
  }
  vec->position += nread;
  return nread;
}

// Caller-supplied streams are read-only. The -1 makes veld_bwrite report ENOSPC.
veld_file_offset caller_bwrite(veld *, const void *, veld_file_offset) {
  return -1;
}

veld_file_offset caller_btell(veld *abfd) {
  veld_caller_stream *vec = caller_of(abfd);
  return vec != nullptr ? vec->position : -1;
}

int caller_bseek(veld *abfd, veld_file_offset offset, int whence) {
  veld_caller_stream *vec = caller_of(abfd);
  if (vec == nullptr) return -1;
  switch (whence) {
    case SEEK_SET:
      // Offsets are stored without range checks. SEEK_END and other values are rejected.
      vec->position = offset;
      return 0;
    case SEEK_CUR:
      vec->position += offset;
      return 0;
    default:
      return -1;
  }
}

int caller_bclose(veld *abfd) {
  veld_caller_stream *vec = caller_of(abfd);
  int status = 0;
  // Members share their archive's record; only the opener closes it.
  if (vec != nullptr && vec->close != nullptr &&
      abfd->parent_archive == nullptr)
    status = vec->close(abfd, vec->stream);
  // The stream pointer is cleared even when this descriptor does not close it.
  abfd->stream = nullptr;
  return status;
}

int caller_bflush(veld *) { return 0; }

int caller_bstat(veld *abfd, struct stat *statbuf) {
  std::memset(statbuf, 0, sizeof *statbuf);
  veld_caller_stream *vec = caller_of(abfd);
  if (vec != nullptr && vec->stat != nullptr)
    return vec->stat(abfd, vec->stream, statbuf);
  // Without a stat callback, the size reads as 0, which _veld_host_bytes_from_start treats as
  // unknown.
  return 0;
}

void *caller_bmmap(veld *, void *, veld_size, int, int, veld_file_offset,
                   void **, veld_size *) {
  return veld_not_mapped();
}

}  // namespace

// Positional initialisation: the entries fill the veld_iovec fields in declaration order, from
// read through map.
const veld_iovec _veld_memory_iovec = {
    memory_bread,  memory_bwrite, memory_btell, memory_bseek,
    memory_bclose, memory_bflush, memory_bstat, memory_bmmap,
};

// Uses the same positional order as the memory table, for caller-supplied streams.
const veld_iovec opncls_iovec = {
    caller_bread,  caller_bwrite, caller_btell, caller_bseek,
    caller_bclose, caller_bflush, caller_bstat, caller_bmmap,
};
