// What the fuzz targets do with an image: open it over memory, recognise it,
// read every section's contents in pieces at its start, middle and end (so
// the readers' bounds checks are exercised without trusting the sizes), and
// read its symbols and relocations.
#ifndef FUZZ_IMAGE_WALK_H
#define FUZZ_IMAGE_WALK_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "veld/veld.h"

namespace fuzz {

inline void read_sections(veld *abfd) {
  std::array<veld_byte, 512> piece;
  for (veld_section *sec = abfd->section_first; sec != nullptr;
       sec = sec->next) {
    const veld_size size = veld_section_usable_size(sec);
    const veld_size count = std::min<veld_size>(size, piece.size());
    for (veld_size offset : {veld_size{0}, size / 2, size - count})
      veld_get_section_contents(abfd, sec, piece.data(), offset, count);
    // One read past the end must fail rather than read outside the image.
    veld_get_section_contents(abfd, sec, piece.data(), size, 1);
  }
}

// Opens `size` bytes as an image with the named target (null: the
// default).
inline veld *open_image(const uint8_t *data, size_t size, const char *target) {
  return veld_openr_memory("fuzz-image", target, data,
                           static_cast<veld_size>(size));
}

// Bytes of symbol or relocation pointer tables read at most.
constexpr long kMaxTableBytes = 1 << 20;

// Reads the symbol table and every section's relocations through the
// target's slots (formats without them answer an error at once).
inline void read_symbols_and_relocations(veld *abfd) {
  const veld_target *target = abfd->target;
  const long symbol_bytes = target->get_symtab_upper_bound(abfd);
  veld_symbol **symbols = nullptr;
  if (symbol_bytes > 0 && symbol_bytes <= kMaxTableBytes) {
    symbols = static_cast<veld_symbol **>(std::malloc(symbol_bytes));
    if (symbols != nullptr && target->canonicalize_symtab(abfd, symbols) < 0) {
      std::free(symbols);
      symbols = nullptr;
    }
  }
  for (veld_section *sec = abfd->section_first; sec != nullptr;
       sec = sec->next) {
    const long reloc_bytes = target->get_reloc_upper_bound(abfd, sec);
    if (reloc_bytes <= 0 || reloc_bytes > kMaxTableBytes || symbols == nullptr)
      continue;
    auto **relocs = static_cast<veld_reloc_entry **>(std::malloc(reloc_bytes));
    if (relocs != nullptr) target->canonicalize_reloc(abfd, sec, relocs, symbols);
    std::free(relocs);
  }
  std::free(symbols);
}

// Members walked at most; a crafted archive may hold very many.
constexpr int kMaxMembers = 64;

inline void recognise_as_object(veld *abfd) {
  const char **matching = nullptr;
  if (veld_check_format_matches(abfd, veld_object, &matching)) {
    read_sections(abfd);
    read_symbols_and_relocations(abfd);
  }
  std::free(matching);
}

// The recognition target's work, shared with the regression tests: the
// image as an object by every target of the build, then as an archive whose
// members are each walked, recognised and read.  `open` makes a new
// descriptor over the image each time it is called (null on failure).
template <class Opener>
void recognise_opened(Opener open) {
  if (veld *object = open()) {
    recognise_as_object(object);
    veld_close(object);
  }

  veld *archive = open();
  if (archive == nullptr) return;
  if (veld_check_format(archive, veld_archive)) {
    veld *previous = nullptr;
    for (int count = 0; count < kMaxMembers; ++count) {
      veld *member = veld_openr_next_archived_file(archive, previous);
      if (previous != nullptr) veld_close(previous);
      previous = member;
      if (member == nullptr) break;
      recognise_as_object(member);
    }
    if (previous != nullptr) veld_close(previous);
  }
  veld_close(archive);
}

inline void recognise_image(const uint8_t *data, size_t size) {
  recognise_opened([=] { return open_image(data, size, nullptr); });
}

}  // namespace fuzz

#endif
