// Allocation, byte order and the constant stubs of the target vectors.
#include <cstdlib>
#include <cstring>

#include "support/objalloc.h"
#include "veld/libveld.h"

namespace {

// Largest count that can be rounded up to a multiple of 8 in 32 bits.
constexpr veld_size kMaxRoundable = 0xFFFFFFF8u;

// The size test of veld_alloc2 and kin: only when either number is large
// can the 32-bit product overflow.
bool product_overflows(veld_size count, veld_size element_size) {
  // A product of two values below 0x10000 is at most 0xFFFE0001, so the division is skipped for
  // them; otherwise the count is compared with the largest count that fits. For example,
  // element_size 0x10000 allows counts up to 0xFFFF, so a count of 0x10000 overflows. A zero
  // element_size never overflows.
  return (count >= 0x10000 || element_size >= 0x10000) && element_size != 0 &&
         count > 0xFFFFFFFFu / element_size;
}

}  // namespace

// ---- descriptor memory ----

void *veld_alloc(veld *abfd, veld_size size) {
  // Sizes above kMaxRoundable are refused before the pool sees them. A descriptor without a pool
  // can allocate nothing. Both cases report no_memory and return null.
  if (size > kMaxRoundable || abfd->pool == nullptr) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  void *block = objalloc_alloc(abfd->pool, size);
  if (block == nullptr) veld_set_error(veld_error_no_memory);
  return block;
}

// Pool memory cleared to zero. A zero size skips the memset but still returns whatever veld_alloc
// gave.
void *veld_zalloc(veld *abfd, veld_size size) {
  void *block = veld_alloc(abfd, size);
  if (block != nullptr && size != 0) std::memset(block, 0, size);
  return block;
}

// Refuses a count and size whose 32-bit product would wrap, then takes the product from the
// descriptor's pool.
void *veld_alloc2(veld *abfd, veld_size count, veld_size element_size) {
  if (product_overflows(count, element_size)) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  return veld_alloc(abfd, count * element_size);
}

void *veld_zalloc2(veld *abfd, veld_size count, veld_size element_size) {
  if (product_overflows(count, element_size)) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  return veld_zalloc(abfd, count * element_size);
}

// Hands the block back to the pool; on a descriptor without a pool it does nothing.
void veld_release(veld *abfd, void *block) {
  if (abfd->pool != nullptr) objalloc_free_block(abfd->pool, block);
}

// ---- heap memory ----

void *veld_malloc(veld_size size) {
  void *block = std::malloc(size);
  // Only a failed nonzero request sets no_memory, because malloc of zero bytes may return null
  // without failing.
  if (block == nullptr && size != 0) veld_set_error(veld_error_no_memory);
  return block;
}

void *veld_zmalloc(veld_size size) {
  void *block = veld_malloc(size);
  if (block != nullptr && size != 0) std::memset(block, 0, size);
  return block;
}

// Same overflow test as veld_alloc2, but the memory comes from the heap and is released with free.
void *veld_malloc2(veld_size count, veld_size element_size) {
  if (product_overflows(count, element_size)) {
    veld_set_error(veld_error_no_memory);
    return nullptr;
  }
  return veld_malloc(count * element_size);
}

void *veld_realloc(void *block, veld_size size) {
  // realloc of 0 bytes may free the block; ask for one byte instead so the
  // old block is never lost behind the caller's back.
  void *grown = std::realloc(block, size != 0 ? size : 1);
  // On failure the old block is untouched and still belongs to the caller.
  if (grown == nullptr && size != 0) veld_set_error(veld_error_no_memory);
  return grown;
}

// On failure the old block is freed as well, so the caller must not use block afterwards, whatever
// the result.
void *veld_realloc_or_free(void *block, veld_size size) {
  void *grown = veld_realloc(block, size);
  if (grown == nullptr) std::free(block);
  return grown;
}

// ---- byte order ----

namespace {

// Reads sizeof(T) bytes with the first byte most significant: bytes 12 34 give 0x1234.
template <class T>
T get_big(const void *p) {
  const auto *bytes = static_cast<const veld_byte *>(p);
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

// Walks the bytes from last to first, so the last byte ends up most significant: bytes 12 34 give
// 0x3412.
template <class T>
T get_little(const void *p) {
  const auto *bytes = static_cast<const veld_byte *>(p);
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;)
    value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

// Stores the low byte at the highest address: 0x1234 becomes bytes 12 34.
template <class T>
void put_big(T value, void *p) {
  auto *bytes = static_cast<veld_byte *>(p);
  for (size_t i = sizeof(T); i-- > 0;) {
    bytes[i] = static_cast<veld_byte>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

// Stores the low byte first: 0x1234 becomes bytes 34 12.
template <class T>
void put_little(T value, void *p) {
  auto *bytes = static_cast<veld_byte *>(p);
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<veld_byte>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

}  // namespace

veld_vma veld_getb16(const void *p) { return get_big<uint16_t>(p); }
veld_vma veld_getl16(const void *p) { return get_little<uint16_t>(p); }
// The cast to int16_t sign-extends: bytes FF FE read big-endian give -2.
int32_t veld_getb_signed_16(const void *p) {
  return static_cast<int16_t>(get_big<uint16_t>(p));
}
int32_t veld_getl_signed_16(const void *p) {
  return static_cast<int16_t>(get_little<uint16_t>(p));
}
veld_vma veld_getb32(const void *p) { return get_big<uint32_t>(p); }
veld_vma veld_getl32(const void *p) { return get_little<uint32_t>(p); }
int32_t veld_getb_signed_32(const void *p) {
  return static_cast<int32_t>(get_big<uint32_t>(p));
}
int32_t veld_getl_signed_32(const void *p) {
  return static_cast<int32_t>(get_little<uint32_t>(p));
}
uint64_t veld_getb64(const void *p) { return get_big<uint64_t>(p); }
uint64_t veld_getl64(const void *p) { return get_little<uint64_t>(p); }
int64_t veld_getb_signed_64(const void *p) {
  return static_cast<int64_t>(get_big<uint64_t>(p));
}
int64_t veld_getl_signed_64(const void *p) {
  return static_cast<int64_t>(get_little<uint64_t>(p));
}
// Only the low 16 bits of data are written; higher bits are dropped.
void veld_putb16(veld_vma data, void *p) {
  put_big(static_cast<uint16_t>(data), p);
}
void veld_putl16(veld_vma data, void *p) {
  put_little(static_cast<uint16_t>(data), p);
}
void veld_putb32(veld_vma data, void *p) { put_big<uint32_t>(data, p); }
void veld_putl32(veld_vma data, void *p) { put_little<uint32_t>(data, p); }
void veld_putb64(uint64_t data, void *p) { put_big(data, p); }
void veld_putl64(uint64_t data, void *p) { put_little(data, p); }

// ---- constant stubs ----

const veld_target *_veld_dummy_target(veld *) {
  // Answers every request with wrong_format and no target.
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

char *_veld_nocore_core_file_failing_command(veld *) {
  // For targets without core files, reports invalid_operation and returns null; the int and bool
  // stubs below do the same with 0 and false.
  veld_set_error(veld_error_invalid_operation);
  return nullptr;
}

int _veld_nocore_core_file_failing_signal(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return 0;
}

int _veld_nocore_core_file_pid(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return 0;
}

bool _veld_nocore_core_file_matches_executable_p(veld *, veld *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

long _veld_norelocs_get_reloc_upper_bound(veld *, veld_section *) {
  // Room for the terminating null of an empty relocation list.
  return sizeof(veld_reloc_entry *);
}

long _veld_norelocs_canonicalize_reloc(veld *, veld_section *,
                                       veld_reloc_entry **relptr,
                                       veld_symbol **) {
  *relptr = nullptr;
  // The list is empty: only the terminating null is stored, and the count is zero.
  return 0;
}
