#include "support/filenames.h"

namespace {

// The byte a name character compares as.
constexpr unsigned char comparison_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z')
    return static_cast<unsigned char>(byte - 'A' + 'a');
  if (byte == '/')
    return '\\';
  return byte;
}

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

int filename_cmp(const char *name1, const char *name2) {
  for (size_t i = 0;; ++i) {
    const int c1 = comparison_byte(name1[i]);
    const int c2 = comparison_byte(name2[i]);
    if (c1 != c2)
      return c1 - c2;
    if (c1 == '\0')
      return 0;
  }
}

int filename_ncmp(const char *name1, const char *name2, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int c1 = comparison_byte(name1[i]);
    const int c2 = comparison_byte(name2[i]);
    if (c1 == '\0' || c1 != c2)
      return c1 - c2;
  }
  return 0;
}

const char *dos_lbasename(const char *path) {
  size_t start = 0;
  if (is_ascii_letter(path[0]) && path[1] == ':')
    start = 2;
  size_t base = start;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (is_separator(path[i]))
      base = i + 1;
  return path + base;
}
