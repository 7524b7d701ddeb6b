#include "support/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace support {

namespace {

// The directory part of `path`, with its final separator ("" for none).
std::string directory_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string &target, ReplacementMode mode)
    : target_(target) {
  const size_t slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = directory_of(target) + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return;
  // mkstemp makes the file private; give it what a new file would get, or
  // what the file it replaces has.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t permissions = 0666 & ~mask;
  struct stat existing;
  if (mode == ReplacementMode::keep_existing && ::stat(target.c_str(), &existing) == 0 &&
      S_ISREG(existing.st_mode))
    permissions = existing.st_mode & 07777;
  if (::fchmod(fd, permissions) != 0) {
    const int saved_errno = errno;
    ::close(fd);
    ::unlink(name.data());
    errno = saved_errno;
    return;
  }
  fd_ = fd;
  temporary_ = name.data();
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

int ReplacementFile::release_descriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool ReplacementFile::commit() {
  if (temporary_.empty()) return false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int saved_errno = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = saved_errno;
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace support
