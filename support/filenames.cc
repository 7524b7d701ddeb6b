/*
 * Compares and splits file names the DOS way: '/' and '\\' compare as the same byte, and the
 * filename_ variants also fold ASCII upper case to lower, while the host_ variants keep case.
 * Every comparison maps characters through comparison_byte; the bounded form stops after count
 * characters or at a NUL.
 */
#include "support/filenames.h"

namespace {

// The byte a name character compares as.
template <bool FoldCase>
constexpr unsigned char comparison_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (FoldCase && byte >= 'A' && byte <= 'Z')
    return static_cast<unsigned char>(byte - 'A' + 'a');
  // So "a/b" equals "a\\b", and '/' sorts as '\\' would.
  if (byte == '/')
    return '\\';
  return byte;
}

template <bool FoldCase>
int compare_names(const char *name1, const char *name2) {
  for (size_t i = 0;; ++i) {
    const int c1 = comparison_byte<FoldCase>(name1[i]);
    const int c2 = comparison_byte<FoldCase>(name2[i]);
    if (c1 != c2)
      return c1 - c2;
    if (c1 == '\0')
      return 0;
  }
}

template <bool FoldCase>
int compare_names(const char *name1, const char *name2, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int c1 = comparison_byte<FoldCase>(name1[i]);
    const int c2 = comparison_byte<FoldCase>(name2[i]);
    if (c1 == '\0' || c1 != c2)
      return c1 - c2;
  }
  return 0;
}

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

int filename_cmp(const char *name1, const char *name2) {
  return compare_names<true>(name1, name2);
}

int filename_ncmp(const char *name1, const char *name2, size_t count) {
  return compare_names<true>(name1, name2, count);
}

int host_filename_cmp(const char *name1, const char *name2) {
  return compare_names<false>(name1, name2);
}

int host_filename_ncmp(const char *name1, const char *name2, size_t count) {
  return compare_names<false>(name1, name2, count);
}

bool is_absolute_path(const char *name) {
  // A leading separator, or any first character followed by ':', as in "c:foo"; an empty name is
  // not absolute.
  return is_separator(name[0]) || (name[0] != '\0' && name[1] == ':');
}

const char *dos_lbasename(const char *path) {
  size_t start = 0;
  // A drive prefix is skipped, so "c:foo" gives "foo"; a trailing separator gives an empty name.
  if (is_ascii_letter(path[0]) && path[1] == ':')
    start = 2;
  size_t base = start;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (is_separator(path[i]))
      base = i + 1;
  return path + base;
}
