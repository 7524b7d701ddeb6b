/*
 * Wraps malloc and realloc so that callers never get null back. On failure, xmalloc_failed reports
 * the size, prefixed by any name given to xmalloc_set_program_name. xexit then runs the optional
 * cleanup hook and exits with status 1.
 */
#include "support/xmalloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*_xexit_cleanup)() = nullptr;

namespace {
const char *program_name = "";
}

void xmalloc_set_program_name(const char *name) { program_name = name; }

void xexit(int code) {
  if (_xexit_cleanup != nullptr)
    _xexit_cleanup();
  std::exit(code);
}

void xmalloc_failed(size_t size) {
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n",
               program_name, *program_name ? ": " : "",
               static_cast<unsigned long>(size));
  xexit(1);
}

void *xmalloc(size_t size) {
  // A zero-byte request becomes one byte, so a null from malloc can only mean the allocation
  // failed.
  if (size == 0)
    size = 1;
  void *block = std::malloc(size);
  if (block == nullptr)
    xmalloc_failed(size);
  return block;
}

void *xrealloc(void *old_block, size_t size) {
  if (size == 0)
    size = 1;
  void *block = old_block ? std::realloc(old_block, size) : std::malloc(size);
  if (block == nullptr)
    xmalloc_failed(size);
  return block;
}

char *xstrdup(const char *text) {
  size_t length = std::strlen(text) + 1;
  return static_cast<char *>(std::memcpy(xmalloc(length), text, length));
}
