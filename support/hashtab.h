// Open-addressing hash table of pointers with double hashing.  The slot
// count is always a prime from prime_tab; the caller supplies the hash and
// equality functions and the allocator.
#ifndef SUPPORT_HASHTAB_H
#define SUPPORT_HASHTAB_H

#include <cstddef>
#include <cstdint>

using hashval_t = uint32_t;

using htab_hash = hashval_t (*)(const void *element);
// (element in the table, element looked for) -> nonzero when equal.
using htab_eq = int (*)(const void *entry, const void *element);
using htab_del = void (*)(void *element);
// Returns a zeroed block of count * size bytes, or null.
using htab_alloc = void *(*)(size_t count, size_t size);
using htab_free = void (*)(void *block);
using htab_alloc_with_arg = void *(*)(void *arg, size_t count, size_t size);
using htab_free_with_arg = void (*)(void *arg, void *block);
// Called with each slot holding an element; traversal stops when it
// returns 0.
using htab_trav = int (*)(void **slot, void *arg);

enum insert_option { NO_INSERT, INSERT };

// Slot contents besides elements.
inline void *const HTAB_EMPTY_ENTRY = nullptr;
inline void *const HTAB_DELETED_ENTRY = reinterpret_cast<void *>(1);

struct htab {
  htab_hash hash_fn;
  htab_eq equal_fn;
  htab_del delete_fn;  // may be null
  void **slots;
  uint32_t size;           // a prime of prime_tab
  uint32_t used_count;     // slots in use, deleted markers included
  uint32_t deleted_count;  // deleted markers
  uint32_t search_count;     // statistics: lookups made
  uint32_t collision_count;  // statistics: probes beyond the first
  htab_alloc alloc_fn;
  htab_free free_fn;  // may be null
  void *alloc_arg;
  htab_alloc_with_arg alloc_with_arg_fn;  // used instead of alloc_fn if set
  htab_free_with_arg free_with_arg_fn;
  uint32_t prime_index;  // index of size in prime_tab
};
using htab_t = htab *;

// A prime with the constants that turn "x mod prime" and "x mod (prime - 2)"
// into a wide multiplication, a shift and a subtraction.
struct prime_ent {
  hashval_t prime;
  hashval_t inv;     // multiplier for dividing by prime
  hashval_t inv_m2;  // multiplier for dividing by prime - 2
  hashval_t shift;
};

namespace hashtab_detail {

// Multiplier for unsigned 32-bit division by d with post-shift
// ceil(log2 d) - 1: floor(2^32 * (2^l - d) / d) + 1.
constexpr hashval_t ceil_log2(uint64_t d) {
  hashval_t l = 0;
  while ((uint64_t{1} << l) < d)
    ++l;
  return l;
}

constexpr hashval_t division_multiplier(uint64_t d) {
  const uint64_t l = ceil_log2(d);
  return static_cast<hashval_t>(((uint64_t{1} << 32) * ((uint64_t{1} << l) - d)) / d + 1);
}

constexpr prime_ent make_prime_ent(hashval_t p) {
  return {p, division_multiplier(p), division_multiplier(p - 2), ceil_log2(p) - 1};
}

}  // namespace hashtab_detail

// 7, 13, then the largest prime below 2^k for k = 5 .. 32.
inline constexpr prime_ent prime_tab[] = {
    hashtab_detail::make_prime_ent(7),          hashtab_detail::make_prime_ent(13),
    hashtab_detail::make_prime_ent(31),         hashtab_detail::make_prime_ent(61),
    hashtab_detail::make_prime_ent(127),        hashtab_detail::make_prime_ent(251),
    hashtab_detail::make_prime_ent(509),        hashtab_detail::make_prime_ent(1021),
    hashtab_detail::make_prime_ent(2039),       hashtab_detail::make_prime_ent(4093),
    hashtab_detail::make_prime_ent(8191),       hashtab_detail::make_prime_ent(16381),
    hashtab_detail::make_prime_ent(32749),      hashtab_detail::make_prime_ent(65521),
    hashtab_detail::make_prime_ent(131071),     hashtab_detail::make_prime_ent(262139),
    hashtab_detail::make_prime_ent(524287),     hashtab_detail::make_prime_ent(1048573),
    hashtab_detail::make_prime_ent(2097143),    hashtab_detail::make_prime_ent(4194301),
    hashtab_detail::make_prime_ent(8388593),    hashtab_detail::make_prime_ent(16777213),
    hashtab_detail::make_prime_ent(33554393),   hashtab_detail::make_prime_ent(67108859),
    hashtab_detail::make_prime_ent(134217689),  hashtab_detail::make_prime_ent(268435399),
    hashtab_detail::make_prime_ent(536870909),  hashtab_detail::make_prime_ent(1073741789),
    hashtab_detail::make_prime_ent(2147483647), hashtab_detail::make_prime_ent(4294967291u),
};

// Index of the smallest prime in prime_tab that is at least n.  Beyond the
// last prime the program stops with a message.
unsigned int higher_prime_index(unsigned long n);

// hash mod size, and the probe step 1 + hash mod (size - 2).
hashval_t htab_mod(hashval_t hash, const htab *table);
hashval_t htab_mod_m2(hashval_t hash, const htab *table);

// A table with at least `size` slots (raised to a prime), or null when an
// allocation fails.  `free_fn` may be null when blocks need no freeing.
htab_t htab_create_alloc(size_t size, htab_hash hash_fn, htab_eq equal_fn,
                         htab_del delete_fn, htab_alloc alloc_fn, htab_free free_fn);
// The same with an allocator that takes an argument.
htab_t htab_create_alloc_ex(size_t size, htab_hash hash_fn, htab_eq equal_fn,
                            htab_del delete_fn, void *alloc_arg,
                            htab_alloc_with_arg alloc_fn,
                            htab_free_with_arg free_fn);
// The same on the C heap.
htab_t htab_create(size_t size, htab_hash hash_fn, htab_eq equal_fn, htab_del delete_fn);

// Calls delete_fn on every element (last slot first), then frees the slots
// and the record.
void htab_delete(htab_t table);

// Removes every element (calling delete_fn on each), keeping the size.
void htab_empty(htab_t table);

// The slot of the element equal to `element`, or with INSERT the slot where
// it is to be stored (the caller stores it).  Null when absent without
// INSERT, or when the table could not grow.
void **htab_find_slot_with_hash(htab_t table, const void *element, hashval_t hash,
                                insert_option insert);
void **htab_find_slot(htab_t table, const void *element, insert_option insert);

// The stored element equal to `element`, or null.
void *htab_find_with_hash(htab_t table, const void *element, hashval_t hash);
void *htab_find(htab_t table, const void *element);

// Removes the element in `slot`.  A slot outside the table or one holding no
// element stops the program.
void htab_clear_slot(htab_t table, void **slot);

// Removes the element equal to `element`, if any.
void htab_remove_elt_with_hash(htab_t table, const void *element, hashval_t hash);
void htab_remove_elt(htab_t table, const void *element);

// Calls `callback` on every slot holding an element, in slot order, until it
// returns 0.  Never resizes the table, so the callback may clear slots.
void htab_traverse_noresize(htab_t table, htab_trav callback, void *arg);

size_t htab_size(const htab *table);
size_t htab_elements(const htab *table);  // live elements
double htab_collisions(const htab *table);

#endif
