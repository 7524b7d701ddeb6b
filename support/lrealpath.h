// The full, case-folded name of a file.
#ifndef SUPPORT_LREALPATH_H
#define SUPPORT_LREALPATH_H

// A newly allocated (C heap) absolute name of `path` in lower case, or a
// copy of `path` when the host cannot give one in 260 characters.  Null only
// when the heap is exhausted.  The caller frees the result.
char *lrealpath(const char *path);

#endif
