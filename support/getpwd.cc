#include "support/getpwd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/xmalloc.h"

namespace {

// The host's own limit for a directory name, terminator included; a longer
// working directory (possible on this machine) grows the buffer.
constexpr size_t initial_size = 261;

char *working_directory = nullptr;

}  // namespace

const char *getpwd() {
  if (working_directory != nullptr) return working_directory;
  size_t size = initial_size;
  char *buffer = static_cast<char *>(xmalloc(size));
  while (getcwd(buffer, size) == nullptr) {
    if (errno != ERANGE) {
      std::free(buffer);
      return nullptr;
    }
    size *= 2;
    buffer = static_cast<char *>(xrealloc(buffer, size));
  }
  working_directory = buffer;
  return working_directory;
}
