// Shell-style pattern matching of names.  Kept in namespace support so that
// it never stands in for the C library's function of the same name.
#ifndef SUPPORT_FNMATCH_H
#define SUPPORT_FNMATCH_H

namespace support {

inline constexpr int FNM_PATHNAME = 1;     // '/' matched only by a literal '/'
inline constexpr int FNM_NOESCAPE = 2;     // '\' is an ordinary character
inline constexpr int FNM_PERIOD = 4;       // a leading '.' only by a literal '.'
inline constexpr int FNM_LEADING_DIR = 8;  // the match may stop at a '/'
inline constexpr int FNM_CASEFOLD = 16;    // ASCII letters ignore case

inline constexpr int FNM_NOMATCH = 1;

// 0 when `text` matches `pattern`, FNM_NOMATCH otherwise.
int fnmatch(const char *pattern, const char *text, int flags);

}  // namespace support

#endif
