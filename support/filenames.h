// File names on this host: letter case does not matter, and both '/' and
// '\' separate directories.
#ifndef SUPPORT_FILENAMES_H
#define SUPPORT_FILENAMES_H

#include <cstddef>

// Compares two names byte by byte after folding ASCII letters to lower case
// and '/' to '\'.  Returns the difference of the first differing mapped
// bytes (as unsigned), or 0 when both end together.
int filename_cmp(const char *name1, const char *name2);

// As filename_cmp, looking at no more than `count` bytes.
int filename_ncmp(const char *name1, const char *name2, size_t count);

// As filename_cmp and filename_ncmp, but letter case matters, as it does
// on the file system of the machine the tools run on; '/' and '\' still
// compare alike.  Names that are stored in files and opened again later
// (the members of a thin archive) are compared with these, so that two
// files differing only in case are never taken for one.
int host_filename_cmp(const char *name1, const char *name2);
int host_filename_ncmp(const char *name1, const char *name2, size_t count);

// An absolute name: a leading separator or a drive prefix such as "c:".
bool is_absolute_path(const char *name);

// The last component of `path`: what follows the last '/' or '\', after
// skipping a drive prefix such as "c:".  Points into `path`.
const char *dos_lbasename(const char *path);

#endif
