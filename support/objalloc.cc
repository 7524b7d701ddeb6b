#include "support/objalloc.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

char *chunk_start(objalloc_chunk *chunk) {
  return reinterpret_cast<char *>(chunk);
}

char *chunk_payload(objalloc_chunk *chunk) {
  return chunk_start(chunk) + OBJALLOC_CHUNK_HEADER_SIZE;
}

char *small_chunk_end(objalloc_chunk *chunk) {
  return chunk_start(chunk) + OBJALLOC_CHUNK_SIZE;
}

bool is_small(const objalloc_chunk *chunk) { return chunk->saved_ptr == nullptr; }

// Blocks of different chunks are compared as addresses, not as pointers
// into one array.
uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

bool small_chunk_holds(objalloc_chunk *chunk, const void *block) {
  return address(block) > address(chunk) &&
         address(block) < address(small_chunk_end(chunk));
}

objalloc_chunk *new_chunk(size_t size, objalloc_chunk *next, char *saved_ptr) {
  auto *chunk = static_cast<objalloc_chunk *>(std::malloc(size));
  if (chunk == nullptr)
    return nullptr;
  chunk->next = next;
  chunk->saved_ptr = saved_ptr;
  return chunk;
}

void *carve(objalloc *pool, size_t rounded) {
  char *block = pool->current_ptr;
  pool->current_ptr += rounded;
  pool->current_space -= static_cast<uint32_t>(rounded);
  return block;
}

}  // namespace

objalloc *objalloc_create() {
  auto *pool = static_cast<objalloc *>(std::malloc(sizeof(objalloc)));
  if (pool == nullptr)
    return nullptr;
  objalloc_chunk *chunk = new_chunk(OBJALLOC_CHUNK_SIZE, nullptr, nullptr);
  if (chunk == nullptr) {
    std::free(pool);
    return nullptr;
  }
  pool->chunks = chunk;
  pool->current_ptr = chunk_payload(chunk);
  pool->current_space = OBJALLOC_SMALL_SPACE;
  return pool;
}

void *_objalloc_alloc(objalloc *pool, size_t length) {
  if (length == 0)
    length = OBJALLOC_ALIGN;
  constexpr size_t largest = std::numeric_limits<size_t>::max() -
                             OBJALLOC_CHUNK_HEADER_SIZE - (OBJALLOC_ALIGN - 1);
  if (length > largest)
    return nullptr;  // rounding or the chunk header would wrap around
  const size_t rounded = (length + OBJALLOC_ALIGN - 1) & ~(OBJALLOC_ALIGN - 1);

  if (rounded <= pool->current_space)
    return carve(pool, rounded);

  if (rounded >= OBJALLOC_BIG_REQUEST) {
    objalloc_chunk *chunk = new_chunk(rounded + OBJALLOC_CHUNK_HEADER_SIZE,
                                      pool->chunks, pool->current_ptr);
    if (chunk == nullptr)
      return nullptr;
    pool->chunks = chunk;
    return chunk_payload(chunk);
  }

  objalloc_chunk *chunk = new_chunk(OBJALLOC_CHUNK_SIZE, pool->chunks, nullptr);
  if (chunk == nullptr)
    return nullptr;
  pool->chunks = chunk;
  pool->current_ptr = chunk_payload(chunk);
  pool->current_space = OBJALLOC_SMALL_SPACE;
  return carve(pool, rounded);
}

void objalloc_free(objalloc *pool) {
  objalloc_chunk *chunk = pool->chunks;
  while (chunk != nullptr) {
    objalloc_chunk *next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  std::free(pool);
}

void objalloc_free_block(objalloc *pool, void *block) {
  // Find the chunk holding the block, remembering the last small chunk
  // passed over: every chunk up to it is newer than the block.
  objalloc_chunk *last_small_passed = nullptr;
  objalloc_chunk *holder = pool->chunks;
  for (; holder != nullptr; holder = holder->next) {
    if (is_small(holder)) {
      if (small_chunk_holds(holder, block))
        break;
      last_small_passed = holder;
    } else if (block == chunk_payload(holder)) {
      break;
    }
  }
  if (holder == nullptr)
    std::abort();  // not a block of this pool

  if (!is_small(holder)) {
    // A big chunk holds one block: free it and every newer chunk, and resume
    // small allocation where it stood when the big chunk was made.
    char *resume = holder->saved_ptr;
    objalloc_chunk *rest = holder->next;
    for (objalloc_chunk *chunk = pool->chunks; chunk != rest;) {
      objalloc_chunk *next = chunk->next;
      std::free(chunk);
      chunk = next;
    }
    pool->chunks = rest;
    objalloc_chunk *current = rest;
    while (!is_small(current))
      current = current->next;
    pool->current_ptr = resume;
    pool->current_space =
        static_cast<uint32_t>(small_chunk_end(current) - resume);
    return;
  }

  // The block is in a small chunk.  Everything down to the last small chunk
  // passed is newer; after it only big chunks remain before the holder, and
  // those made after the block (saved_ptr beyond it) go too.
  objalloc_chunk *new_head = nullptr;
  bool newer_small_ahead = last_small_passed != nullptr;
  for (objalloc_chunk *chunk = pool->chunks; chunk != holder;) {
    objalloc_chunk *next = chunk->next;
    if (newer_small_ahead) {
      if (chunk == last_small_passed)
        newer_small_ahead = false;
      std::free(chunk);
    } else if (address(chunk->saved_ptr) > address(block)) {
      std::free(chunk);
    } else if (new_head == nullptr) {
      new_head = chunk;
    }
    chunk = next;
  }
  pool->chunks = new_head != nullptr ? new_head : holder;
  pool->current_ptr = static_cast<char *>(block);
  pool->current_space =
      static_cast<uint32_t>(small_chunk_end(holder) - static_cast<char *>(block));
}
