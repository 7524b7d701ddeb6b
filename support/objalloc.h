// Object pool: a chunked bump allocator.  Blocks are carved from small chunks
// in increasing address order; requests of 512 bytes or more that do not fit
// get a chunk of their own.  A pool is released in one piece
// (objalloc_free), or back to a given block (objalloc_free_block), which
// also releases every block allocated after it.
#ifndef SUPPORT_OBJALLOC_H
#define SUPPORT_OBJALLOC_H

#include <cstddef>
#include <cstdint>

// Every chunk starts with this header.
struct objalloc_chunk {
  objalloc_chunk *next;  // the chunk created before this one
  char *saved_ptr;       // null for a small chunk; for a big chunk the pool's
                         // current_ptr when the big chunk was made
};

struct objalloc {
  char *current_ptr;       // next free byte in the current small chunk
  uint32_t current_space;  // bytes still free in the current small chunk
  objalloc_chunk *chunks;  // newest chunk first
};

inline constexpr size_t OBJALLOC_ALIGN = 8;
// The header is two pointers rounded up to the alignment: 8 bytes on a 32-bit
// host, 16 on a 64-bit one.  The usable space of a small chunk is the same
// on both, so a small chunk is 4064 bytes on a 32-bit host.
inline constexpr size_t OBJALLOC_CHUNK_HEADER_SIZE =
    (sizeof(objalloc_chunk) + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
inline constexpr uint32_t OBJALLOC_SMALL_SPACE = 4056;
inline constexpr size_t OBJALLOC_CHUNK_SIZE =
    OBJALLOC_CHUNK_HEADER_SIZE + OBJALLOC_SMALL_SPACE;
inline constexpr size_t OBJALLOC_BIG_REQUEST = 512;

// A new pool with one small chunk, or null when the heap is exhausted.
objalloc *objalloc_create();

// The slow path: opens a new chunk when the current one cannot hold the
// request.  Null on exhaustion or when the length cannot be rounded up.
void *_objalloc_alloc(objalloc *pool, size_t length);

// A block of at least `length` bytes (8-byte aligned; 0 counts as 1), or
// null.  The common case is a compare, an add and a subtract.
inline void *objalloc_alloc(objalloc *pool, size_t length) {
  if (length == 0)
    length = 1;
  const size_t rounded = (length + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);
  if (rounded != 0 && rounded <= pool->current_space) {
    char *block = pool->current_ptr;
    pool->current_ptr += rounded;
    pool->current_space -= static_cast<uint32_t>(rounded);
    return block;
  }
  // Hand the unrounded length on: the slow path detects a rounding that
  // wrapped around and fails instead of granting a tiny block.
  return _objalloc_alloc(pool, length);
}

// Frees every chunk and then the pool record.
void objalloc_free(objalloc *pool);

// Frees `block` and every block allocated after it.  A block that is not in
// the pool stops the program.
void objalloc_free_block(objalloc *pool, void *block);

#endif
