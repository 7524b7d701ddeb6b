// The host services behind lrealpath.  The tool set was written against a
// host that supplies a full-path service and a lower-casing service; this
// layer gives the same contract over POSIX calls.
#ifndef SUPPORT_HOST_PATH_H
#define SUPPORT_HOST_PATH_H

#include <cstdint>

// Writes the absolute name of `name` into `buffer`: a relative name is taken
// against the current directory, "." and ".." components and repeated
// separators are resolved lexically, and the file need not exist.  Both '/'
// and '\' separate components; the result uses '/'.
// Returns the length written (without the terminating NUL) when it fits,
// the size needed (with the NUL) when it does not, and 0 on failure.
uint32_t host_full_path_name(const char *name, char *buffer, uint32_t buffer_size);

// Lower-cases the first `length` bytes of `text` in place (ASCII letters
// only) and returns `length`.
uint32_t host_lower_case(char *text, uint32_t length);

#endif
