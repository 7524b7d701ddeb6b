// The open-file cache: host files of descriptors opened by name, at most ten
// of them open at once.  The open ones form a ring, most recently used
// first; a file the cache closed is reopened and repositioned on its next
// use.
//
// Files opened for reading are read with positioned reads through a window
// of their own, and their position is kept here rather than in the C
// library's stream: an archive walk seeks to every member header, and the C
// library spends a system call on each seek even inside its buffer.  Files
// being written go through the C library's stream as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "veld/libveld.h"

veld *veld_last_cache = nullptr;

namespace {

int open_files = 0;
int max_open_files = 0;

// Host reads go in pieces of at most 8 MB.
constexpr veld_file_offset kReadChunk = 0x800000;

FILE *file_of(veld *abfd) { return static_cast<FILE *>(abfd->stream); }

// ---- read windows ----

// Bytes read from the host at once for small reads.
constexpr size_t kWindowSize = 64 * 1024;

// The position and the window of an open file read by positioned reads.
struct ReadState {
  veld_file_offset position = 0;
  veld_file_offset window_start = 0;
  size_t window_length = 0;
  std::unique_ptr<veld_byte[]> window;
  // The file's status, asked for once while it is open: the readers ask
  // for the size of a file again and again, and a file being read is not
  // expected to change under them any more than the window's bytes are.
  bool has_status = false;
  struct stat status;
};

// One per open file of the cache that is read, keyed by the descriptor
// that owns the file (the outermost one).  Node addresses are stable, so
// the most recently used state is remembered.
std::unordered_map<const veld *, ReadState> read_states;
const veld *last_read_owner = nullptr;
ReadState *last_read_state = nullptr;

// The read state of the open file owned by `outer`, or null for a file
// read and written through the C library.
ReadState *read_state_of(const veld *outer) {
  if (outer == last_read_owner) return last_read_state;
  auto found = read_states.find(outer);
  if (found == read_states.end()) return nullptr;
  last_read_owner = outer;
  last_read_state = &found->second;
  return last_read_state;
}

// A file just opened is read from its start.
void start_reading(const veld *outer) {
  if (outer->direction == veld_read_direction) read_states[outer] = ReadState{};
}

void stop_reading(const veld *outer) {
  if (outer == last_read_owner) {
    last_read_owner = nullptr;
    last_read_state = nullptr;
  }
  read_states.erase(outer);
}

// One positioned read, retried when a signal interrupts it.
ssize_t read_at(FILE *f, veld_byte *out, size_t count, veld_file_offset position) {
  ssize_t got;
  do {
    got = ::pread(fileno(f), out, count, static_cast<off_t>(position));
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads `nbytes` at the state's position, through the window for small
// reads.  The count read, -1 when the host failed before anything was read.
veld_file_offset read_through_window(FILE *f, ReadState &state, veld_byte *out,
                                     veld_file_offset nbytes) {
  veld_file_offset total = 0;
  while (total < nbytes) {
    const veld_file_offset wanted = nbytes - total;
    const veld_file_offset into_window = state.position - state.window_start;
    if (state.window_length > 0 && into_window >= 0 &&
        into_window < static_cast<veld_file_offset>(state.window_length)) {
      const auto available =
          static_cast<veld_file_offset>(state.window_length) - into_window;
      const veld_file_offset amount = std::min(wanted, available);
      std::memcpy(out + total, state.window.get() + into_window,
                  static_cast<size_t>(amount));
      total += amount;
      state.position += amount;
      continue;
    }
    ssize_t got;
    if (wanted >= static_cast<veld_file_offset>(kWindowSize)) {
      // Large reads go straight into the caller's buffer.
      got = read_at(f, out + total,
                    static_cast<size_t>(std::min(wanted, kReadChunk)),
                    state.position);
      if (got > 0) {
        total += got;
        state.position += got;
      }
    } else {
      if (!state.window) state.window = std::make_unique_for_overwrite<veld_byte[]>(kWindowSize);
      got = read_at(f, state.window.get(), kWindowSize, state.position);
      state.window_start = state.position;
      state.window_length = got > 0 ? static_cast<size_t>(got) : 0;
    }
    if (got < 0) {
      veld_set_error(veld_error_system_call);
      return total == 0 ? -1 : total;
    }
    if (got == 0) {
      veld_set_error(veld_error_file_truncated);
      return total;
    }
  }
  return total;
}

// ---- write buffers ----

// Files being written get a buffer of this size rather than the C
// library's page-sized one: an archive of thousands of members is written
// in a few hundred system calls instead of thousands.
constexpr size_t kWriteBufferSize = 64 * 1024;

// The buffers of the open files being written, keyed by descriptor; each
// lives until its file is closed.
std::unordered_map<const veld *, std::unique_ptr<char[]>> write_buffers;

void start_writing(veld *abfd) {
  if (abfd->direction == veld_read_direction) return;
  auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBufferSize);
  // Without the larger buffer the file keeps the C library's own.
  if (std::setvbuf(file_of(abfd), buffer.get(), _IOFBF, kWriteBufferSize) == 0)
    write_buffers[abfd] = std::move(buffer);
}

// Puts abfd at the head of the ring.
void insert(veld *abfd) {
  if (veld_last_cache == nullptr) {
    abfd->cache_next = abfd;
    abfd->cache_prev = abfd;
  } else {
    abfd->cache_next = veld_last_cache;
    abfd->cache_prev = veld_last_cache->cache_prev;
    abfd->cache_prev->cache_next = abfd;
    abfd->cache_next->cache_prev = abfd;
  }
  veld_last_cache = abfd;
}

// Takes abfd out of the ring.
void snip(veld *abfd) {
  abfd->cache_prev->cache_next = abfd->cache_next;
  abfd->cache_next->cache_prev = abfd->cache_prev;
  if (abfd == veld_last_cache) {
    veld_last_cache = abfd->cache_next;
    if (abfd == veld_last_cache) veld_last_cache = nullptr;
  }
  abfd->cache_next = nullptr;
  abfd->cache_prev = nullptr;
}

// Closes a cached host file and takes its descriptor out of the ring.
bool cache_delete(veld *abfd) {
  const bool ok = std::fclose(file_of(abfd)) == 0;
  if (!ok) veld_set_error(veld_error_system_call);
  snip(abfd);
  stop_reading(abfd);
  write_buffers.erase(abfd);
  abfd->stream = nullptr;
  --open_files;
  return ok;
}

// Closes the least recently used cacheable file, remembering where it was.
// Success, closing nothing, when no open file is cacheable.
bool close_one() {
  if (veld_last_cache == nullptr) return true;
  veld *to_kill = veld_last_cache->cache_prev;
  while (!to_kill->cacheable) {
    if (to_kill == veld_last_cache) return true;
    to_kill = to_kill->cache_prev;
  }
  const ReadState *state = read_state_of(to_kill);
  to_kill->position = state != nullptr ? state->position : ftello(file_of(to_kill));
  return cache_delete(to_kill);
}

// The lookup with its fast path for the most recently used descriptor.
FILE *cache_lookup(veld *abfd, int mode) {
  if (abfd == veld_last_cache && abfd->stream != nullptr)
    return file_of(abfd);
  return veld_cache_lookup_worker(abfd, mode);
}

veld_file_offset cache_bread(veld *abfd, void *buf, veld_file_offset nbytes) {
  if (nbytes <= 0) return 0;
  FILE *f = cache_lookup(abfd, CACHE_NORMAL);
  if (f == nullptr) return 0;
  auto *out = static_cast<veld_byte *>(buf);
  if (ReadState *state = read_state_of(veld_outermost(abfd)))
    return read_through_window(f, *state, out, nbytes);
  veld_file_offset total = 0;
  while (total < nbytes) {
    const auto chunk =
        static_cast<size_t>(std::min(nbytes - total, kReadChunk));
    const size_t got = std::fread(out + total, 1, chunk, f);
    if (got < chunk) {
      if (std::ferror(f)) {
        std::clearerr(f);
        veld_set_error(veld_error_system_call);
        return total == 0 ? -1 : total;
      }
      veld_set_error(veld_error_file_truncated);
      return total + static_cast<veld_file_offset>(got);
    }
    total += static_cast<veld_file_offset>(got);
  }
  return total;
}

veld_file_offset cache_bwrite(veld *abfd, const void *buf,
                              veld_file_offset nbytes) {
  if (nbytes <= 0) return 0;
  FILE *f = cache_lookup(abfd, CACHE_NORMAL);
  if (f == nullptr) return 0;
  const size_t wrote = std::fwrite(buf, 1, static_cast<size_t>(nbytes), f);
  if (wrote < static_cast<size_t>(nbytes) && std::ferror(f)) {
    std::clearerr(f);
    veld_set_error(veld_error_system_call);
    return -1;
  }
  return static_cast<veld_file_offset>(wrote);
}

veld_file_offset cache_btell(veld *abfd) {
  FILE *f = cache_lookup(abfd, CACHE_NO_OPEN);
  // With the file closed, the host position the cache remembered belongs to
  // the descriptor that owns the file, not to a member reading through it.
  if (f == nullptr) return veld_outermost(abfd)->position;
  if (const ReadState *state = read_state_of(veld_outermost(abfd)))
    return state->position;
  return ftello(f);
}

int cache_bseek(veld *abfd, veld_file_offset offset, int whence) {
  FILE *f = cache_lookup(abfd, whence == SEEK_CUR ? CACHE_NORMAL
                                                  : CACHE_NO_SEEK);
  if (f == nullptr) return -1;
  if (ReadState *state = read_state_of(veld_outermost(abfd))) {
    veld_file_offset target = offset;
    if (whence == SEEK_CUR &&
        __builtin_add_overflow(state->position, offset, &target)) {
      errno = EINVAL;
      return -1;
    }
    if ((whence != SEEK_SET && whence != SEEK_CUR) || target < 0) {
      errno = EINVAL;
      return -1;
    }
    state->position = target;
    return 0;
  }
  // A seek to where the stream already is costs a system call in the C
  // library.
  if (whence == SEEK_SET && ftello(f) == offset) return 0;
  return fseeko(f, offset, whence);
}

int cache_bclose(veld *abfd) {
  if (abfd->stream_ops != &cache_iovec || abfd->stream == nullptr) return 0;
  return cache_delete(abfd) ? 0 : -1;
}

int cache_bflush(veld *abfd) {
  FILE *f = cache_lookup(abfd, CACHE_NO_OPEN);
  if (f == nullptr) return 0;
  const int result = std::fflush(f);
  if (result < 0) veld_set_error(veld_error_system_call);
  return result;
}

int cache_bstat(veld *abfd, struct stat *sb) {
  FILE *f = cache_lookup(abfd, CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  ReadState *state = read_state_of(veld_outermost(abfd));
  if (state != nullptr && state->has_status) {
    *sb = state->status;
    return 0;
  }
  const int result = fstat(fileno(f), sb);
  if (result < 0) {
    veld_set_error(veld_error_system_call);
  } else if (state != nullptr) {
    state->status = *sb;
    state->has_status = true;
  }
  return result;
}

void *cache_bmmap(veld *abfd, void *, veld_size, int, int, veld_file_offset,
                  void **, veld_size *) {
  if ((abfd->flags & VELD_IN_MEMORY) != 0) VELD_FAIL();
  // This host maps nothing.
  return veld_not_mapped();
}

}  // namespace

const veld_iovec cache_iovec = {
    cache_bread,  cache_bwrite, cache_btell, cache_bseek,
    cache_bclose, cache_bflush, cache_bstat, cache_bmmap,
};

int veld_cache_max_open() {
  // One eighth of the host's limit on open files, but at least 10; the
  // host offers no such limit, so 10.
  if (max_open_files == 0) max_open_files = VELD_CACHE_MAX_OPEN;
  return max_open_files;
}

int veld_cache_open_count() { return open_files; }

bool veld_cache_init(veld *abfd) {
  if (open_files >= veld_cache_max_open() && !close_one()) return false;
  abfd->stream_ops = &cache_iovec;
  insert(abfd);
  ++open_files;
  start_reading(abfd);
  start_writing(abfd);
  return true;
}

bool veld_cache_close(veld *abfd) {
  if (abfd->stream_ops != &cache_iovec || abfd->stream == nullptr)
    return true;
  return cache_delete(abfd);
}

bool veld_cache_close_all() {
  bool ok = true;
  while (veld_last_cache != nullptr)
    ok &= veld_cache_close(veld_last_cache);
  return ok;
}

FILE *veld_cache_lookup_worker(veld *abfd, int mode) {
  if ((abfd->flags & VELD_IN_MEMORY) != 0) VELD_FAIL();

  // The file belongs to the outermost archive.
  veld *outer = veld_outermost(abfd);
  if (outer->stream != nullptr) {
    if (outer != veld_last_cache) {
      snip(outer);
      insert(outer);
    }
    return file_of(outer);
  }
  if ((mode & CACHE_NO_OPEN) != 0) return nullptr;

  outer->cacheable = 1;
  FILE *f = nullptr;
  if (open_files >= veld_cache_max_open() && !close_one()) goto error;
  f = std::fopen(outer->filename, "rb");
  if (f == nullptr) {
    veld_set_error(veld_error_system_call);
    goto error;
  }
  outer->stream = f;
  if (!veld_cache_init(outer)) {
    // Never keep a host file open that the ring does not know of.
    std::fclose(f);
    outer->stream = nullptr;
    goto error;
  }
  if (ReadState *state = read_state_of(outer)) {
    // Reopened where the cache closed it.
    state->position = outer->position;
  } else if ((mode & CACHE_NO_SEEK) == 0 &&
      fseeko(f, outer->position, SEEK_SET) != 0 &&
      (mode & CACHE_NO_SEEK_ERROR) == 0) {
    veld_set_error(veld_error_system_call);
    goto error;
  }
  return f;

error:
  (*_veld_error_handler)(veld_text("reopening %B: %s\n"), abfd,
                         veld_errmsg(veld_get_error()));
  return nullptr;
}
