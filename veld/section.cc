// Sections: creation, lookup by name, the standard sections and reading of
// contents.  A descriptor's sections live in the entries of its section
// table, so freeing the table frees them all.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "veld/libveld.h"

namespace {

// Next section id; 0 to 3 belong to the standard sections.
int32_t section_id = 16;

// The standard sections' own symbols.
veld_symbol std_symbol[4] = {
    {nullptr, "*COM*", 0, VELD_SYM_SECTION, &_veld_std_section[0], nullptr},
    {nullptr, "*UND*", 0, VELD_SYM_SECTION, &_veld_std_section[1], nullptr},
    {nullptr, "*ABS*", 0, VELD_SYM_SECTION, &_veld_std_section[2], nullptr},
    {nullptr, "*IND*", 0, VELD_SYM_SECTION, &_veld_std_section[3], nullptr},
};

// Builds a standard section whose id equals its index in _veld_std_section. Its output section is
// itself, its symbol is the matching std_symbol entry, and gc_mark 1 keeps it marked.
constexpr veld_section make_std_section(const char *name, int32_t id,
                                        flagword flags) {
  veld_section sec{};
  sec.name = name;
  sec.id = id;
  sec.flags = flags;
  sec.gc_mark = 1;
  sec.output_section = &_veld_std_section[id];
  sec.symbol = &std_symbol[id];
  sec.symbol_ptr_ptr = &_veld_std_section[id].symbol;
  return sec;
}

// Compared by content, so name must not be null.
constexpr std::string_view kStdNames[4] = {"*COM*", "*UND*", "*ABS*",
                                           "*IND*"};

// The standard section of that name, or null.
veld_section *std_section_named(const char *name) {
  for (int i = 0; i < 4; ++i)
    if (kStdNames[i] == name) return &_veld_std_section[i];
  return nullptr;
}

// Steps back from a section to the hash entry that embeds it. This is valid only for sections that
// live in a section table, which the standard sections do not.
section_hash_entry *entry_of(veld_section *sec) {
  return reinterpret_cast<section_hash_entry *>(
      reinterpret_cast<char *>(sec) - offsetof(section_hash_entry, section));
}

// With create true, a missing name gets a fresh entry whose section has a null name; callers use
// that to tell a new entry from an existing section.
section_hash_entry *section_lookup(veld *abfd, const char *name, bool create) {
  return reinterpret_cast<section_hash_entry *>(
      veld_hash_lookup(&abfd->section_table, name, create, false));
}

// Used when a descriptor has no target to supply its own symbols.
veld_symbol *pool_symbol(veld *abfd) {
  // The symbol is zeroed, tied to abfd and lives in abfd's pool.
  auto *sym = static_cast<veld_symbol *>(veld_zalloc(abfd, sizeof(veld_symbol)));
  if (sym != nullptr) sym->owner = abfd;
  return sym;
}

// A target's own hook, when present, replaces the generic one entirely.
bool call_new_section_hook(veld *abfd, veld_section *sec) {
  if (abfd->target != nullptr && abfd->target->new_section_hook != nullptr)
    return abfd->target->new_section_hook(abfd, sec);
  return _veld_generic_new_section_hook(abfd, sec);
}

// The common part of creating a section: ids, the hook, the owner's list.
veld_section *section_init(veld *abfd, veld_section *newsect) {
  // id and index are set before the hook so that it sees them. The counters advance only after the
  // hook succeeds, so a failed hook consumes no id.
  newsect->id = section_id;
  newsect->index = static_cast<int32_t>(abfd->section_count);
  newsect->owner = abfd;
  if (!call_new_section_hook(abfd, newsect)) return nullptr;

  ++section_id;
  ++abfd->section_count;
  newsect->next = nullptr;
  // Appends to the tail of the owner's doubly linked list; the new section becomes the first when
  // the list is empty.
  newsect->prev = abfd->section_last;
  if (abfd->section_last != nullptr)
    abfd->section_last->next = newsect;
  else
    abfd->section_first = newsect;
  abfd->section_last = newsect;
  return newsect;
}

}  // namespace

// Shared by every descriptor. Ids 0 to 3 match their positions, which make_std_section and
// std_symbol rely on.
veld_section _veld_std_section[4] = {
    make_std_section("*COM*", 0, VELD_SEC_IS_COMMON),
    make_std_section("*UND*", 1, VELD_SEC_NO_FLAGS),
    make_std_section("*ABS*", 2, VELD_SEC_NO_FLAGS),
    make_std_section("*IND*", 3, VELD_SEC_NO_FLAGS),
};

bool veld_is_const_section(const veld_section *s) {
  // True only for the four shared sections, tested by address range.
  return s >= &_veld_std_section[0] && s <= &_veld_std_section[3];
}

veld_hash_entry *veld_section_hash_newfunc(veld_hash_entry *entry,
                                           veld_hash_table *table,
                                           const char *key) {
  // Allocates an entry of section_hash_entry size when the table did not supply one.
  if (entry == nullptr) {
    entry = static_cast<veld_hash_entry *>(
        veld_hash_allocate(table, sizeof(section_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  // The section part is zeroed before the hash part is set up, so its null name marks an entry not
  // yet turned into a section.
  std::memset(&reinterpret_cast<section_hash_entry *>(entry)->section, 0,
              sizeof(veld_section));
  return veld_hash_newfunc(entry, table, key);
}

uint32_t veld_section_entry_size() { return sizeof(section_hash_entry); }

bool _veld_section_table_init(veld *abfd) {
  // The entry size given is that of section_hash_entry, so each entry has room for its section.
  return veld_hash_table_init_n(&abfd->section_table,
                                veld_section_hash_newfunc,
                                veld_section_entry_size(),
                                VELD_SECTION_TABLE_SIZE);
}

bool _veld_generic_new_section_hook(veld *abfd, veld_section *newsect) {
  // A target that makes symbols supplies the section symbol; otherwise a zeroed pool symbol is
  // used.
  veld_symbol *sym = abfd->target != nullptr &&
                             abfd->target->make_empty_symbol != nullptr
                         ? abfd->target->make_empty_symbol(abfd)
                         : pool_symbol(abfd);
  if (sym == nullptr) return false;
  sym->name = newsect->name;
  sym->value = 0;
  sym->section = newsect;
  sym->flags = VELD_SYM_SECTION;
  newsect->symbol = sym;
  // symbol_ptr_ptr points into the section itself, whereas for a standard section it points into
  // the shared array.
  newsect->symbol_ptr_ptr = &newsect->symbol;
  return true;
}

veld_section *veld_make_section_anyway_with_flags(veld *abfd,
                                                  const char *name,
                                                  flagword flags) {
  // Once output has started the section list is fixed, so no section may be added.
  if (abfd->output_started) {
    veld_set_error(veld_error_invalid_operation);
    return nullptr;
  }
  section_hash_entry *sh = section_lookup(abfd, name, true);
  if (sh == nullptr) return nullptr;

  veld_section *newsect = &sh->section;
  // A non-null name means the entry already holds a section.
  if (newsect->name != nullptr) {
    // A section of this name exists: add an entry after the last one of
    // that name, so that same-named sections stay together in creation
    // order however many there are.
    while (sh->root.next != nullptr && sh->root.next->hash == sh->root.hash &&
           std::strcmp(sh->root.next->string, sh->root.string) == 0)
      sh = reinterpret_cast<section_hash_entry *>(sh->root.next);
    // Example: with .text sections A then B chained, creating a third walks from A to B. It copies
    // B's root (hash, string, next) into the new entry C and sets B's next to C, giving A, B, C.
    auto *extra = reinterpret_cast<section_hash_entry *>(
        abfd->section_table.newfunc(nullptr, &abfd->section_table, name));
    if (extra == nullptr) return nullptr;
    extra->root = sh->root;
    sh->root.next = &extra->root;
    newsect = &extra->section;
  }
  // flags and name are set on the new entry only; existing sections of the same name keep theirs.
  newsect->flags = flags;
  newsect->name = name;
  return section_init(abfd, newsect);
}

veld_section *veld_make_section_anyway(veld *abfd, const char *name) {
  return veld_make_section_anyway_with_flags(abfd, name, VELD_SEC_NO_FLAGS);
}

veld_section *veld_make_section_with_flags(veld *abfd, const char *name,
                                           flagword flags) {
  if (abfd->output_started) {
    veld_set_error(veld_error_invalid_operation);
    return nullptr;
  }
  // Standard names and names already in use give null without setting an error, unlike the
  // output_started case.
  if (std_section_named(name) != nullptr) return nullptr;
  section_hash_entry *sh = section_lookup(abfd, name, true);
  if (sh == nullptr) return nullptr;
  veld_section *newsect = &sh->section;
  if (newsect->name != nullptr) return nullptr;
  newsect->name = name;
  newsect->flags = flags;
  return section_init(abfd, newsect);
}

veld_section *veld_make_section(veld *abfd, const char *name) {
  return veld_make_section_with_flags(abfd, name, VELD_SEC_NO_FLAGS);
}

veld_section *veld_make_section_old_way(veld *abfd, const char *name) {
  if (abfd->output_started) {
    veld_set_error(veld_error_invalid_operation);
    return nullptr;
  }
  // A standard name gives back the shared standard section, after the format's hook has seen it.
  if (veld_section *std = std_section_named(name)) {
    // Let the format attach its data, but keep the shared section's own
    // static symbol: a symbol from this descriptor's pool would dangle once
    // the descriptor is gone.
    veld_symbol *own_symbol = std->symbol;
    const bool ok = call_new_section_hook(abfd, std);
    std->symbol = own_symbol;
    std->symbol_ptr_ptr = &std->symbol;
    return ok ? std : nullptr;
  }
  section_hash_entry *sh = section_lookup(abfd, name, true);
  if (sh == nullptr) return nullptr;
  veld_section *newsect = &sh->section;
  // Unlike veld_make_section, an existing section of that name is returned rather than refused.
  if (newsect->name != nullptr) return newsect;
  newsect->name = name;
  newsect->flags = VELD_SEC_NO_FLAGS;
  return section_init(abfd, newsect);
}

veld_section *veld_get_section_by_name(veld *abfd, const char *name) {
  section_hash_entry *sh = section_lookup(abfd, name, false);
  // An entry left unnamed is not a section and counts as absent.
  if (sh == nullptr || sh->section.name == nullptr) return nullptr;
  return &sh->section;
}

veld_section *veld_get_next_section_by_name(veld_section *sec) {
  // The standard sections are in no table.
  if (sec->owner == nullptr || veld_is_const_section(sec)) return nullptr;
  section_hash_entry *sh = entry_of(sec);
  const uint32_t hash = sh->root.hash;
  // Scans the rest of the chain after sec's entry. The hash is compared first so other names
  // rarely need a string compare.
  for (veld_hash_entry *p = sh->root.next; p != nullptr; p = p->next) {
    auto *other = reinterpret_cast<section_hash_entry *>(p);
    if (p->hash == hash && other->section.name != nullptr &&
        std::strcmp(other->section.name, sec->name) == 0)
      return &other->section;
  }
  return nullptr;
}

veld_section *veld_get_linker_section(veld *abfd, const char *name) {
  veld_section *sec = veld_get_section_by_name(abfd, name);
  // Skips same-named sections that the linker did not create; the result is null when none of them
  // is.
  while (sec != nullptr && (sec->flags & VELD_SEC_LINKER_CREATED) == 0)
    sec = veld_get_next_section_by_name(sec);
  return sec;
}

void veld_section_list_clear(veld *abfd) {
  // Forgets all sections at once: the buckets are emptied but the entries stay in the table's
  // memory. The list and count restart from zero, and section_id is not rewound.
  abfd->section_first = nullptr;
  abfd->section_last = nullptr;
  abfd->section_count = 0;
  veld_hash_table &table = abfd->section_table;
  if (table.table != nullptr)
    std::memset(table.table, 0, sizeof(veld_hash_entry *) * table.size);
  table.count = 0;
}

void veld_map_over_sections(veld *abfd,
                            void (*operation)(veld *abfd, veld_section *sec,
                                              void *data),
                            void *user_data) {
  // visited counts the calls made along the list.
  uint32_t visited = 0;
  for (veld_section *sec = abfd->section_first; sec != nullptr;
       sec = sec->next, ++visited)
    operation(abfd, sec, user_data);
  // The list and its count must agree.
  if (visited != abfd->section_count) VELD_FAIL();
}

bool veld_get_section_contents(veld *abfd, veld_section *section,
                               void *location, veld_file_offset offset,
                               veld_size count) {
  // Constructor sections read as zeros, with no range check.
  if ((section->flags & VELD_SEC_CONSTRUCTOR) != 0) {
    std::memset(location, 0, count);
    return true;
  }
  const uint64_t limit = veld_section_usable_size(section);
  // Each part is compared with limit before the sum is taken, so adding two values each at most
  // limit cannot wrap. For example, limit 0x100, offset 0x80 and count 0x90 give 0x110 and
  // bad_value.
  if (offset < 0 || static_cast<uint64_t>(offset) > limit || count > limit ||
      static_cast<uint64_t>(offset) + count > limit) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  // A zero count succeeds after the range check without touching the file.
  if (count == 0) return true;
  // Sections without contents read as zeros.
  if ((section->flags & VELD_SEC_HAS_CONTENTS) == 0) {
    std::memset(location, 0, count);
    return true;
  }
  if ((section->flags & VELD_SEC_IN_MEMORY) != 0) {
    if (section->contents == nullptr) {
      // The flag is dropped so that later reads go to the target rather than to the null buffer.
      section->flags &= ~VELD_SEC_IN_MEMORY;
      veld_set_error(veld_error_invalid_operation);
      return false;
    }
    std::memcpy(location, section->contents + offset, count);
    return true;
  }
  // Targets without their own reader fall back to reading at filepos through the descriptor's
  // stream.
  if (abfd->target == nullptr || abfd->target->get_section_contents == nullptr)
    return _veld_generic_get_section_contents(abfd, section, location, offset,
                                              count);
  return abfd->target->get_section_contents(abfd, section, location, offset,
                                            count);
}

bool _veld_generic_get_section_contents(veld *abfd, veld_section *section,
                                        void *location,
                                        veld_file_offset offset,
                                        veld_size count) {
  if (count == 0) return true;
  // Compressed sections cannot be read raw here. The report names the descriptor and the section
  // through %B and %A.
  if (section->compress_status != COMPRESS_SECTION_NONE) {
    (*_veld_error_handler)(
        veld_text("%B: unable to get decompressed section %A"), abfd,
        section);
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  const uint64_t limit = veld_section_usable_size(section);
  if (offset < 0 || static_cast<uint64_t>(offset) + count > limit) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  veld_file_offset position = 0;
  // filepos plus offset is checked for overflow before the seek, and a short read fails the call.
  if (__builtin_add_overflow(section->filepos, offset, &position) ||
      veld_seek(abfd, position, SEEK_SET) != 0)
    return false;
  return veld_bread(location, count, abfd) ==
         static_cast<veld_file_offset>(count);
}

bool _veld_generic_get_section_contents_in_window(veld *, veld_section *,
                                                  veld_window *,
                                                  veld_file_offset,
                                                  veld_size) {
  // File windows are not available in this build.
  VELD_FAIL();
}

bool veld_malloc_and_get_section(veld *abfd, veld_section *sec,
                                 veld_byte **buf) {
  *buf = nullptr;
  const veld_size size = veld_section_usable_size(sec);
  // A zero size succeeds with *buf still null, so callers must allow a null buffer.
  if (size == 0) return true;
  switch (sec->compress_status) {
    case COMPRESS_SECTION_NONE: {
      // The buffer comes from malloc, so the caller frees it with free. If the read fails, it is
      // freed here.
      auto *block = static_cast<veld_byte *>(veld_malloc(size));
      if (block == nullptr) return false;
      if (!veld_get_section_contents(abfd, sec, block, 0, size)) {
        std::free(block);
        return false;
      }
      *buf = block;
      return true;
    }
    case DECOMPRESS_SECTION_DONE: {
      // Decompressed contents are already in memory and are copied out.
      if (sec->contents == nullptr) {
        veld_set_error(veld_error_invalid_operation);
        return false;
      }
      auto *block = static_cast<veld_byte *>(veld_malloc(size));
      if (block == nullptr) return false;
      std::memcpy(block, sec->contents, size);
      *buf = block;
      return true;
    }
    // Compressed data not yet decoded cannot be handed out.
    case COMPRESSED_SECTION_UNDECODED:
      veld_set_error(veld_error_invalid_operation);
      return false;
    default:
      VELD_FAIL();
  }
}

bool veld_set_section_contents(veld *abfd, veld_section *section,
                               const void *location, veld_file_offset offset,
                               veld_size count) {
  // The contents flag is checked before the range, so a section without contents reports
  // no_contents even when the range is also bad.
  if ((section->flags & VELD_SEC_HAS_CONTENTS) == 0) {
    veld_set_error(veld_error_no_contents);
    return false;
  }
  const uint64_t limit = veld_section_usable_size(section);
  if (offset < 0 || static_cast<uint64_t>(offset) > limit || count > limit ||
      static_cast<uint64_t>(offset) + count > limit) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  if (abfd->direction != veld_write_direction &&
      abfd->direction != veld_both_direction) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  // A zero count succeeds without marking output as started.
  if (count == 0) return true;
  if (abfd->target == nullptr ||
      abfd->target->set_section_contents == nullptr) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  if (!abfd->target->set_section_contents(abfd, section, location, offset,
                                          count))
    return false;
  // Marks output as started; after that, section creation and size changes are refused.
  abfd->output_started = 1;
  return true;
}

// ---- setting up sections for output ----

namespace {

bool layout_is_open(const veld_section *sec) {
  // A section with no owner is always open.
  if (sec->owner != nullptr && sec->owner->output_started) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  return true;
}

}  // namespace

bool veld_set_section_flags(veld_section *sec, flagword flags) {
  // Flags, vma, lma and alignment may be changed at any time; only the size waits on
  // layout_is_open.
  sec->flags = flags;
  return true;
}

bool veld_set_section_size(veld_section *sec, veld_size size) {
  if (!layout_is_open(sec)) return false;
  sec->size = size;
  return true;
}

bool veld_set_section_vma(veld_section *sec, veld_vma vma) {
  sec->vma = vma;
  // user_set_vma records that the address was set explicitly.
  sec->user_set_vma = 1;
  return true;
}

bool veld_set_section_lma(veld_section *sec, veld_vma lma) {
  sec->lma = lma;
  return true;
}

bool veld_set_section_alignment(veld_section *sec, uint32_t alignment_power) {
  sec->alignment_power = alignment_power;
  return true;
}
