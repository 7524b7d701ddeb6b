// Internal interface of the ELF section reader: the special-section table,
// the probe notes kept from note sections, and the helpers the tests use.
#ifndef VELD_ELF_SECTIONS_H
#define VELD_ELF_SECTIONS_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veld/elf-veld.h"

// One row of the special-section table: a name prefix (with, for a positive
// suffix_length, the suffix stored right after it), and the ELF type and
// flags that a section of that name gets.  suffix_length 0: the name is the
// prefix exactly; -1: the prefix, optionally followed by "." and more, or
// by anything unless the section uses RELA and the row is SHT_REL; -2: the
// prefix, optionally followed by "." and more.
struct elf_special_section {
  const char *prefix;
  int prefix_length;
  int suffix_length;
  unsigned type;
  unsigned attributes;
};

// A "stapsdt" note of an object, kept on elf_object_data's probe_notes.
struct sdt_note {
  sdt_note *next;
  veld_size size;
  const unsigned char *data;  // the whole note, in the descriptor's pool
};

// The rows for names whose second character is `letter`; empty for letters
// without rows.
std::span<const elf_special_section> elf_special_sections_for(char letter);

// The first row of `table` that `name` matches, or null.
const elf_special_section *_veld_elf_get_special_section(
    const char *name, std::span<const elf_special_section> table, bool rela);

// Whether `size` bytes at `offset` lie within what the descriptor can
// deliver (a member's data, or the file), when that is known.
bool _veld_elf_fits_in_data(veld *abfd, veld_file_offset offset, uint64_t size);

// Reads `size` bytes at `offset` into a heap buffer, after proving they lie
// within the data; nothing on failure (veld_error_file_truncated when they
// do not).
std::optional<std::vector<veld_byte>> _veld_elf_read_at(veld *abfd, veld_file_offset offset,
                                                        uint64_t size);

#endif
