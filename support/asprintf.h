// Formatting into a newly allocated string.  Kept in namespace support so
// that it never stands in for the C library's functions of the same names.
#ifndef SUPPORT_ASPRINTF_H
#define SUPPORT_ASPRINTF_H

#include <cstdarg>

namespace support {

// Formats like printf into a block from the C heap stored in *result and
// returns the length of the text.  On failure *result is null and the
// result is -1.  The caller frees the text.
__attribute__((format(printf, 2, 3))) int asprintf(char **result, const char *format, ...);
__attribute__((format(printf, 2, 0))) int vasprintf(char **result, const char *format,
                                            va_list args);

}  // namespace support

#endif
