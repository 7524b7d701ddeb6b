// Small AVR objects built in memory for the link-time tests and the
// relocation fuzz target: the caller lists sections (with their relocations)
// and symbols, build_object writes an ELF relocatable object, and a
// LinkedObject opens it over memory, places its sections at chosen addresses
// and sets up the AVR link around it.  No test framework here: failures
// show as ok() false or as the operations' own results.
#ifndef TESTS_VELD_AVR_OBJECT_BUILDER_H
#define TESTS_VELD_AVR_OBJECT_BUILDER_H

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "veld/elf-link.h"
#include "veld/libveld.h"

namespace link_test {

constexpr uint32_t SHF_ALLOC_EXEC = 0x6;
constexpr uint32_t SHF_ALLOC_WRITE = 0x3;
constexpr uint16_t SHN_ABS = 0xFFF1;

struct rela_spec {
  uint32_t offset;
  uint32_t type;
  uint32_t symbol;  // index in the symbol table (0 is the null symbol)
  int32_t addend;
};

constexpr uint32_t SHT_PROGBITS_TYPE = 1, SHT_NOTE_TYPE = 7, SHT_NOBITS_TYPE = 8,
                   SHT_GROUP_TYPE = 17;
constexpr uint32_t SHF_GROUP_MEMBER = 0x200;

struct section_spec {
  std::string name;
  std::vector<uint8_t> bytes;  // for SHT_NOBITS only their count matters
  std::vector<rela_spec> relocs = {};
  uint32_t flags = SHF_ALLOC_EXEC;
  uint32_t type = SHT_PROGBITS_TYPE;
  // SHT_GROUP: the signature's symbol index (the builder links the group
  // to the symbol table); bytes are the flag word and member indices.
  uint32_t info = 0;
  uint32_t align = 1;
};

// The contents of a COMDAT group section holding the given section
// numbers (1 for the first section listed).
inline std::vector<uint8_t> comdat_members(const std::vector<uint32_t> &members) {
  std::vector<uint8_t> out;
  for (uint32_t word : [&] {
         std::vector<uint32_t> words{1};
         words.insert(words.end(), members.begin(), members.end());
         return words;
       }())
    for (int i = 0; i < 4; ++i) out.push_back((word >> (8 * i)) & 0xFF);
  return out;
}

// Symbols after the null symbol, locals first.  shndx: 1 for the first
// section listed, SHN_ABS, or 0 for undefined.
struct symbol_spec {
  std::string name;
  uint16_t shndx;
  uint32_t value;
  bool global = false;
  uint8_t type = 0;  // 3 for a section symbol
  bool weak = false;
};

inline void put16(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  out[at] = v & 0xFF;
  out[at + 1] = (v >> 8) & 0xFF;
}
inline void put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}
// Stores a field of up to four bytes, little-endian.
inline void put_field(uint8_t *field, uint32_t value) {
  for (int i = 0; i < 4; ++i) field[i] = (value >> (8 * i)) & 0xFF;
}
inline void append(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// An ELF32 little-endian AVR relocatable object.
inline std::vector<uint8_t> build_object(const std::vector<section_spec> &sections,
                                         const std::vector<symbol_spec> &symbols,
                                         uint32_t e_flags) {
  std::vector<uint8_t> shstrtab{0}, strtab{0};
  const auto add_string = [](std::vector<uint8_t> &table, const std::string &s) {
    const auto at = static_cast<uint32_t>(table.size());
    table.insert(table.end(), s.begin(), s.end());
    table.push_back(0);
    return at;
  };
  struct header {
    uint32_t name, type, flags, offset, size, link, info, align, entsize;
  };
  std::vector<header> headers(1, header{});
  std::vector<uint8_t> body(52, 0);
  const auto align4 = [&] { while (body.size() % 4 != 0) body.push_back(0); };

  const auto symtab_index = static_cast<uint32_t>(1 + sections.size() + [&] {
    size_t n = 0;
    for (const section_spec &s : sections) n += !s.relocs.empty();
    return n;
  }());
  for (const section_spec &s : sections) {
    if (s.align > 1 || s.type == SHT_GROUP_TYPE)
      while (body.size() % std::max<uint32_t>(s.align, 4) != 0) body.push_back(0);
    const bool group = s.type == SHT_GROUP_TYPE;
    header h{add_string(shstrtab, s.name), s.type, s.flags, static_cast<uint32_t>(body.size()),
             static_cast<uint32_t>(s.bytes.size()), group ? symtab_index : 0,
             group ? s.info : 0, group ? 4 : s.align, group ? 4u : 0u};
    if (s.type != SHT_NOBITS_TYPE) append(body, s.bytes);
    headers.push_back(h);
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].relocs.empty()) continue;
    align4();
    header h{add_string(shstrtab, ".rela" + sections[i].name), 4, 0x40,
             static_cast<uint32_t>(body.size()),
             static_cast<uint32_t>(12 * sections[i].relocs.size()), symtab_index,
             static_cast<uint32_t>(i + 1), 4, 12};
    for (const rela_spec &r : sections[i].relocs) {
      std::vector<uint8_t> entry(12);
      put32(entry, 0, r.offset);
      put32(entry, 4, (r.symbol << 8) | r.type);
      put32(entry, 8, static_cast<uint32_t>(r.addend));
      append(body, entry);
    }
    headers.push_back(h);
  }
  align4();
  uint32_t locals = 1;
  std::vector<uint8_t> symtab(16, 0);
  for (const symbol_spec &sym : symbols) {
    std::vector<uint8_t> entry(16, 0);
    put32(entry, 0, sym.name.empty() ? 0 : add_string(strtab, sym.name));
    put32(entry, 4, sym.value);
    entry[12] = static_cast<uint8_t>(((sym.global ? (sym.weak ? 2 : 1) : 0) << 4) | sym.type);
    put16(entry, 14, sym.shndx);
    append(symtab, entry);
    if (!sym.global) ++locals;
  }
  headers.push_back(header{add_string(shstrtab, ".symtab"), 2, 0,
                           static_cast<uint32_t>(body.size()),
                           static_cast<uint32_t>(symtab.size()), symtab_index + 1, locals, 4,
                           16});
  append(body, symtab);
  headers.push_back(header{add_string(shstrtab, ".strtab"), 3, 0,
                           static_cast<uint32_t>(body.size()),
                           static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0});
  append(body, strtab);
  const uint32_t shstrndx = static_cast<uint32_t>(headers.size());
  headers.push_back(header{add_string(shstrtab, ".shstrtab"), 3, 0,
                           static_cast<uint32_t>(body.size()), 0, 0, 0, 1, 0});
  headers.back().size = static_cast<uint32_t>(shstrtab.size());
  append(body, shstrtab);
  align4();

  const auto shoff = static_cast<uint32_t>(body.size());
  for (const header &h : headers) {
    std::vector<uint8_t> raw(40, 0);
    const uint32_t fields[] = {h.name, h.type, h.flags, 0,      h.offset,
                               h.size, h.link, h.info,  h.align, h.entsize};
    for (size_t f = 0; f < 10; ++f) put32(raw, 4 * f, fields[f]);
    append(body, raw);
  }
  const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
  std::copy(ident, ident + 16, body.begin());
  put16(body, 16, 1);   // ET_REL
  put16(body, 18, 83);  // EM_AVR
  put32(body, 20, 1);
  put32(body, 32, shoff);
  put32(body, 36, e_flags);
  put16(body, 40, 52);
  put16(body, 46, 40);
  put16(body, 48, static_cast<uint32_t>(headers.size()));
  put16(body, 50, shstrndx);
  return body;
}

// An ar archive of the given members, with an SVR4 symbol map listing each
// (symbol, member index) pair in the order given when `map` is non-empty.
struct archive_member_spec {
  std::string name;  // at most 15 characters
  std::vector<uint8_t> bytes;
};
inline std::vector<uint8_t> build_archive(
    const std::vector<archive_member_spec> &members,
    const std::vector<std::pair<std::string, size_t>> &map = {}) {
  const auto header = [](const std::string &name, size_t size) {
    std::string h = name;
    h.resize(16, ' ');
    std::string fields = "0           0     0     644     ";
    h += fields;
    std::string length = std::to_string(size);
    length.resize(10, ' ');
    h += length + "`\n";
    return std::vector<uint8_t>(h.begin(), h.end());
  };
  std::vector<uint8_t> map_data;
  if (!map.empty()) {
    map_data.assign(4 + 4 * map.size(), 0);
    for (const auto &entry : map) {
      map_data.insert(map_data.end(), entry.first.begin(), entry.first.end());
      map_data.push_back(0);
    }
  }
  std::vector<uint8_t> out{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
  const size_t map_at = out.size();
  if (!map.empty()) {
    append(out, header("/", map_data.size()));
    append(out, map_data);
    if (out.size() % 2 != 0) out.push_back('\n');
  }
  std::vector<uint32_t> positions;
  for (const archive_member_spec &m : members) {
    positions.push_back(static_cast<uint32_t>(out.size()));
    append(out, header(m.name + "/", m.bytes.size()));
    append(out, m.bytes);
    if (out.size() % 2 != 0) out.push_back('\n');
  }
  if (!map.empty()) {
    const auto be32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) out[at + i] = (v >> (24 - 8 * i)) & 0xFF;
    };
    const size_t data_at = map_at + 60;
    be32(data_at, static_cast<uint32_t>(map.size()));
    for (size_t i = 0; i < map.size(); ++i) be32(data_at + 4 + 4 * i, positions[map[i].second]);
  }
  return out;
}

// What the link's callbacks were told, one line per report.
inline std::vector<std::string> &reports() {
  static std::vector<std::string> lines;
  return lines;
}

inline bool record_overflow(veld_link_info *, veld_link_hash_entry *, const char *name,
                            const char *reloc, veld_vma, veld *, veld_section *sec,
                            veld_vma offset) {
  reports().push_back(std::string("overflow ") + reloc + " " + name + " " + sec->name + "+" +
                      std::to_string(offset));
  return true;
}
inline bool record_undefined(veld_link_info *, const char *name, veld *, veld_section *,
                             veld_vma offset, bool error) {
  reports().push_back(std::string("undefined ") + name + " " + std::to_string(offset) +
                      (error ? " error" : " warning"));
  return true;
}
inline bool record_warning(veld_link_info *, const char *message, const char *name, veld *,
                           veld_section *, veld_vma offset) {
  reports().push_back(std::string("warning ") + message + " " + (name ? name : "") + " " +
                      std::to_string(offset));
  return true;
}
inline void record_einfo(const char *format, ...) { reports().push_back(format); }

inline constexpr veld_link_callbacks recording_callbacks = {
    record_overflow, record_undefined, record_warning, record_einfo};

// One object opened from the bytes build_object made, with its sections
// placed in output sections at the given addresses and its global symbols
// entered in an AVR link hash table.
class LinkedObject {
 public:
  LinkedObject(const std::vector<section_spec> &sections, const std::vector<symbol_spec> &symbols,
               uint32_t e_flags = 0x80 | 5)
      : image_(build_object(sections, symbols, e_flags)) {
    reports().clear();
    abfd_ = veld_openr_memory("link-object.o", "elf32-avr", image_.data(),
                              static_cast<veld_size>(image_.size()));
    if (abfd_ == nullptr) return;
    if (!veld_check_format(abfd_, veld_object)) {
      veld_close(abfd_);
      abfd_ = nullptr;
      return;
    }
    output_ = _veld_new_veld();
    info_.keep_memory = true;
    info_.unresolved_syms_in_objects = RM_GENERATE_ERROR;
    info_.callbacks = &recording_callbacks;
    info_.hash = elf32_avr_link_hash_table_create(abfd_);
    // Every section in an output section of its own at 0 until placed.
    for (veld_section *sec = abfd_->section_first; sec != nullptr; sec = sec->next) place(sec, 0);
    enter_globals();
  }
  ~LinkedObject() {
    if (abfd_ != nullptr) {
      _veld_elf_link_free_cached(abfd_);
      veld_close(abfd_);
    }
    if (info_.hash != nullptr) elf32_avr_link_hash_table_free(info_.hash);
    if (output_ != nullptr) _veld_delete_veld(output_);
  }
  LinkedObject(const LinkedObject &) = delete;
  LinkedObject &operator=(const LinkedObject &) = delete;

  bool ok() const { return abfd_ != nullptr && output_ != nullptr && info_.hash != nullptr; }
  veld *abfd() const { return abfd_; }
  veld_link_info &info() { return info_; }
  elf32_avr_link_hash_table *htab() { return avr_link_hash_table(&info_); }
  veld_section *section(const char *name) const { return veld_get_section_by_name(abfd_, name); }
  // The section of the given ELF section number (1 for the first listed).
  veld_section *section_at(unsigned elf_index) const {
    return veld_section_from_elf_index(abfd_, elf_index);
  }

  // Puts the section at `address` (its output section's vma, offset 0).
  void place(veld_section *sec, veld_vma address) {
    if (sec == nullptr) return;
    veld_section *out = veld_make_section_anyway(output_, sec->name);
    if (out == nullptr) return;
    out->vma = address;
    sec->output_section = out;
    sec->output_offset = 0;
  }
  void place(const char *name, veld_vma address) { place(section(name), address); }
  void discard(veld_section *sec) {
    if (sec != nullptr) sec->output_section = veld_abs_section_ptr();
  }
  void discard(const char *name) { discard(section(name)); }

  // Reads the object's local symbols into its cache, as a link does before
  // relaxing, so that labels are seen.
  void cache_local_symbols() {
    if (elf_cached_local_syms(abfd_) == nullptr)
      elf_cached_local_syms(abfd_) = _veld_elf_link_local_syms(abfd_);
  }

  // Applies the section's relocations; its contents afterwards.  False also
  // when its contents, relocations or local symbols cannot be read.
  bool relocate(veld_section *sec, std::vector<uint8_t> *contents_out = nullptr) {
    if (sec == nullptr) return false;
    veld_byte *contents = elf_cached_contents(sec);
    if (contents == nullptr) {
      if (!veld_malloc_and_get_section(abfd_, sec, &contents)) return false;
      elf_cache_contents(sec, contents);
    }
    elf_internal_rela *relocs = _veld_elf_link_read_relocs(abfd_, sec, true);
    if (relocs == nullptr && sec->reloc_count != 0) return false;
    const uint32_t count = elf_tdata(abfd_)->symtab_header.sh_info;
    cache_local_symbols();
    elf_internal_symbol *locals = elf_cached_local_syms(abfd_);
    if (locals == nullptr && count != 0) return false;
    std::vector<veld_section *> local_sections(count + 1, nullptr);
    for (uint32_t i = 0; i < count; ++i)
      local_sections[i] = locals[i].st_shndx == 0xFFFFFFF1
                              ? veld_abs_section_ptr()
                              : veld_section_from_elf_index(abfd_, locals[i].st_shndx);
    const bool result = elf32_avr_relocate_section(output_, &info_, abfd_, sec, contents, relocs,
                                                   locals, local_sections.data());
    if (contents_out != nullptr && contents != nullptr)
      contents_out->assign(contents, contents + sec->size);
    return result;
  }
  bool relocate(const char *name, std::vector<uint8_t> *contents_out = nullptr) {
    return relocate(section(name), contents_out);
  }

  // The section's current bytes: the link's cached copy, else the file's
  // (nothing when they cannot be read).
  std::vector<uint8_t> bytes(const char *name) {
    veld_section *sec = section(name);
    if (veld_byte *cached = elf_cached_contents(sec)) return {cached, cached + sec->size};
    std::vector<uint8_t> out(sec->size);
    if (!veld_get_section_contents(abfd_, sec, out.data(), 0, sec->size)) out.clear();
    return out;
  }
  elf_internal_rela *relocs(const char *name) {
    return _veld_elf_link_read_relocs(abfd_, section(name), true);
  }
  veld_link_hash_entry *global(const char *name) {
    elf_link_hash_entry *h = elf_link_hash_lookup(info_.hash, name, false);
    return h != nullptr ? &h->root : nullptr;
  }

 private:
  // Enters every global symbol in the link's table, defined or not, as
  // the object's global symbol entries.
  void enter_globals() {
    if (info_.hash == nullptr) return;
    elf_section_header &symtab = elf_tdata(abfd_)->symtab_header;
    const uint32_t count = symtab.sh_size / 16;
    if (symtab.sh_info >= count) return;
    elf_internal_symbol *syms =
        veld_elf_get_elf_syms(abfd_, &symtab, count, 0, nullptr, nullptr, nullptr);
    if (syms == nullptr) return;
    const uint32_t globals = count - symtab.sh_info;
    auto **hashes = static_cast<veld_link_hash_entry **>(std::calloc(globals + 1, sizeof(void *)));
    for (uint32_t i = symtab.sh_info; hashes != nullptr && i < count; ++i) {
      const char *name = veld_elf_string_from_elf_section(abfd_, symtab.sh_link, syms[i].st_name);
      elf_link_hash_entry *h =
          name != nullptr ? elf_link_hash_lookup(info_.hash, name, true) : nullptr;
      if (h == nullptr) continue;
      const bool weak = (syms[i].st_info >> 4) == 2;
      if (syms[i].st_shndx == 0) {
        h->root.type = weak ? veld_link_hash_undefweak : veld_link_hash_undefined;
      } else {
        h->root.type = weak ? veld_link_hash_defweak : veld_link_hash_defined;
        h->root.u.def.section = syms[i].st_shndx == 0xFFFFFFF1
                                    ? veld_abs_section_ptr()
                                    : veld_section_from_elf_index(abfd_, syms[i].st_shndx);
        h->root.u.def.value = syms[i].st_value;
      }
      hashes[i - symtab.sh_info] = &h->root;
    }
    elf_sym_hashes(abfd_) = hashes;
    std::free(syms);
  }

  // The image stays alive while the descriptor reads it.
  std::vector<uint8_t> image_;
  veld *abfd_ = nullptr;
  veld *output_ = nullptr;
  veld_link_info info_{};
};

// Instruction words as the little-endian bytes of a section.
inline std::vector<uint8_t> words(const std::vector<uint16_t> &list) {
  std::vector<uint8_t> out;
  for (uint16_t w : list) {
    out.push_back(w & 0xFF);
    out.push_back(w >> 8);
  }
  return out;
}

}  // namespace link_test

#endif
