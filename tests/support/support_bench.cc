// Prints the cost of the object pool and the hash table next to the C heap
// and the standard containers doing the same work.  Not a test: run it by
// hand (build/release/tests/support/support_bench).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "support/hashtab.h"
#include "support/objalloc.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double seconds(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps the optimiser from dropping work whose result is unused.
volatile uintptr_t sink;

void report(const char *what, double ours, const char *peer_name, double peer) {
  std::printf("%-34s %8.2f ms   %-22s %8.2f ms   ratio %.2f\n", what, ours * 1e3,
              peer_name, peer * 1e3, ours / peer);
}

void bench_pool() {
  // A descriptor's worth of data per pool, many pools: both allocators run
  // from memory they already hold instead of the kernel's page faults.
  constexpr int rounds = 5000;
  constexpr int blocks = 1000;
  const double pool = seconds([] {
    for (int r = 0; r < rounds; ++r) {
      objalloc *p = objalloc_create();
      for (int i = 0; i < blocks; ++i)
        sink = reinterpret_cast<uintptr_t>(objalloc_alloc(p, 8 + (i & 63)));
      objalloc_free(p);
    }
  });
  const double heap = seconds([] {
    std::vector<void *> live(blocks);
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < blocks; ++i) {
        live[i] = std::malloc(8 + (i & 63));
        sink = reinterpret_cast<uintptr_t>(live[i]);
      }
      for (void *block : live)
        std::free(block);
    }
  });
  report("pool: 5000 pools of 1000 blocks", pool, "malloc + free", heap);
}

hashval_t hash_key(const void *p) {
  const auto key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  return key * 2654435761u;
}
int equal_key(const void *a, const void *b) { return a == b; }

void bench_table() {
  constexpr uint32_t count = 1 << 20;
  const double table = seconds([] {
    htab *t = htab_create(16, hash_key, equal_key, nullptr);
    for (uint32_t i = 1; i <= count; ++i)
      *htab_find_slot(t, reinterpret_cast<void *>(uintptr_t{i} * 8), INSERT) =
          reinterpret_cast<void *>(uintptr_t{i} * 8);
    uintptr_t found = 0;
    for (uint32_t i = 1; i <= 2 * count; ++i)
      found += reinterpret_cast<uintptr_t>(htab_find(t, reinterpret_cast<void *>(uintptr_t{i} * 8)));
    sink = found;
    htab_delete(t);
  });
  const double standard = seconds([] {
    std::unordered_set<uintptr_t> set;
    for (uint32_t i = 1; i <= count; ++i)
      set.insert(uintptr_t{i} * 8);
    uintptr_t found = 0;
    for (uint32_t i = 1; i <= 2 * count; ++i)
      found += set.count(uintptr_t{i} * 8);
    sink = found;
  });
  report("table: 1M inserts, 2M lookups", table, "std::unordered_set", standard);
}

void bench_remainder() {
  constexpr uint32_t count = 50000000;
  htab t{};
  t.prime_index = 12;
  t.size = prime_tab[t.prime_index].prime;
  volatile uint32_t divisor = t.size;
  const double fast = seconds([&] {
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
      total += htab_mod(i * 2654435761u, &t);
    sink = total;
  });
  const double divide = seconds([&] {
    uint32_t total = 0;
    const uint32_t d = divisor;
    for (uint32_t i = 0; i < count; ++i)
      total += (i * 2654435761u) % d;
    sink = total;
  });
  report("remainder by multiplication: 50M", fast, "hardware division", divide);
}

}  // namespace

int main() {
  bench_pool();
  bench_table();
  bench_remainder();
}
