#include "support/replace_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace support {

namespace {

// Links followed before giving up, as the host does.
constexpr int kMaxLinks = 40;

// The directory part of `path`, with its final separator ("" for none).
std::string directory_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Closes a descriptor, keeping the first error seen in `errno_out`.
void close_keeping(int &fd, int &errno_out) {
  if (fd < 0) return;
  if (::close(fd) != 0 && errno_out == 0 && errno != EINTR) errno_out = errno;
  fd = -1;
}

// `path` with every symbolic link in its last component followed: the name
// a replacement is renamed to, which may not exist yet (a link that leads
// nowhere is given its file).  Nothing, errno set, for a loop of links or a
// link that cannot be read.
std::optional<std::string> follow_links(std::string path) {
  for (int depth = 0;; ++depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (depth == kMaxLinks) {
      errno = ELOOP;
      return std::nullopt;
    }
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t length;
    while ((length = ::readlink(path.c_str(), text.data(), text.size())) >= 0 &&
           static_cast<size_t>(length) == text.size())
      text.resize(2 * text.size());
    if (length < 0) return std::nullopt;
    const std::string link(text.data(), static_cast<size_t>(length));
    path = !link.empty() && link[0] == '/' ? link : directory_of(path) + link;
  }
}

// A connection to the listening socket at `path`.
int connect_socket(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    const int saved_errno = errno;
    ::close(fd);
    errno = saved_errno;
    return -1;
  }
  return fd;
}

}  // namespace

int open_unnamed_temporary() {
  const char *dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir != '/') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Without O_TMPFILE: a private file, unlinked at once.
  std::string pattern = std::string(dir) + "/veld-spool.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.data());
  return fd;
}

namespace {

// Writes all `size` bytes to `fd`, however the host splits them.
bool write_all(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Flushes what was written to `fd` to its device.  Devices, pipes and
// sockets keep nothing to flush, and say so.
bool sync_output(int fd) {
  if (::fsync(fd) == 0) return true;
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string &target, ReplacementMode mode) {
  if (target == standard_output_name) {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) open_in_place(fd);
    return;
  }
  // What is not a regular file is opened by the name given, so that the
  // host follows the links (also those of /proc/self/fd, which lead to
  // pipes that have no name).
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return;
    }
    // Opening a FIFO waits for its reader, as any writer would.
    const int fd = S_ISSOCK(st.st_mode)
                       ? connect_socket(target)
                       : ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) open_in_place(fd);
    return;
  }
  const std::optional<std::string> resolved = follow_links(target);
  if (resolved) open_replacement(*resolved, mode);
}

void ReplacementFile::open_replacement(const std::string &target, ReplacementMode mode) {
  const size_t slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = directory_of(target) + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  // mkstemp makes the file private; give it what a new file would get, or
  // what the file it replaces has.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t permissions = 0666 & ~mask;
  struct stat existing;
  if (mode == ReplacementMode::keep_existing && ::stat(target.c_str(), &existing) == 0 &&
      S_ISREG(existing.st_mode)) {
    permissions = existing.st_mode & 07777;
    // The owner and group too, where the host allows it; a file that
    // changes hands never keeps its set-id bits.
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
      permissions &= ~mode_t{S_ISUID | S_ISGID};
  }
  const int kept = ::fchmod(fd, permissions) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (kept < 0) {
    const int saved_errno = errno;
    ::close(fd);
    ::unlink(name.data());
    errno = saved_errno;
    return;
  }
  fd_ = fd;
  kept_ = kept;
  target_ = target;
  temporary_ = name.data();
  kind_ = Kind::replaced;
}

void ReplacementFile::open_in_place(int fd) {
  // A writer may seek: it gets the output itself only where seeking moves
  // within what it writes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) == 0) {
    kept_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept_ < 0) {
      const int saved_errno = errno;
      ::close(fd);
      errno = saved_errno;
      return;
    }
    fd_ = fd;
    kind_ = Kind::in_place;
    return;
  }
  const int spool = open_unnamed_temporary();
  kept_ = spool >= 0 ? ::fcntl(spool, F_DUPFD_CLOEXEC, 0) : -1;
  if (kept_ < 0) {
    const int saved_errno = errno;
    if (spool >= 0) ::close(spool);
    ::close(fd);
    errno = saved_errno;
    return;
  }
  fd_ = spool;
  output_ = fd;
  kind_ = Kind::spooled;
}

ReplacementFile::~ReplacementFile() {
  close_all();
  if (kind_ == Kind::replaced && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacementFile::close_all() {
  int ignored = 0;
  close_keeping(fd_, ignored);
  close_keeping(kept_, ignored);
  close_keeping(output_, ignored);
}

int ReplacementFile::release_descriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool ReplacementFile::commit() {
  bool ok = false;
  switch (kind_) {
    case Kind::none:
      return false;
    case Kind::replaced:
      ok = finish_replacement();
      break;
    case Kind::in_place:
    case Kind::spooled:
      ok = finish_in_place();
      break;
  }
  const int saved_errno = errno;
  close_all();
  if (kind_ == Kind::replaced && !temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  kind_ = Kind::none;
  errno = saved_errno;
  return ok;
}

bool ReplacementFile::finish_replacement() {
  int error = 0;
  close_keeping(fd_, error);
  if (error == 0 && ::fsync(kept_) != 0) error = errno;
  close_keeping(kept_, error);
  if (error == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    errno = error;
    return false;
  }
  temporary_.clear();
  return true;
}

bool ReplacementFile::finish_in_place() {
  int error = 0;
  close_keeping(fd_, error);
  if (error == 0 && kind_ == Kind::spooled && !copy_spool()) error = errno;
  const int written = kind_ == Kind::spooled ? output_ : kept_;
  if (error == 0 && !sync_output(written)) error = errno;
  close_keeping(kept_, error);
  close_keeping(output_, error);
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

bool ReplacementFile::copy_spool() {
  std::vector<char> buffer(64 * 1024);
  for (off_t position = 0;;) {
    const ssize_t got = ::pread(kept_, buffer.data(), buffer.size(), position);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!write_all(output_, buffer.data(), static_cast<size_t>(got))) return false;
    position += got;
  }
}

}  // namespace support
