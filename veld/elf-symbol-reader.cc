// Reading a run of ELF symbols into their in-memory form, for the link.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "veld/elf-link.h"
#include "veld/libveld.h"

// Reads `count` 16-byte symbols starting at index `first` of the table that symtab_hdr describes,
// into `internal`, or into a new veld_malloc2 array when `internal` is null. It returns null with
// the library error set on failure. The last two arguments are ignored, and a count of 0 returns
// `internal` unchanged.
elf_internal_symbol *veld_elf_get_elf_syms(veld *abfd, elf_section_header *symtab_hdr,
                                           size_t count, size_t first,
                                           elf_internal_symbol *internal, void *, void *) {
  if (count == 0) return internal;
  constexpr size_t symbol_size = 16;
  const uint64_t table_count = symtab_hdr->sh_size / symbol_size;
  // Comparing against the remaining count keeps first + count from overflowing. For example, a
  // 160-byte table holds 10 symbols, so first 8 with count 3 fails because 3 > 2.
  if (first > table_count || count > table_count - first) {
    veld_set_error(veld_error_bad_value);
    return nullptr;
  }
  if (veld_seek(abfd, symtab_hdr->sh_offset + static_cast<veld_file_offset>(first * symbol_size),
                SEEK_SET) != 0)
    return nullptr;
  // Read piece by piece, so that a count from a damaged header costs no
  // more than the file really holds before the short read is noticed.
  const bool big = abfd->target->header_byte_order == VELD_ENDIAN_BIG;
  std::vector<elf_internal_symbol> symbols;
  constexpr size_t piece = 4096;
  std::vector<veld_byte> raw(piece * symbol_size);
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(piece, count - done);
    const auto bytes = static_cast<veld_size>(n * symbol_size);
    if (veld_bread(raw.data(), bytes, abfd) != static_cast<veld_file_offset>(bytes)) {
      // A short read means the table runs past the data, unless a system call error was recorded
      // first.
      if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
      return nullptr;
    }
    const ByteReader reader(raw.data(), bytes);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t at = i * symbol_size;
      elf_internal_symbol sym{};
      sym.st_name = *reader.u32(at, big);
      sym.st_value = *reader.u32(at + 4, big);
      sym.st_size = *reader.u32(at + 8, big);
      sym.st_info = *reader.u8(at + 12);
      sym.st_other = *reader.u8(at + 13);
      sym.target_internal = 0;
      const uint32_t shndx = *reader.u16(at + 14, big);
      // Extended section indexes are not read here.
      if (shndx == SHN_XINDEX) {
        veld_set_error(veld_error_bad_value);
        return nullptr;
      }
      // Indexes 0xFF00 and above are shifted down by 0x10000 in unsigned 32-bit arithmetic, so
      // 0xFFF2 becomes 0xFFFFFFF2; lower indexes are kept as read.
      sym.st_shndx = shndx >= 0xFF00 ? shndx - 0x10000 : shndx;
      symbols.push_back(sym);
    }
    done += n;
  }
  // Every piece is converted into the vector first, so a failed read never writes to `internal` or
  // allocates the result.
  elf_internal_symbol *out = internal;
  if (out == nullptr) {
    out = static_cast<elf_internal_symbol *>(veld_malloc2(static_cast<veld_size>(count),
                                                          sizeof(elf_internal_symbol)));
    if (out == nullptr) return nullptr;
  }
  std::copy(symbols.begin(), symbols.end(), out);
  return out;
}
