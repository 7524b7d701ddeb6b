// The open-file cache: host files of descriptors opened by name, at most ten
// of them open at once.  The open ones form a ring, most recently used
// first; a file the cache closed is reopened and repositioned on its next
// use.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "veld/libveld.h"

veld *veld_last_cache = nullptr;

namespace {

int open_files = 0;
int max_open_files = 0;

// Host reads go in pieces of at most 8 MB.
constexpr veld_file_offset kReadChunk = 0x800000;

FILE *file_of(veld *abfd) { return static_cast<FILE *>(abfd->stream); }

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
  to_kill->position = ftello(file_of(to_kill));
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
  return ftello(f);
}

int cache_bseek(veld *abfd, veld_file_offset offset, int whence) {
  FILE *f = cache_lookup(abfd, whence == SEEK_CUR ? CACHE_NORMAL
                                                  : CACHE_NO_SEEK);
  if (f == nullptr) return -1;
  // A seek to where the stream already is costs a system call in the C
  // library; archive walks ask for that once or more per member.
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
  const int result = fstat(fileno(f), sb);
  if (result < 0) veld_set_error(veld_error_system_call);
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
  if ((mode & CACHE_NO_SEEK) == 0 &&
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
