// The AVR link-time operations on a crafted object: relaxation passes over
// each section, then the relocations applied.  The input is decoded into an
// object description (sections placed at chosen addresses, their bytes and
// RELA entries, symbols of every kind), so that mutations reach the
// operations rather than the ELF reader's checks.  Offsets, symbol indexes,
// types and addends come from the input as they are: out-of-range offsets,
// indexes past the table and types past the relocation table are part of
// what is tried.
//
// Layout of an input (bytes past its end read as 0):
//   e_flags (1 byte: the machine, bit 0x80 prepared for relaxation)
//   link settings (1 byte: bits 0-1 sections - 1, bit 2 keep memory,
//     bits 3-4 unresolved-symbol method, bit 5 relocatable output, bit 6
//     the last section discarded, bit 7 local symbols cached first)
//   per section: name and kind (1), address (4), size (1), bytes, count of
//     relocations (1), per relocation: offset (4), type (1), symbol (1),
//     addend (4)
//   count of symbols (1), per symbol: kind (1), value (4)
//   stubs and reports (1: bit 0 no stubs, bit 1 the first section is the
//     stub section, bit 2 the report callbacks decline, bit 3 bytes deleted
//     directly after relaxation), the address stubs are counted from (4)
//   per section: where bytes are deleted (4) and how many (1, signed)
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/library_errors.h"
#include "tests/veld/avr_object_builder.h"

namespace {

using link_test::rela_spec;
using link_test::section_spec;
using link_test::symbol_spec;

// Reads the input front to back; past its end every field is 0.
class input_reader {
 public:
  input_reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
    return value;
  }
  std::vector<uint8_t> bytes(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(byte());
    return out;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

struct section_kind {
  const char *name;
  uint32_t flags;
};

// The names relaxation treats apart (".vectors", ".jumptables"), ordinary
// code and data, and a debugging section.
constexpr std::array<section_kind, 8> section_kinds = {{
    {".text", link_test::SHF_ALLOC_EXEC},
    {".vectors", link_test::SHF_ALLOC_EXEC},
    {".jumptables", link_test::SHF_ALLOC_EXEC},
    {".data", link_test::SHF_ALLOC_WRITE},
    {".init", link_test::SHF_ALLOC_EXEC},
    {".text.main", link_test::SHF_ALLOC_EXEC},
    {".debug_info", 0},
    {".progmem", 0x2},
}};

constexpr std::array<const char *, 4> symbol_names = {"f", "g", "", "main"};

// Symbol kind byte: bits 0-2 where it is defined (0 undefined, 1-3 a listed
// section, 4 absolute, else a section number past the table), bits 3-4
// binding (local, global, weak), bit 5 a section symbol, bits 6-7 the name.
symbol_spec decode_symbol(uint8_t kind, uint32_t value) {
  constexpr std::array<uint16_t, 8> places = {0, 1, 2, 3, link_test::SHN_ABS, 0, 9, 0xFF00};
  symbol_spec sym;
  sym.name = symbol_names[kind >> 6];
  sym.shndx = places[kind & 7];
  sym.value = value;
  const unsigned binding = (kind >> 3) & 3;
  sym.global = binding != 0;
  sym.weak = binding >= 2;
  sym.type = (kind & 0x20) != 0 ? 3 : 0;
  return sym;
}

// Report callbacks that print nothing and answer `go_on`.
template <bool go_on>
bool answer_overflow(veld_link_info *, veld_link_hash_entry *, const char *, const char *,
                     veld_vma, veld *, veld_section *, veld_vma) {
  return go_on;
}
template <bool go_on>
bool answer_undefined(veld_link_info *, const char *, veld *, veld_section *, veld_vma, bool) {
  return go_on;
}
template <bool go_on>
bool answer_warning(veld_link_info *, const char *, const char *, veld *, veld_section *,
                    veld_vma) {
  return go_on;
}
void quiet_einfo(const char *, ...) {}

template <bool go_on>
constexpr veld_link_callbacks answering_callbacks = {
    answer_overflow<go_on>, answer_undefined<go_on>, answer_warning<go_on>, quiet_einfo};

// Shortening a CALL whose instruction word is neither CALL nor JMP is an
// internal error that ends the process (the library's documented abort),
// so a pass is run only when no R_AVR_CALL can get there: each one inside
// the section must sit on a CALL or JMP word (as loosely as the library
// tests it) and keep 4 bytes clear of every other relocation that
// relaxation acts on, so that no change made during the pass rewrites its
// word.
bool calls_are_sound(const link_test::LinkedObject &object, veld_section *sec) {
  if (sec->reloc_count == 0 || (sec->flags & VELD_SEC_CODE) == 0) return true;
  elf_internal_rela *relocs = _veld_elf_link_read_relocs(object.abfd(), sec, false);
  if (relocs == nullptr) return true;  // relaxation fails on them as well
  std::vector<uint8_t> contents(sec->size);
  if (veld_byte *cached = elf_cached_contents(sec))
    contents.assign(cached, cached + sec->size);
  else if (!veld_get_section_contents(object.abfd(), sec, contents.data(), 0, sec->size))
    contents.clear();
  const auto relaxed = [](uint32_t type) { return type == 2 || type == 3 || type == 18; };
  bool sound = true;
  for (uint32_t i = 0; i < sec->reloc_count && sound; ++i) {
    if (elf32_r_type(relocs[i].r_info) != 18) continue;
    const uint64_t offset = relocs[i].r_offset;
    if (offset + 4 > contents.size()) continue;
    const uint8_t l = contents[offset], h = contents[offset + 1];
    sound = (h & 0x94) == 0x94 && ((l & 0x0E) == 0x0E || (l & 0x0E) == 0x0C);
    for (uint32_t j = 0; j < sec->reloc_count && sound; ++j) {
      const uint64_t other = relocs[j].r_offset;
      if (j != i && relaxed(elf32_r_type(relocs[j].r_info)) && other + 4 > offset &&
          offset + 4 > other)
        sound = false;
    }
  }
  if (relocs != elf_section_data(sec)->cached_relocs) std::free(relocs);
  return sound;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_library_errors();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input_reader in(data, size);
  const uint32_t e_flags = in.byte();
  const uint8_t settings = in.byte();
  const unsigned section_count = (settings & 3) % 3 + 1;

  std::vector<section_spec> sections;
  std::vector<veld_vma> addresses;
  for (unsigned s = 0; s < section_count; ++s) {
    const section_kind &kind = section_kinds[in.byte() % section_kinds.size()];
    addresses.push_back(in.word32());
    section_spec section{kind.name, in.bytes(in.byte()), {}, kind.flags};
    const unsigned reloc_count = in.byte() % 32;
    for (unsigned r = 0; r < reloc_count; ++r) {
      rela_spec rela{};
      rela.offset = in.word32();
      rela.type = in.byte();
      rela.symbol = in.byte();
      rela.addend = static_cast<int32_t>(in.word32());
      section.relocs.push_back(rela);
    }
    sections.push_back(std::move(section));
  }
  std::vector<symbol_spec> symbols;
  const unsigned symbol_count = in.byte() % 9;
  for (unsigned i = 0; i < symbol_count; ++i) {
    const uint8_t kind = in.byte();
    symbols.push_back(decode_symbol(kind, in.word32()));
  }

  const uint8_t extras = in.byte();
  const veld_vma vector_base = in.word32();
  std::vector<std::pair<veld_vma, int>> deletions;
  for (unsigned s = 0; s < section_count; ++s) {
    const veld_vma at = in.word32();
    deletions.emplace_back(at, static_cast<int8_t>(in.byte()));
  }

  link_test::LinkedObject object(sections, symbols, e_flags);
  if (!object.ok()) return 0;
  veld_link_info &info = object.info();
  info.callbacks =
      (extras & 0x04) != 0 ? &answering_callbacks<false> : &answering_callbacks<true>;
  object.htab()->no_stubs = (extras & 0x01) != 0;
  if ((extras & 0x02) != 0) object.htab()->stub_section = object.section_at(1);
  object.htab()->vector_base = vector_base;
  info.keep_memory = (settings & 0x04) != 0;
  info.unresolved_syms_in_objects = static_cast<veld_report_method>((settings >> 3) & 3);
  info.relocatable = (settings & 0x20) != 0;
  for (unsigned s = 0; s < section_count; ++s)
    object.place(object.section_at(s + 1), addresses[s]);
  if ((settings & 0x40) != 0 && section_count > 1)
    object.discard(object.section_at(section_count));
  if ((settings & 0x80) != 0) object.cache_local_symbols();

  // Passes while any section changed, as a link runs them, up to a bound.
  for (int pass = 0; pass < 8; ++pass) {
    bool changed = false;
    for (unsigned s = 1; s <= section_count; ++s) {
      veld_section *sec = object.section_at(s);
      if (sec == nullptr || !calls_are_sound(object, sec)) continue;
      bool again = false;
      elf32_avr_relax_section(object.abfd(), sec, &info, &again);
      changed = changed || again;
    }
    if (!changed) break;
  }
  // Deletion straight from the input, on the section's cached contents as
  // relaxation leaves them.
  if ((extras & 0x08) != 0) {
    for (unsigned s = 1; s <= section_count; ++s) {
      veld_section *sec = object.section_at(s);
      if (sec == nullptr) continue;
      veld_byte *contents = elf_cached_contents(sec);
      if (contents == nullptr && veld_malloc_and_get_section(object.abfd(), sec, &contents))
        elf_cache_contents(sec, contents);
      const auto [at, count] = deletions[s - 1];
      elf32_avr_relax_delete_bytes(object.abfd(), sec, at, count);
    }
  }
  for (unsigned s = 1; s <= section_count; ++s) object.relocate(object.section_at(s));
  return 0;
}
