/*
 * Checks the object pool's bump allocation against its chunk list. Requests are rounded up to a
 * multiple of 8 and carved in order from the current small chunk. A request too big for a small
 * chunk (512 here; 504 still counts as small) gets its own chunk at the head of the list, whose
 * saved_ptr records where small carving stood. The tests read the pool's fields chunks,
 * current_ptr and current_space directly, and expect objalloc_free_block to drop every chunk made
 * after a block and resume carving there.
 */
#include "support/objalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Lets std::unique_ptr release the whole pool with objalloc_free at scope exit, including when a
// failed ASSERT returns from the test early.
struct PoolDeleter {
  void operator()(objalloc *pool) const { objalloc_free(pool); }
};
using Pool = std::unique_ptr<objalloc, PoolDeleter>;

// ASSERT_* only works in functions returning void, so a failed create is reported with EXPECT and
// the null pool is still returned.
Pool make_pool() {
  Pool pool(objalloc_create());
  EXPECT_NE(pool, nullptr);
  return pool;
}

// Walks the singly linked list from its head, so index 0 is the most recently added chunk.
std::vector<objalloc_chunk *> chunk_list(const objalloc *pool) {
  std::vector<objalloc_chunk *> list;
  for (objalloc_chunk *c = pool->chunks; c != nullptr; c = c->next)
    list.push_back(c);
  return list;
}

// First usable byte of a chunk, just past its header; a fresh small chunk starts carving here.
char *payload(objalloc_chunk *chunk) {
  return reinterpret_cast<char *>(chunk) + OBJALLOC_CHUNK_HEADER_SIZE;
}

char *alloc(objalloc *pool, size_t length) {
  return static_cast<char *>(objalloc_alloc(pool, length));
}

// Uses up the current small chunk until fewer than `below` bytes are free.
void drain_until_below(objalloc *pool, uint32_t below) {
  // The space starts at 4056, a multiple of 8, and each step takes 8, so the loop stops at the
  // largest multiple of 8 below `below`; for 504 that is exactly 496.
  while (pool->current_space >= below)
    ASSERT_NE(alloc(pool, 8), nullptr);
}

TEST(Objalloc, FreshPoolHasOneSmallChunk) {
  Pool pool = make_pool();
  auto chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]->saved_ptr, nullptr);
  EXPECT_EQ(pool->current_ptr, payload(chunks[0]));
  // 4056 is the whole payload of a small chunk, measured from current_ptr to the chunk's end as
  // the middle-block test computes it.
  EXPECT_EQ(pool->current_space, 4056u);
}

TEST(Objalloc, RequestsAreRoundedToEightAndCarvedInOrder) {
  Pool pool = make_pool();
  struct Case {
    size_t length;
    size_t consumed;
  };
  // Each pair is request and bytes consumed: the length rounds up to the next multiple of 8 (9
  // gives 16, 17 gives 24), and 0 still takes 8. The total of 688 bytes stays inside the first
  // chunk.
  constexpr Case cases[] = {{0, 8}, {0, 8}, {1, 8}, {7, 8}, {8, 8},
                            {9, 16}, {17, 24}, {100, 104}, {504, 504}};
  for (const Case &c : cases) {
    char *before = pool->current_ptr;
    uint32_t space = pool->current_space;
    char *block = alloc(pool.get(), c.length);
    ASSERT_EQ(block, before) << "length " << c.length;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    EXPECT_EQ(pool->current_ptr, before + c.consumed) << "length " << c.length;
    EXPECT_EQ(pool->current_space, space - c.consumed) << "length " << c.length;
    std::memset(block, 0xa5, c.length);
  }
  EXPECT_EQ(chunk_list(pool.get()).size(), 1u);
}

TEST(Objalloc, ZeroByteRequestsAreDistinct) {
  Pool pool = make_pool();
  char *a = alloc(pool.get(), 0);
  char *b = alloc(pool.get(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b - a, 8);
  // The slow path takes 0 as one aligned unit as well.
  char *c = static_cast<char *>(_objalloc_alloc(pool.get(), 0));
  EXPECT_EQ(c - b, 8);
}

TEST(Objalloc, BigRequestThatDoesNotFitGetsItsOwnChunk) {
  Pool pool = make_pool();
  drain_until_below(pool.get(), 504);
  objalloc_chunk *small = pool->chunks;
  char *resume = pool->current_ptr;
  uint32_t space = pool->current_space;

  char *big = alloc(pool.get(), 511);  // rounds to 512
  ASSERT_NE(big, nullptr);
  // 512 exceeds the 496 bytes left, so a new chunk goes to the list head ahead of the small one,
  // and its saved_ptr keeps the point where small carving stopped.
  auto chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(payload(chunks[0]), big);
  EXPECT_EQ(chunks[0]->saved_ptr, resume);
  EXPECT_EQ(chunks[1], small);
  std::memset(big, 0x11, 511);

  // Small requests continue in the same small chunk as before.
  EXPECT_EQ(pool->current_ptr, resume);
  EXPECT_EQ(pool->current_space, space);
  EXPECT_EQ(alloc(pool.get(), 8), resume);

  // A 504-byte request that does not fit opens a new small chunk instead.
  drain_until_below(pool.get(), 504);
  // 504 does not fit in the 496 bytes left but is still small, so a fresh small chunk with a null
  // saved_ptr is opened and carving moves into it.
  char *carved = alloc(pool.get(), 504);
  chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]->saved_ptr, nullptr);
  EXPECT_EQ(carved, payload(chunks[0]));
  EXPECT_EQ(pool->current_space, 4056u - 504u);
}

TEST(Objalloc, LargeAllocationsAreUsable) {
  Pool pool = make_pool();
  // The sizes run from one small chunk's payload to far past it. Each block is filled end to end
  // and checked afterwards, so later allocations are seen not to overwrite earlier ones.
  constexpr size_t sizes[] = {4056, 4057, 65536, 1 << 20};
  std::vector<char *> blocks;
  for (size_t size : sizes) {
    char *block = alloc(pool.get(), size);
    ASSERT_NE(block, nullptr) << size;
    // The fill byte is the size's low seven bits: 4056 gives 0x58 and 4057 gives 0x59.
    std::memset(block, static_cast<int>(size & 0x7f), size);
    blocks.push_back(block);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][0], static_cast<char>(sizes[i] & 0x7f));
    EXPECT_EQ(blocks[i][sizes[i] - 1], static_cast<char>(sizes[i] & 0x7f));
  }
}

TEST(Objalloc, LengthsThatCannotBeRoundedFail) {
  Pool pool = make_pool();
  constexpr size_t max = std::numeric_limits<size_t>::max();
  char *ptr = pool->current_ptr;
  uint32_t space = pool->current_space;
  // Lengths this close to SIZE_MAX must be rejected by both the inline entry and the slow path
  // _objalloc_alloc, each returning null.
  for (size_t length : {max, max - 1, max - 3, max - 7, max - 8, max - 16}) {
    EXPECT_EQ(objalloc_alloc(pool.get(), length), nullptr) << length;
    EXPECT_EQ(_objalloc_alloc(pool.get(), length), nullptr) << length;
  }
  // A rejected request must leave the carving position and the chunk list untouched.
  EXPECT_EQ(pool->current_ptr, ptr);
  EXPECT_EQ(pool->current_space, space);
  EXPECT_EQ(chunk_list(pool.get()).size(), 1u);
}

TEST(Objalloc, FreeingTheFirstBlockResetsAFreshPool) {
  Pool pool = make_pool();
  char *first = alloc(pool.get(), 16);
  // 2000 blocks of 24 bytes make 48000 bytes, more than eleven chunks' payload of 4056, and the
  // 10000-byte block adds a big chunk.
  for (int i = 0; i < 2000; ++i)
    ASSERT_NE(alloc(pool.get(), 24), nullptr);
  ASSERT_NE(alloc(pool.get(), 10000), nullptr);
  ASSERT_GT(chunk_list(pool.get()).size(), 3u);

  // first is the very first block of a fresh pool, so everything after it goes: one chunk remains,
  // with its whole payload free again and carving restarting at first.
  objalloc_free_block(pool.get(), first);
  auto chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(pool->current_ptr, first);
  EXPECT_EQ(pool->current_space, 4056u);
  EXPECT_EQ(alloc(pool.get(), 8), first);
}

TEST(Objalloc, FreeingABigBlockResumesWhereItWasMade) {
  Pool pool = make_pool();
  char *before = alloc(pool.get(), 100);
  std::memset(before, 0x5a, 100);
  // Leaves less than 1024 bytes free, so the 2048-byte request below gets a big chunk of its own.
  drain_until_below(pool.get(), 1024);
  objalloc_chunk *small = pool->chunks;
  char *resume = pool->current_ptr;
  uint32_t space = pool->current_space;

  char *big = alloc(pool.get(), 2048);
  ASSERT_NE(big, nullptr);
  // Later allocations: more small blocks in the old chunk, a new small chunk
  // and another big chunk.
  ASSERT_NE(alloc(pool.get(), 64), nullptr);
  // Uses the old chunk up entirely, so the next 64-byte request opens a new small chunk; with the
  // 9000-byte block there are four chunks.
  drain_until_below(pool.get(), 8);
  ASSERT_NE(alloc(pool.get(), 64), nullptr);
  ASSERT_NE(alloc(pool.get(), 9000), nullptr);
  ASSERT_EQ(chunk_list(pool.get()).size(), 4u);

  // Freeing a big block releases its chunk and all newer ones, then restores current_ptr and
  // current_space from when it was made; blocks carved earlier, like `before`, keep their bytes.
  objalloc_free_block(pool.get(), big);
  auto chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], small);
  EXPECT_EQ(pool->current_ptr, resume);
  EXPECT_EQ(pool->current_space, space);
  EXPECT_EQ(before[0], 0x5a);
  EXPECT_EQ(before[99], 0x5a);
  EXPECT_EQ(alloc(pool.get(), 8), resume);
}

// Chunks made after the block go; chunks made before it, and the blocks in
// them, stay valid.
TEST(Objalloc, FreeingAMiddleBlockReleasesExactlyTheLaterBlocks) {
  Pool pool = make_pool();
  char *early = alloc(pool.get(), 40);
  std::memset(early, 1, 40);
  drain_until_below(pool.get(), 3000);
  char *older_big = alloc(pool.get(), 3500);  // made before the middle block
  ASSERT_NE(older_big, nullptr);
  std::memset(older_big, 2, 3500);
  objalloc_chunk *older_big_chunk = pool->chunks;

  char *middle = alloc(pool.get(), 32);
  // The older big chunk is at the head, so index 1 is the small chunk still being carved, which
  // holds `middle`.
  objalloc_chunk *middle_chunk = chunk_list(pool.get())[1];
  ASSERT_EQ(middle_chunk->saved_ptr, nullptr);
  char *after = alloc(pool.get(), 32);
  // Being adjacent shows that both 32-byte blocks came from the same small chunk.
  ASSERT_EQ(after, middle + 32);
  ASSERT_NE(alloc(pool.get(), 3500), nullptr);  // big, made after the block
  drain_until_below(pool.get(), 8);
  ASSERT_NE(alloc(pool.get(), 64), nullptr);    // a newer small chunk
  ASSERT_NE(alloc(pool.get(), 6000), nullptr);  // a big one after that
  ASSERT_EQ(chunk_list(pool.get()).size(), 5u);

  // middle lies in a small chunk, so the three chunks pushed after it are released and carving
  // resumes at middle itself, running to the end of middle_chunk.
  objalloc_free_block(pool.get(), middle);
  auto chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], older_big_chunk);
  EXPECT_EQ(chunks[1], middle_chunk);
  EXPECT_EQ(pool->current_ptr, middle);
  EXPECT_EQ(pool->current_space,
            static_cast<uint32_t>(reinterpret_cast<char *>(middle_chunk) +
                                  OBJALLOC_CHUNK_SIZE - middle));
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(early[i], 1);
  for (int i = 0; i < 3500; ++i)
    ASSERT_EQ(older_big[i], 2);
  EXPECT_EQ(alloc(pool.get(), 32), middle);

  // Releasing the older big block afterwards resumes before the middle block.
  objalloc_free_block(pool.get(), older_big);
  chunks = chunk_list(pool.get());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], middle_chunk);
}

TEST(ObjallocDeathTest, FreeingAForeignBlockStops) {
  Pool pool = make_pool();
  char outside[16];
  // Neither a stack array nor a chunk's header lies inside any block, and the pool ends the
  // process for either instead of releasing chunks.
  EXPECT_DEATH(objalloc_free_block(pool.get(), outside), "");
  // The chunk header itself is not a block either.
  EXPECT_DEATH(objalloc_free_block(pool.get(), pool->chunks), "");
}

}  // namespace
