// Checked allocation: these never return null; running out of memory ends
// the program with a fixed message.
#ifndef SUPPORT_XMALLOC_H
#define SUPPORT_XMALLOC_H

#include <cstddef>

void *xmalloc(size_t size);
void *xrealloc(void *old_block, size_t size);
char *xstrdup(const char *text);
void xmalloc_set_program_name(const char *name);
[[noreturn]] void xmalloc_failed(size_t size);
[[noreturn]] void xexit(int code);

// Optional hook run by xexit before the program ends; none is registered in
// this tool set.
extern void (*_xexit_cleanup)();

#endif
