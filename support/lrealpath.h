// The full, case-folded name of a file.
#ifndef SUPPORT_LREALPATH_H
#define SUPPORT_LREALPATH_H

// A newly allocated (C heap) absolute name of `path` in lower case, or a
// copy of `path` when the host cannot give one in 260 characters.  Null only
// when the heap is exhausted.  The caller frees the result.
char *lrealpath(const char *path);

// As lrealpath, but the name keeps its letter case and may be of any
// length: for names that are written into files and opened again later on
// a machine whose file names are case-sensitive, where a lower-cased name
// would name another file, or none.  Falls back to a copy of `path` when
// no full name can be made (no readable working directory).
char *lrealpath_keep_case(const char *path);

#endif
