/*
 * Copies the absolute name of a path onto the C heap. The plain form lower-cases the name and
 * falls back to a copy of the input when the name does not fit in 260 bytes. The case-keeping form
 * retries once with a buffer of the reported size.
 */
#include "support/lrealpath.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/host_path.h"

namespace {

constexpr uint32_t full_path_buffer_size = 260;

char *heap_copy(const char *text, size_t length) {
  auto *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

}  // namespace

char *lrealpath(const char *path) {
  char full[full_path_buffer_size];
  const uint32_t length = host_full_path_name(path, full, full_path_buffer_size);
  // A return of 0 means failure. A return of 260 or more is the size needed rather than a length,
  // so both cases fall back to copying the input.
  if (length > 0 && length < full_path_buffer_size) {
    host_lower_case(full, length);
    return heap_copy(full, length);
  }
  return heap_copy(path, std::strlen(path));
}

char *lrealpath_keep_case(const char *path) {
  std::vector<char> full(full_path_buffer_size);
  uint32_t length = host_full_path_name(path, full.data(), static_cast<uint32_t>(full.size()));
  // The first call's return is then the size needed, including the NUL. The second call, given
  // exactly that size, returns a length one less than it.
  if (length >= full.size()) {
    // The answer was the size needed.
    full.resize(length);
    length = host_full_path_name(path, full.data(), static_cast<uint32_t>(full.size()));
  }
  if (length > 0 && length < full.size()) return heap_copy(full.data(), length);
  return heap_copy(path, std::strlen(path));
}
