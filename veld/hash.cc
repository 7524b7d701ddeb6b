// The library's chained hash tables: buckets, entries and copied keys all
// live in the table's own pool, so a table is freed in one piece.
#include <array>
#include <cstdlib>
#include <cstring>

#include "support/objalloc.h"
#include "veld/libveld.h"

namespace {

// The largest prime below 2^k for k = 5 .. 32: the sizes a table grows along.
constexpr std::array<uint32_t, 28> kPrimes = {
    31u,        61u,        127u,        251u,        509u,
    1021u,      2039u,      4093u,       8191u,       16381u,
    32749u,     65521u,     131071u,     262139u,     524287u,
    1048573u,   2097143u,   4194301u,    8388593u,    16777213u,
    33554393u,  67108859u,  134217689u,  268435399u,  536870909u,
    1073741789u, 2147483647u, 4294967291u,
};

// The smallest listed prime above `size`, or 0 when there is none.
uint32_t next_size(uint32_t size) {
  // Example: next_size(31) is 61, and next_size(4294967291) is 0 because the list is exhausted.
  for (uint32_t prime : kPrimes)
    if (prime > size) return prime;
  return 0;
}

// Buckets are zeroed so empty chains read as null; the byte count is formed in size_t.
veld_hash_entry **allocate_buckets(objalloc *pool, uint32_t size) {
  const size_t bytes = static_cast<size_t>(size) * sizeof(veld_hash_entry *);
  auto **buckets = static_cast<veld_hash_entry **>(objalloc_alloc(pool, bytes));
  if (buckets != nullptr) std::memset(buckets, 0, bytes);
  return buckets;
}

// Moves every entry into a larger bucket array; freezes the table when no
// larger size exists or its array cannot be had.
void grow(veld_hash_table *table) {
  const uint32_t new_size = next_size(table->size);
  veld_hash_entry **new_table =
      new_size != 0 ? allocate_buckets(table->memory, new_size) : nullptr;
  // A frozen table keeps its bucket array; lookups still work, only with longer chains.
  if (new_table == nullptr) {
    table->frozen = 1;
    return;
  }
  for (uint32_t i = 0; i < table->size; ++i) {
    veld_hash_entry *p = table->table[i];
    while (p != nullptr) {
      // Move each run of equal hashes as one, keeping same-named entries
      // together and in their order.
      veld_hash_entry *run_end = p;
      while (run_end->next != nullptr && run_end->next->hash == p->hash)
        run_end = run_end->next;
      veld_hash_entry *rest = run_end->next;
      // Each run is spliced as a whole onto the head of its new bucket, with its index taken
      // modulo the new size.
      const uint32_t index = p->hash % new_size;
      run_end->next = new_table[index];
      new_table[index] = p;
      p = rest;
    }
  }
  // The old array stays in the pool until the table is freed.
  table->table = new_table;
  table->size = new_size;
}

}  // namespace

// Each byte c adds c + (c << 17) and then mixes with a right shift by 2; the length is folded in
// the same way at the end. The string's length goes to *length_out when that pointer is non-null.
uint32_t veld_hash_hash(const char *key, uint32_t *length_out) {
  uint32_t hash = 0;
  const auto *s = reinterpret_cast<const unsigned char *>(key);
  uint32_t length = 0;
  for (; s[length] != 0; ++length) {
    const uint32_t c = s[length];
    hash += c + (c << 17);
    hash ^= hash >> 2;
  }
  hash += length + (length << 17);
  hash ^= hash >> 2;
  if (length_out != nullptr) *length_out = length;
  return hash;
}

// Both pointers are nulled first, so a table whose init failed can still be passed to
// veld_hash_table_free, which does nothing with it. A size of 0 is refused.
bool veld_hash_table_init_n(veld_hash_table *table,
                            veld_hash_newfunc_type newfunc, uint32_t entsize,
                            uint32_t size) {
  table->memory = nullptr;
  table->table = nullptr;
  if (size == 0) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  table->memory = objalloc_create();
  if (table->memory == nullptr) {
    veld_set_error(veld_error_no_memory);
    return false;
  }
  table->table = allocate_buckets(table->memory, size);
  if (table->table == nullptr) {
    // Without its buckets the pool is given up, so a failed init holds no memory.
    objalloc_free(table->memory);
    table->memory = nullptr;
    veld_set_error(veld_error_no_memory);
    return false;
  }
  table->size = size;
  table->entsize = entsize;
  table->count = 0;
  table->frozen = 0;
  table->newfunc = newfunc;
  return true;
}

bool veld_hash_table_init(veld_hash_table *table,
                          veld_hash_newfunc_type newfunc, uint32_t entsize) {
  return veld_hash_table_init_n(table, newfunc, entsize,
                                VELD_HASH_DEFAULT_SIZE);
}

veld_hash_entry *veld_hash_lookup(veld_hash_table *table, const char *key,
                                  bool create, bool copy) {
  // A freed or never-initialised table simply finds nothing.
  if (table->table == nullptr) return nullptr;
  uint32_t length = 0;
  const uint32_t hash = veld_hash_hash(key, &length);
  const uint32_t index = hash % table->size;
  for (veld_hash_entry *p = table->table[index]; p != nullptr; p = p->next)
    if (p->hash == hash && std::strcmp(p->string, key) == 0) return p;

  if (!create) return nullptr;

  // With copy the key lives in the table's pool. Without it, the caller's string must outlive the
  // table, because the entry points at it.
  if (copy) {
    auto *stored = static_cast<char *>(objalloc_alloc(table->memory,
                                                      size_t{length} + 1));
    if (stored == nullptr) {
      veld_set_error(veld_error_no_memory);
      return nullptr;
    }
    std::memcpy(stored, key, size_t{length} + 1);
    key = stored;
  }

  // newfunc gets a null entry and allocates one itself, so derived tables such as string tables
  // can make larger entries.
  veld_hash_entry *entry = table->newfunc(nullptr, table, key);
  // On failure nothing is linked in and the count is unchanged.
  if (entry == nullptr) return nullptr;
  entry->string = key;
  entry->hash = hash;
  entry->next = table->table[index];
  table->table[index] = entry;
  table->count += 1;

  // The table grows once count exceeds three quarters of size. Example: at size 31 the limit is
  // 23, so the 24th entry grows the table to 61 buckets. The product is taken in 64 bits so the
  // largest sizes do not overflow.
  if (!table->frozen &&
      table->count > static_cast<uint64_t>(table->size) * 3 / 4)
    grow(table);
  return entry;
}

// A null result sets no_memory, except when size is 0.
void *veld_hash_allocate(veld_hash_table *table, uint32_t size) {
  void *block = table->memory != nullptr
                    ? objalloc_alloc(table->memory, size)
                    : nullptr;
  if (block == nullptr && size != 0) veld_set_error(veld_error_no_memory);
  return block;
}

// Only allocates; lookup fills in string, hash and next afterwards.
veld_hash_entry *veld_hash_newfunc(veld_hash_entry *entry,
                                   veld_hash_table *table, const char *) {
  if (entry == nullptr)
    entry = static_cast<veld_hash_entry *>(
        veld_hash_allocate(table, sizeof(veld_hash_entry)));
  return entry;
}

void veld_hash_traverse(veld_hash_table *table,
                        bool (*func)(veld_hash_entry *entry, void *data),
                        void *data) {
  if (table->table == nullptr) return;
  // Entries the function adds must not move the buckets under the walk.
  table->frozen = 1;
  for (uint32_t i = 0; i < table->size; ++i)
    for (veld_hash_entry *p = table->table[i]; p != nullptr; p = p->next)
      if (!func(p, data)) goto out;
out:
  table->frozen = 0;
}

// A second call finds memory null and does nothing.
void veld_hash_table_free(veld_hash_table *table) {
  if (table->memory != nullptr) objalloc_free(table->memory);
  table->memory = nullptr;
  table->table = nullptr;
}

// ---- string tables for output ----

namespace {

// root comes first so that a veld_hash_entry pointer from the table can be cast to this type.
struct strtab_entry {
  veld_hash_entry root;
  veld_size index;     // offset of the string in the table
  strtab_entry *next;  // next string in offset order
};

}  // namespace

// first and last chain entries in the order they were given offsets, which is the order they are
// written out.
struct veld_strtab_hash {
  veld_hash_table table;
  veld_size size;      // bytes of all strings with their zeros
  strtab_entry *first;
  strtab_entry *last;
};

namespace {

// A fresh entry has index -1, marking it as not yet placed in the table.
veld_hash_entry *strtab_newfunc(veld_hash_entry *entry,
                                veld_hash_table *table, const char *key) {
  if (entry == nullptr) {
    entry = static_cast<veld_hash_entry *>(
        veld_hash_allocate(table, sizeof(strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = veld_hash_newfunc(entry, table, key);
  auto *ret = reinterpret_cast<strtab_entry *>(entry);
  ret->index = static_cast<veld_size>(-1);
  ret->next = nullptr;
  return entry;
}

}  // namespace

// Zeroed allocation starts the table at size 0 with an empty chain.
veld_strtab_hash *_veld_stringtab_init() {
  auto *tab = static_cast<veld_strtab_hash *>(
      veld_zmalloc(sizeof(veld_strtab_hash)));
  if (tab == nullptr) return nullptr;
  if (!veld_hash_table_init(&tab->table, strtab_newfunc,
                            sizeof(strtab_entry))) {
    std::free(tab);
    return nullptr;
  }
  return tab;
}

// Returns the string's offset in the table, or -1 on failure. With hash, equal strings share one
// entry and one offset. Without it, every call gets its own entry, kept out of the buckets.
veld_size _veld_stringtab_add(veld_strtab_hash *tab, const char *str,
                              bool hash, bool copy) {
  constexpr veld_size kFailed = static_cast<veld_size>(-1);
  strtab_entry *entry = nullptr;
  if (hash) {
    entry = reinterpret_cast<strtab_entry *>(
        veld_hash_lookup(&tab->table, str, true, copy));
    if (entry == nullptr) return kFailed;
  } else {
    entry = reinterpret_cast<strtab_entry *>(
        veld_hash_allocate(&tab->table, sizeof(strtab_entry)));
    if (entry == nullptr) return kFailed;
    if (copy) {
      const size_t length = std::strlen(str) + 1;
      auto *stored = static_cast<char *>(veld_hash_allocate(
          &tab->table, static_cast<uint32_t>(length)));
      if (stored == nullptr) return kFailed;
      std::memcpy(stored, str, length);
      str = stored;
    }
    strtab_newfunc(&entry->root, &tab->table, str);
    // Not in any bucket: only the key matters.
    entry->root.next = nullptr;
    entry->root.hash = 0;
    entry->root.string = str;
  }
  // Only a new entry is placed, at the current end. Example: adding "ab" and then "c" gives
  // offsets 0 and 3 and a size of 5.
  if (entry->index == kFailed) {
    const uint64_t length = std::strlen(entry->root.string) + 1;
    // Offsets that would reach -1 are refused, since -1 is the failure value.
    if (tab->size + length > kFailed) {
      veld_set_error(veld_error_file_too_big);
      return kFailed;
    }
    entry->index = tab->size;
    tab->size += static_cast<veld_size>(length);
    if (tab->last != nullptr)
      tab->last->next = entry;
    else
      tab->first = entry;
    tab->last = entry;
  }
  return entry->index;
}

veld_size _veld_stringtab_size(const veld_strtab_hash *tab) {
  return tab->size;
}

// Writes each string with its zero in offset order, so every offset returned by
// _veld_stringtab_add is the string's position within the emitted bytes.
bool _veld_stringtab_emit(veld *abfd, veld_strtab_hash *tab) {
  for (strtab_entry *entry = tab->first; entry != nullptr;
       entry = entry->next) {
    const auto length =
        static_cast<veld_size>(std::strlen(entry->root.string) + 1);
    if (veld_bwrite(entry->root.string, length, abfd) != length) return false;
  }
  return true;
}

// A null table is accepted and ignored.
void _veld_stringtab_free(veld_strtab_hash *tab) {
  if (tab == nullptr) return;
  veld_hash_table_free(&tab->table);
  std::free(tab);
}
