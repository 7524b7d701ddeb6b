/*
 * Implements the open-addressing table declared in the header. Each element lives in one slot,
 * found by starting at hash mod size and stepping by 1 + hash mod (size - 2) until an equal
 * element or an empty slot turns up. Removal leaves a deleted marker so that probe chains stay
 * unbroken. Markers still count in used_count, and once three quarters of the slots are used,
 * insertion grows or sweeps the table through htab_expand. Both remainders come from mul_mod with
 * the constants of the current prime_tab row, and every block is obtained and freed through the
 * allocator functions stored in the table.
 */
#include "support/hashtab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t prime_count = std::size(prime_tab);

// Both remainders of a row share its shift, which needs prime and prime - 2
// to have the same bit length.
constexpr bool shifts_agree() {
  // The shared shift is ceil_log2(prime) - 1; for 13, ceil_log2(13) and ceil_log2(11) are both 4.
  for (const prime_ent &row : prime_tab)
    if (hashtab_detail::ceil_log2(row.prime - 2) != row.shift + 1)
      return false;
  return true;
}
static_assert(shifts_agree());
static_assert(prime_count == 30);

// x mod y with one wide multiplication, a shift and a subtraction.
constexpr hashval_t mul_mod(hashval_t x, hashval_t y, hashval_t inv, hashval_t shift) {
  // For x = 20 with prime 7 (inv 613566757, shift 2): t1 = 2, quotient = ((18 >> 1) + 2) >> 2 = 2,
  // result 20 - 14 = 6. Halving before adding t1 keeps the sum within 32 bits.
  const hashval_t t1 = static_cast<hashval_t>((uint64_t{x} * inv) >> 32);
  const hashval_t quotient = (((x - t1) >> 1) + t1) >> shift;
  return x - quotient * y;
}

bool is_element(const void *entry) {
  return entry != HTAB_EMPTY_ENTRY && entry != HTAB_DELETED_ENTRY;
}

// An argument-taking allocator takes precedence, since htab_create_alloc_ex leaves alloc_fn null.
void *allocate(htab *table, size_t count, size_t size) {
  if (table->alloc_with_arg_fn != nullptr)
    return table->alloc_with_arg_fn(table->alloc_arg, count, size);
  return table->alloc_fn(count, size);
}

// With neither free function set, the block is simply not freed.
void release(htab *table, void *block) {
  if (table->free_fn != nullptr)
    table->free_fn(block);
  else if (table->free_with_arg_fn != nullptr)
    table->free_with_arg_fn(table->alloc_arg, block);
}

// First empty slot of the probe sequence; used while rebuilding, when the
// new array holds no deleted markers.
void **find_empty_slot_for_expand(htab *table, hashval_t hash) {
  hashval_t index = htab_mod(hash, table);
  void **slot = &table->slots[index];
  if (*slot == HTAB_EMPTY_ENTRY)
    return slot;
  // The new array starts zeroed, so a rebuild never produces a deleted marker; meeting one stops
  // the program.
  if (*slot == HTAB_DELETED_ENTRY)
    std::abort();
  const hashval_t step = htab_mod_m2(hash, table);
  for (;;) {
    index += step;
    if (index >= table->size)
      index -= table->size;
    slot = &table->slots[index];
    if (*slot == HTAB_EMPTY_ENTRY)
      return slot;
    if (*slot == HTAB_DELETED_ENTRY)
      std::abort();
  }
}

// Grows (or shrinks) the table for its live count, or only sweeps away the
// deleted markers.  On allocation failure the table is left unchanged.
bool htab_expand(htab *table) {
  void **old_slots = table->slots;
  const uint32_t old_size = table->size;
  // The rebuild drops deleted markers, so only live elements decide the new size.
  const uint64_t live = uint64_t{table->used_count} - table->deleted_count;

  uint32_t new_index = table->prime_index;
  uint32_t new_size = old_size;
  // A resize happens when live elements fill more than half the slots, or fewer than an eighth of
  // a table larger than 32; the new size is the smallest prime of at least 2 * live. Size 31 with
  // 24 live grows to 61, and size 127 with 6 live shrinks to 13. Size 31 with 4 live and 20
  // deleted stays 31 and is only swept.
  if (live * 2 > old_size || (live * 8 < old_size && old_size > 32)) {
    new_index = higher_prime_index(static_cast<unsigned long>(live * 2));
    new_size = prime_tab[new_index].prime;
  }

  // The allocator must return zeroed memory, because zero is the empty marker.
  auto **new_slots = static_cast<void **>(allocate(table, new_size, sizeof(void *)));
  if (new_slots == nullptr)
    return false;

  // The new size and prime row are set before reinsertion, because reinsertion reduces hashes by
  // them.
  table->slots = new_slots;
  table->size = new_size;
  table->prime_index = new_index;
  table->used_count = static_cast<uint32_t>(live);
  table->deleted_count = 0;

  for (uint32_t i = 0; i < old_size; ++i) {
    void *element = old_slots[i];
    if (is_element(element))
      *find_empty_slot_for_expand(table, table->hash_fn(element)) = element;
  }
  release(table, old_slots);
  return true;
}

htab_t finish_create(htab *table, size_t size, htab_hash hash_fn, htab_eq equal_fn,
                     htab_del delete_fn) {
  const unsigned int index = higher_prime_index(size);
  const uint32_t slot_count = prime_tab[index].prime;
  table->slots = static_cast<void **>(allocate(table, slot_count, sizeof(void *)));
  if (table->slots == nullptr) {
    // On failure the record itself is released too, and the caller gets only null.
    release(table, table);
    return nullptr;
  }
  table->size = slot_count;
  table->prime_index = index;
  table->hash_fn = hash_fn;
  table->equal_fn = equal_fn;
  table->delete_fn = delete_fn;
  return table;
}

void *heap_zeroed(size_t count, size_t size) { return std::calloc(count, size); }
void heap_free(void *block) { std::free(block); }

}  // namespace

unsigned int higher_prime_index(unsigned long n) {
  unsigned int low = 0;
  unsigned int high = prime_count;
  while (low != high) {
    const unsigned int mid = low + (high - low) / 2;
    // Lower-bound search: n = 48 ends at 61 (index 3), and n = 0 ends at 7.
    if (n > prime_tab[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == prime_count) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", n);
    std::abort();
  }
  return low;
}

hashval_t htab_mod(hashval_t hash, const htab *table) {
  const prime_ent &row = prime_tab[table->prime_index];
  return mul_mod(hash, row.prime, row.inv, row.shift);
}

hashval_t htab_mod_m2(hashval_t hash, const htab *table) {
  const prime_ent &row = prime_tab[table->prime_index];
  // The step runs from 1 to prime - 2: never 0, always below the prime, so the probe cycle reaches
  // every slot.
  return 1 + mul_mod(hash, row.prime - 2, row.inv_m2, row.shift);
}

htab_t htab_create_alloc(size_t size, htab_hash hash_fn, htab_eq equal_fn,
                         htab_del delete_fn, htab_alloc alloc_fn, htab_free free_fn) {
  auto *table = static_cast<htab *>(alloc_fn(1, sizeof(htab)));
  if (table == nullptr)
    return nullptr;
  // Zeroing leaves the unused allocator pointers null for allocate and release to test, and starts
  // every count at 0.
  std::memset(table, 0, sizeof *table);
  table->alloc_fn = alloc_fn;
  table->free_fn = free_fn;
  return finish_create(table, size, hash_fn, equal_fn, delete_fn);
}

htab_t htab_create_alloc_ex(size_t size, htab_hash hash_fn, htab_eq equal_fn,
                            htab_del delete_fn, void *alloc_arg,
                            htab_alloc_with_arg alloc_fn,
                            htab_free_with_arg free_fn) {
  auto *table = static_cast<htab *>(alloc_fn(alloc_arg, 1, sizeof(htab)));
  if (table == nullptr)
    return nullptr;
  std::memset(table, 0, sizeof *table);
  table->alloc_arg = alloc_arg;
  table->alloc_with_arg_fn = alloc_fn;
  table->free_with_arg_fn = free_fn;
  return finish_create(table, size, hash_fn, equal_fn, delete_fn);
}

htab_t htab_create(size_t size, htab_hash hash_fn, htab_eq equal_fn, htab_del delete_fn) {
  return htab_create_alloc(size, hash_fn, equal_fn, delete_fn, heap_zeroed, heap_free);
}

void htab_delete(htab_t table) {
  if (table->delete_fn != nullptr)
    for (uint32_t i = table->size; i-- > 0;)
      if (is_element(table->slots[i]))
        table->delete_fn(table->slots[i]);
  // The slots go first, then the record, whose free functions the second call still reads.
  release(table, table->slots);
  release(table, table);
}

void htab_empty(htab_t table) {
  if (table->delete_fn != nullptr)
    for (uint32_t i = table->size; i-- > 0;)
      if (is_element(table->slots[i]))
        table->delete_fn(table->slots[i]);
  // Zero is the empty marker, so this clears deleted markers as well.
  std::memset(table->slots, 0, table->size * sizeof(void *));
  table->used_count = 0;
  table->deleted_count = 0;
}

void **htab_find_slot_with_hash(htab_t table, const void *element, hashval_t hash,
                                insert_option insert) {
  // Growth happens before the search, so the returned slot stays valid. used_count includes
  // markers: 13 slots with 10 used grow, because 40 >= 39. The 64-bit products cannot overflow.
  if (insert == INSERT && uint64_t{table->used_count} * 4 >= uint64_t{table->size} * 3 &&
      !htab_expand(table))
    return nullptr;

  const uint32_t size = table->size;
  hashval_t index = htab_mod(hash, table);
  void **first_deleted = nullptr;
  ++table->search_count;

  void *entry = table->slots[index];
  if (entry != HTAB_EMPTY_ENTRY) {
    // A deleted marker does not end the probe; the first one seen is kept for reuse.
    if (entry == HTAB_DELETED_ENTRY)
      first_deleted = &table->slots[index];
    else if (table->equal_fn(entry, element))
      return &table->slots[index];

    // The step is below the prime size, so the probe visits every slot, and
    // the load limit leaves at least one empty slot to stop at.
    const hashval_t step = htab_mod_m2(hash, table);
    for (;;) {
      ++table->collision_count;
      index += step;
      if (index >= size)
        index -= size;
      entry = table->slots[index];
      if (entry == HTAB_EMPTY_ENTRY)
        break;
      if (entry == HTAB_DELETED_ENTRY) {
        if (first_deleted == nullptr)
          first_deleted = &table->slots[index];
      } else if (table->equal_fn(entry, element)) {
        return &table->slots[index];
      }
    }
  }

  if (insert == NO_INSERT)
    return nullptr;
  // Reusing a marker leaves used_count alone, since the marker was already counted. The slot is
  // set empty for the caller to fill.
  if (first_deleted != nullptr) {
    --table->deleted_count;
    *first_deleted = HTAB_EMPTY_ENTRY;
    return first_deleted;
  }
  ++table->used_count;
  return &table->slots[index];
}

void **htab_find_slot(htab_t table, const void *element, insert_option insert) {
  return htab_find_slot_with_hash(table, element, table->hash_fn(element), insert);
}

void *htab_find_with_hash(htab_t table, const void *element, hashval_t hash) {
  void **slot = htab_find_slot_with_hash(table, element, hash, NO_INSERT);
  return slot != nullptr ? *slot : nullptr;
}

void *htab_find(htab_t table, const void *element) {
  return htab_find_with_hash(table, element, table->hash_fn(element));
}

void htab_clear_slot(htab_t table, void **slot) {
  const auto address = reinterpret_cast<uintptr_t>(slot);
  const auto first = reinterpret_cast<uintptr_t>(table->slots);
  const auto end = reinterpret_cast<uintptr_t>(table->slots + table->size);
  // The slot must lie inside the array, on a slot boundary, and hold an element; anything else
  // stops the program.
  if (address < first || address >= end || (address - first) % sizeof(void *) != 0 ||
      !is_element(*slot))
    std::abort();
  if (table->delete_fn != nullptr)
    table->delete_fn(*slot);
  *slot = HTAB_DELETED_ENTRY;
  // The marker keeps the slot occupied, so used_count stays and elements further along probe
  // chains through it remain reachable.
  ++table->deleted_count;
}

void htab_remove_elt_with_hash(htab_t table, const void *element, hashval_t hash) {
  void **slot = htab_find_slot_with_hash(table, element, hash, NO_INSERT);
  if (slot != nullptr)
    htab_clear_slot(table, slot);
}

void htab_remove_elt(htab_t table, const void *element) {
  htab_remove_elt_with_hash(table, element, table->hash_fn(element));
}

void htab_traverse_noresize(htab_t table, htab_trav callback, void *arg) {
  // Clearing a slot only leaves a marker and moves no other element, so the scan stays valid.
  for (uint32_t i = 0; i < table->size; ++i)
    if (is_element(table->slots[i]) && !callback(&table->slots[i], arg))
      return;
}

size_t htab_size(const htab *table) { return table->size; }

size_t htab_elements(const htab *table) {
  return table->used_count - table->deleted_count;
}

double htab_collisions(const htab *table) {
  if (table->search_count == 0)
    return 0.0;
  // Average probes beyond the first per lookup since creation, NO_INSERT lookups included.
  return static_cast<double>(table->collision_count) / table->search_count;
}
