/*
 * Tests the open-addressing hash table in support/hashtab. Item carries its own hash, so tests
 * choose the probe positions and force collisions, while item_eq compares keys only. make_table
 * wraps htab_create in a unique_ptr that calls htab_delete, and insert() stores the element in the
 * slot that an INSERT lookup returns. The tests cover the prime table and its fast remainders,
 * sizing, growth at three-quarters load, deleted markers, search statistics, traversal, the delete
 * callback, allocation failure with a counting allocator, and random churn checked against
 * std::map.
 */
#include "support/hashtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// Elements carry their own hash so that tests can force collisions.
struct Item {
  hashval_t hash;
  int key;
};

hashval_t item_hash(const void *p) { return static_cast<const Item *>(p)->hash; }
// Two Items with the same key are the same element even if their hashes differ.
int item_eq(const void *a, const void *b) {
  return static_cast<const Item *>(a)->key == static_cast<const Item *>(b)->key;
}

// Counts calls to the table's delete callback. Each test that reads it sets it to 0 first.
int deletions = 0;
void count_delete(void *) { ++deletions; }

struct TableDeleter {
  void operator()(htab *t) const { htab_delete(t); }
};
using Table = std::unique_ptr<htab, TableDeleter>;

Table make_table(size_t size, htab_del del = nullptr) {
  Table t(htab_create(size, item_hash, item_eq, del));
  EXPECT_NE(t, nullptr);
  return t;
}

void **insert(htab *t, Item *item) {
  // With INSERT, the slot is either empty or holds the equal element already present. The slot is
  // null only when the table could not grow.
  void **slot = htab_find_slot(t, item, INSERT);
  EXPECT_NE(slot, nullptr);
  if (slot != nullptr)
    *slot = item;
  return slot;
}

bool is_prime(uint64_t n) {
  if (n < 2)
    return false;
  // Trial division up to the square root. d * d is computed in 64 bits, so it cannot overflow for
  // 32-bit n.
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0)
      return false;
  return true;
}

TEST(HashtabPrimes, RowsAreTheLargestPrimesBelowPowersOfTwo) {
  ASSERT_EQ(std::size(prime_tab), 30u);
  EXPECT_EQ(prime_tab[0].prime, 7u);
  EXPECT_EQ(prime_tab[1].prime, 13u);
  // For k = 5 to 32, row k - 3 must be the largest prime below 2^k: for k = 5 that is 31 below 32.
  // The scan above p is short because the gap to 2^k is small, for example 4294967291 to
  // 4294967295 at k = 32.
  for (unsigned k = 5; k <= 32; ++k) {
    const uint64_t p = prime_tab[k - 3].prime;
    const uint64_t limit = uint64_t{1} << k;
    EXPECT_TRUE(is_prime(p)) << p;
    EXPECT_LT(p, limit);
    for (uint64_t q = p + 1; q < limit; ++q)
      EXPECT_FALSE(is_prime(q)) << q << " is a larger prime below 2^" << k;
  }
}

TEST(HashtabPrimes, FastRemaindersEqualDivision) {
  std::mt19937 random(12345);
  for (uint32_t index = 0; index < std::size(prime_tab); ++index) {
    htab table{};
    table.prime_index = index;
    table.size = prime_tab[index].prime;
    const uint32_t p = table.size;
    // The edge hashes sit around 0, p and 2p, and at the 32-bit signed and unsigned limits. 2000
    // random hashes follow.
    std::vector<hashval_t> hashes = {0, 1, 2, p - 3, p - 2, p - 1, p, p + 1,
                                     2 * p - 1, 0x7fffffffu, 0x80000000u,
                                     0xfffffffeu, 0xffffffffu};
    for (int i = 0; i < 2000; ++i)
      hashes.push_back(random());
    for (hashval_t h : hashes) {
      ASSERT_EQ(htab_mod(h, &table), h % p) << "hash " << h << " prime " << p;
      // The second remainder is the probe step, always between 1 and p - 2. For p = 7 and h = 10,
      // it is 1 + 10 % 5 = 1.
      ASSERT_EQ(htab_mod_m2(h, &table), 1 + h % (p - 2)) << "hash " << h << " prime " << p;
    }
  }
}

TEST(HashtabPrimes, HigherPrimeIndex) {
  struct Case {
    unsigned long n;
    uint32_t prime;
  };
  // The expected row is the first whose prime is at least n. 8 goes past 7 to 13, 16 goes past 13
  // to 31, and 65522 exceeds 65521, so it lands on 131071.
  constexpr Case cases[] = {{0, 7},        {1, 7},           {7, 7},
                            {8, 13},       {16, 31},         {31, 31},
                            {32, 61},      {48, 61},         {65522, 131071},
                            {2147483648ul, 4294967291u}, {4294967291ul, 4294967291u}};
  for (const Case &c : cases)
    EXPECT_EQ(prime_tab[higher_prime_index(c.n)].prime, c.prime) << c.n;
}

TEST(HashtabDeathTest, NoPrimeBeyondTheTable) {
  // Asking for more than the last prime, 4294967291, ends the process with this message.
  EXPECT_DEATH(higher_prime_index(4294967292ul), "Cannot find prime bigger than 4294967292\n");
}

TEST(Hashtab, CreateRoundsSizeUpToAPrime) {
  // 16 is above 13, so the table takes row 2, with 31 slots.
  Table t = make_table(16);
  EXPECT_EQ(htab_size(t.get()), 31u);
  EXPECT_EQ(t->prime_index, 2u);
  EXPECT_EQ(htab_elements(t.get()), 0u);
  for (uint32_t i = 0; i < t->size; ++i)
    EXPECT_EQ(t->slots[i], nullptr);
}

TEST(Hashtab, ExpandsAtThreeQuartersLoad) {
  Table t = make_table(16);
  std::vector<Item> items(25);
  for (int i = 0; i < 24; ++i) {
    items[i] = {static_cast<hashval_t>(i * 7919), i};
    insert(t.get(), &items[i]);
  }
  // 23 elements did not trigger growth for the 24th; 24 do for the 25th.
  EXPECT_EQ(htab_size(t.get()), 31u);
  EXPECT_EQ(t->used_count, 24u);
  items[24] = {12345, 24};
  EXPECT_EQ(htab_find_slot(t.get(), &items[24], NO_INSERT), nullptr);
  EXPECT_EQ(htab_size(t.get()), 31u);  // a lookup without insert never grows
  insert(t.get(), &items[24]);
  EXPECT_EQ(htab_size(t.get()), 61u);
  EXPECT_EQ(t->prime_index, 3u);
  for (Item &item : items)
    EXPECT_EQ(htab_find(t.get(), &item), &item) << item.key;
}

TEST(Hashtab, GrowsAlongThePrimes) {
  Table t = make_table(0);
  std::vector<Item> items(5000);
  std::vector<uint32_t> sizes = {static_cast<uint32_t>(htab_size(t.get()))};
  for (int i = 0; i < 5000; ++i) {
    // Multiplying by 2654435761 spreads the keys across the table.
    items[i] = {static_cast<hashval_t>(i) * 2654435761u, i};
    insert(t.get(), &items[i]);
    if (t->size != sizes.back())
      sizes.push_back(t->size);
    // After each insertion, at most three quarters of the slots plus a little are in use: a 7-slot
    // table holds up to 6 elements, since 6 * 4 = 24 <= 24.
    ASSERT_LE(uint64_t{t->used_count} * 4, uint64_t{t->size} * 3 + 3);
  }
  // Each growth steps one row up the prime table, and 5000 elements end in 8191 slots.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{7, 13, 31, 61, 127, 251, 509, 1021, 2039,
                                          4093, 8191}));
  EXPECT_EQ(htab_elements(t.get()), 5000u);
  for (Item &item : items)
    ASSERT_EQ(htab_find(t.get(), &item), &item);
}

TEST(Hashtab, DeletedMarkersAreProbedPastAndReused) {
  Table t = make_table(16);
  Item a{5, 1}, b{5, 2}, c{5, 3};
  void **slot_a = insert(t.get(), &a);
  void **slot_b = insert(t.get(), &b);
  EXPECT_EQ(slot_a, &t->slots[5]);
  // Both items hash to 5 in 31 slots. a takes slot 5, and b's probe step is 1 + 5 % 29 = 6, so b
  // lands in slot 11.
  EXPECT_EQ(slot_b, &t->slots[5 + 1 + 5 % 29]);

  // Clearing leaves a marker rather than null so that the probe chain to b stays intact.
  // htab_elements reports used minus deleted: 2 - 1 = 1.
  htab_clear_slot(t.get(), slot_a);
  EXPECT_EQ(*slot_a, HTAB_DELETED_ENTRY);
  EXPECT_EQ(t->deleted_count, 1u);
  EXPECT_EQ(htab_elements(t.get()), 1u);
  // b is still found behind the marker.
  EXPECT_EQ(htab_find_slot(t.get(), &b, NO_INSERT), slot_b);
  EXPECT_EQ(htab_find(t.get(), &a), nullptr);

  // A new element reuses the first deleted slot on its probe sequence.
  EXPECT_EQ(htab_find_slot(t.get(), &c, INSERT), slot_a);
  EXPECT_EQ(*slot_a, nullptr);
  EXPECT_EQ(t->deleted_count, 0u);
  EXPECT_EQ(t->used_count, 2u);
  *slot_a = &c;
  EXPECT_EQ(htab_find(t.get(), &c), &c);
}

TEST(Hashtab, MissWithoutInsertChangesOnlyStatistics) {
  Table t = make_table(16);
  std::vector<Item> items(10);
  for (int i = 0; i < 10; ++i) {
    // All ten items hash to 3, so they form one probe chain, and the cleared fourth item leaves a
    // marker inside it.
    items[i] = {3, i};  // one long probe sequence
    insert(t.get(), &items[i]);
  }
  htab_clear_slot(t.get(), htab_find_slot(t.get(), &items[4], NO_INSERT));
  // A copy of the table header, so each field can be compared after the lookup.
  const htab before = *t;
  Item absent{3, 99};
  EXPECT_EQ(htab_find_slot(t.get(), &absent, NO_INSERT), nullptr);
  EXPECT_EQ(t->used_count, before.used_count);
  EXPECT_EQ(t->deleted_count, before.deleted_count);
  EXPECT_EQ(t->size, before.size);
  EXPECT_EQ(t->slots, before.slots);
  EXPECT_EQ(t->search_count, before.search_count + 1);
  // The miss steps past all ten chain slots, marker included, before reaching an empty one, which
  // counts one search and ten collisions.
  EXPECT_EQ(t->collision_count, before.collision_count + 10);
}

TEST(Hashtab, ExpansionSweepsDeletedMarkersAndShrinks) {
  Table t = make_table(200);
  // 200 rounds up to the prime 251.
  ASSERT_EQ(t->size, 251u);
  std::vector<Item> items(189);
  for (int i = 0; i < 189; ++i) {
    items[i] = {static_cast<hashval_t>(i * 31), i};
    insert(t.get(), &items[i]);
  }
  for (int i = 0; i < 186; ++i)
    htab_remove_elt(t.get(), &items[i]);
  EXPECT_EQ(t->deleted_count, 186u);
  // 189 of 251 slots used: the next insertion rebuilds for 3 live elements.
  Item extra{77, 1000};
  insert(t.get(), &extra);
  // The rebuild sizes the table for the live elements, not the old size, so it shrinks to 7 and
  // drops every marker.
  EXPECT_EQ(t->size, 7u);
  EXPECT_EQ(t->deleted_count, 0u);
  EXPECT_EQ(htab_elements(t.get()), 4u);
  for (int i = 186; i < 189; ++i)
    EXPECT_EQ(htab_find(t.get(), &items[i]), &items[i]);
  EXPECT_EQ(htab_find(t.get(), &extra), &extra);
  EXPECT_EQ(htab_find(t.get(), &items[0]), nullptr);
}

TEST(Hashtab, ExpansionWithoutShrinkOnlyCleans) {
  Table t = make_table(16);
  std::vector<Item> items(24);
  for (int i = 0; i < 24; ++i) {
    items[i] = {static_cast<hashval_t>(i), i};
    insert(t.get(), &items[i]);
  }
  for (int i = 0; i < 10; ++i)
    htab_remove_elt(t.get(), &items[i]);
  Item extra{40, 100};
  insert(t.get(), &extra);  // 14 live: 28 <= 31, so the size stays
  EXPECT_EQ(t->size, 31u);
  EXPECT_EQ(t->deleted_count, 0u);
  // The 14 remaining elements plus extra are used, and no markers are left.
  EXPECT_EQ(t->used_count, 15u);
}

// Records the keys and slot addresses seen by a traversal. stop_after of -1 never equals a count,
// so the walk runs to the end.
struct Visit {
  std::multiset<int> keys;
  std::vector<void **> slots;
  int stop_after = -1;
};

int record_visit(void **slot, void *arg) {
  auto *visit = static_cast<Visit *>(arg);
  visit->keys.insert(static_cast<Item *>(*slot)->key);
  visit->slots.push_back(slot);
  // Returns 0 once the number of visits reaches stop_after, which ends the traversal.
  return static_cast<int>(visit->slots.size()) != visit->stop_after;
}

TEST(Hashtab, TraversalVisitsEachLiveElementOnceInSlotOrder) {
  Table t = make_table(16);
  std::vector<Item> items(20);
  for (int i = 0; i < 20; ++i) {
    items[i] = {static_cast<hashval_t>(i * 3), i};
    insert(t.get(), &items[i]);
  }
  // Removes keys 0, 4, 8, 12 and 16, leaving deleted markers that the traversal must skip.
  for (int i = 0; i < 20; i += 4)
    htab_remove_elt(t.get(), &items[i]);

  Visit visit;
  htab_traverse_noresize(t.get(), record_visit, &visit);
  std::multiset<int> expected;
  for (int i = 0; i < 20; ++i)
    if (i % 4 != 0)
      expected.insert(i);
  EXPECT_EQ(visit.keys, expected);
  // Ascending slot addresses show that the walk goes in slot order.
  EXPECT_TRUE(std::is_sorted(visit.slots.begin(), visit.slots.end()));

  Visit partial;
  partial.stop_after = 3;
  htab_traverse_noresize(t.get(), record_visit, &partial);
  // Stopping after three visits leaves exactly three recorded slots.
  EXPECT_EQ(partial.slots.size(), 3u);
}

int clear_every_slot(void **slot, void *arg) {
  // Clearing the slot being visited is allowed during a no-resize traversal, and the delete
  // callback runs for it.
  htab_clear_slot(static_cast<htab *>(arg), slot);
  return 1;
}

TEST(Hashtab, TraversalMayClearSlotsAndDeletionCallsDeleteOnce) {
  deletions = 0;
  std::vector<Item> items(40);
  {
    Table t = make_table(16, count_delete);
    for (int i = 0; i < 40; ++i) {
      items[i] = {static_cast<hashval_t>(i * 11), i};
      insert(t.get(), &items[i]);
    }
    const size_t size = t->size;
    htab_traverse_noresize(t.get(), clear_every_slot, t.get());
    EXPECT_EQ(deletions, 40);
    EXPECT_EQ(t->size, size);
    EXPECT_EQ(htab_elements(t.get()), 0u);
    for (int i = 0; i < 5; ++i)
      insert(t.get(), &items[i]);
  }
  // The 40 cleared elements were deleted once each, so htab_delete called the callback only for
  // the 5 re-inserted ones.
  EXPECT_EQ(deletions, 45);  // htab_delete handles only what is left
}

TEST(Hashtab, EmptyRemovesEverything) {
  deletions = 0;
  Table t = make_table(16, count_delete);
  std::vector<Item> items(12);
  for (int i = 0; i < 12; ++i) {
    items[i] = {static_cast<hashval_t>(i), i};
    insert(t.get(), &items[i]);
  }
  htab_remove_elt(t.get(), &items[0]);
  htab_empty(t.get());
  // htab_remove_elt already called the callback for item 0, and htab_empty called it for the other
  // 11.
  EXPECT_EQ(deletions, 12);
  EXPECT_EQ(htab_elements(t.get()), 0u);
  EXPECT_EQ(t->deleted_count, 0u);
  EXPECT_EQ(htab_find(t.get(), &items[5]), nullptr);
  insert(t.get(), &items[5]);
  EXPECT_EQ(htab_find(t.get(), &items[5]), &items[5]);
}

TEST(HashtabDeathTest, ClearingAnEmptyOrForeignSlotStops) {
  Table t = make_table(16);
  Item a{1, 1};
  void **slot = insert(t.get(), &a);
  htab_clear_slot(t.get(), slot);
  // Clearing a slot that holds a deleted marker, a null slot, a pointer outside the slot array or
  // the slot one past its end each ends the process.
  EXPECT_DEATH(htab_clear_slot(t.get(), slot), "");
  EXPECT_DEATH(htab_clear_slot(t.get(), &t->slots[0]), "");
  void *outside = &a;
  EXPECT_DEATH(htab_clear_slot(t.get(), &outside), "");
  EXPECT_DEATH(htab_clear_slot(t.get(), t->slots + t->size), "");
}

// An allocator that fails on demand and tracks what it has handed out.
struct Budget {
  int allocations_left;
  std::set<void *> live;
};

void *budget_alloc(void *arg, size_t count, size_t size) {
  auto *budget = static_cast<Budget *>(arg);
  // Post-decrement: with 0 left, the very first request fails.
  if (budget->allocations_left-- <= 0)
    return nullptr;
  void *block = std::calloc(count, size);
  budget->live.insert(block);
  return block;
}

void budget_free(void *arg, void *block) {
  auto *budget = static_cast<Budget *>(arg);
  // Each free must match a block this allocator handed out.
  EXPECT_EQ(budget->live.erase(block), 1u);
  std::free(block);
}

TEST(Hashtab, CreateFailureGivesEverythingBack) {
  // With 0 allowed, the first allocation fails. With 1, the first succeeds and the second fails.
  // Either way, nothing may stay allocated.
  for (int allowed : {0, 1}) {
    Budget budget{allowed, {}};
    EXPECT_EQ(htab_create_alloc_ex(16, item_hash, item_eq, nullptr, &budget,
                                   budget_alloc, budget_free),
              nullptr);
    EXPECT_TRUE(budget.live.empty()) << allowed;
  }
}

TEST(Hashtab, FailedGrowthLeavesTheTableUnchanged) {
  // Size 0 gives 7 slots, and the six insertions stay within 6 * 4 <= 7 * 3 + 3, so no growth is
  // needed yet.
  Budget budget{2, {}};
  htab *t = htab_create_alloc_ex(0, item_hash, item_eq, nullptr, &budget,
                                 budget_alloc, budget_free);
  ASSERT_NE(t, nullptr);
  std::vector<Item> items(6);
  for (int i = 0; i < 6; ++i) {
    items[i] = {static_cast<hashval_t>(i), i};
    insert(t, &items[i]);
  }
  Item more{100, 100};
  // The seventh element triggers growth, which needs an allocation the budget refuses. The result
  // is null, and size, count and contents stay unchanged.
  EXPECT_EQ(htab_find_slot(t, &more, INSERT), nullptr);
  EXPECT_EQ(t->size, 7u);
  EXPECT_EQ(t->used_count, 6u);
  for (Item &item : items)
    EXPECT_EQ(htab_find(t, &item), &item);

  budget.allocations_left = 1;
  insert(t, &more);
  // With one allocation allowed, the same insertion grows the table to the next prime, 13.
  EXPECT_EQ(t->size, 13u);
  EXPECT_EQ(htab_find(t, &more), &more);
  // Deleted by hand because this table is not held by a Table pointer. The empty live set shows
  // that every block went back through budget_free.
  htab_delete(t);
  EXPECT_TRUE(budget.live.empty());
}

// Random inserts and removals with colliding hashes, checked against a map.
TEST(Hashtab, AgreesWithAReferenceMapUnderChurn) {
  Table t = make_table(0);
  std::mt19937 random(7);
  std::vector<Item> pool(600);
  for (int i = 0; i < 600; ++i)
    pool[i] = {static_cast<hashval_t>(random() % 97), i};
  std::map<int, Item *> reference;
  for (int step = 0; step < 20000; ++step) {
    Item &item = pool[random() % pool.size()];
    // About two thirds of the steps insert and one third remove. Removing a key that is not in the
    // table is part of the churn.
    if (random() % 3 != 0) {
      void **slot = htab_find_slot(t.get(), &item, INSERT);
      ASSERT_NE(slot, nullptr);
      // A lookup with INSERT returns an empty slot exactly when the key is absent, otherwise the
      // slot of the existing element.
      ASSERT_EQ(*slot == nullptr, reference.count(item.key) == 0);
      *slot = &item;
      reference[item.key] = &item;
    } else {
      htab_remove_elt(t.get(), &item);
      reference.erase(item.key);
    }
    ASSERT_EQ(htab_elements(t.get()), reference.size());
  }
  for (Item &item : pool) {
    auto it = reference.find(item.key);
    EXPECT_EQ(htab_find(t.get(), &item), it == reference.end() ? nullptr : it->second);
  }
}

}  // namespace
