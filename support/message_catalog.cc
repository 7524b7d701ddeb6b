// Finding the message catalogues relative to the running program.
#include "support/message_catalog.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#ifndef TOOLSET_LOCALEDIR
#define TOOLSET_LOCALEDIR "/usr/local/share/locale"
#endif
// The catalogue folder seen from the folder of the installed programs.
#ifndef TOOLSET_LOCALEDIR_FROM_BINDIR
#define TOOLSET_LOCALEDIR_FROM_BINDIR "../share/locale"
#endif

namespace {

bool is_directory(const std::string &path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string find_catalog_dir() {
  std::array<char, 4096> program{};
  const ssize_t length =
      ::readlink("/proc/self/exe", program.data(), program.size() - 1);
  if (length > 0) {
    std::string path(program.data(), static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      path.resize(slash + 1);
      path += TOOLSET_LOCALEDIR_FROM_BINDIR;
      if (is_directory(path)) return path;
    }
  }
  return TOOLSET_LOCALEDIR;
}

}  // namespace

const char *message_catalog_dir() {
  static const std::string dir = find_catalog_dir();
  return dir.c_str();
}

const char *bind_message_catalog(const char *domain) {
  // With no binding yet, the answer is the C library's own default folder.
  static const std::string unbound = [] {
    const char *dir = ::bindtextdomain("toolset-unbound-probe", nullptr);
    return std::string(dir != nullptr ? dir : "");
  }();
  const char *current = ::bindtextdomain(domain, nullptr);
  if (current != nullptr && unbound != current) return current;
  return ::bindtextdomain(domain, message_catalog_dir());
}
