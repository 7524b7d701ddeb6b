// Word vectors and the expansion of @file response-file arguments.
#ifndef SUPPORT_ARGV_H
#define SUPPORT_ARGV_H

// Splits text into words, honouring single and double quotes and backslash
// escapes.  Returns a newly allocated vector of newly allocated strings,
// ended by a null pointer.
char **buildargv(const char *text);

// Copies a word vector and every string in it.
char **dupargv(char *const *vector);

// Frees a word vector and every string in it.
void freeargv(char **vector);

// Replaces every argument "@file" (after argv[0]) by the words read from
// that file, recursively.  When an expansion happens, *argvp is replaced by
// an allocated vector.  The 2000th @ argument ends the program.
void expandargv(int *argcp, char ***argvp);

#endif
