// ELF symbols and relocations: conversion, names, flags and sections of
// symbols, the symbol table slots, relocation entries and their
// descriptions, and damaged tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "veld/elf-sections.h"
#include "veld/elf-veld.h"
#include "veld/veld.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string fixture(const char *name) { return std::string(ELF_SYMBOL_FIXTURES) + "/" + name; }

// An object opened from a fixture, recognised, its symbols read.
class Object {
 public:
  // Recognition runs in the constructor. A null target lets the library choose, as with
  // generic_be.o, which ends up on the big-endian generic target.
  explicit Object(const char *name, const char *target = nullptr)
      : path_(fixture(name)), abfd_(veld_openr(path_.c_str(), target)) {
    recognised_ = abfd_ != nullptr && veld_check_format(abfd_, veld_object);
  }
  ~Object() {
    if (abfd_ != nullptr) veld_close(abfd_);
  }
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  veld *get() const { return abfd_; }
  bool recognised() const { return recognised_; }
  const std::string &path() const { return path_; }

  // The symbols through the target's slots; -1 and nothing on failure.
  long read_symbols(bool dynamic = false) {
    // The bounds are in bytes. Dividing by the pointer size gives the number of slots, one more
    // than the symbols, for a null terminator. With 13 symbols the bound is 14 pointers, and the
    // last slot stays null.
    const veld_target *t = abfd_->target;
    const long bound =
        dynamic ? t->get_dynamic_symtab_upper_bound(abfd_) : t->get_symtab_upper_bound(abfd_);
    if (bound < 0) return -1;
    symbols_.assign(static_cast<size_t>(bound) / sizeof(veld_symbol *), nullptr);
    return dynamic ? t->canonicalize_dynamic_symtab(abfd_, symbols_.data())
                   : t->canonicalize_symtab(abfd_, symbols_.data());
  }
  // This is a linear search that skips null slots. It returns the first symbol whose name matches.
  veld_symbol *symbol(const std::string &name) const {
    for (veld_symbol *s : symbols_)
      if (s != nullptr && name == s->name) return s;
    return nullptr;
  }
  // symbols_ is passed as the table the relocations refer to, so every test that calls this reads
  // the symbols first. The entry after the last one must be null. The vector is then cut to the
  // count returned.
  std::vector<veld_reloc_entry *> relocations(const char *section_name) {
    veld_section *sec = veld_get_section_by_name(abfd_, section_name);
    if (sec == nullptr) return {};
    const long bound = abfd_->target->get_reloc_upper_bound(abfd_, sec);
    if (bound < 0) return {};
    std::vector<veld_reloc_entry *> relocs(static_cast<size_t>(bound) / sizeof(veld_reloc_entry *),
                                           nullptr);
    const long count = abfd_->target->canonicalize_reloc(abfd_, sec, relocs.data(), symbols_.data());
    if (count < 0) return {};
    EXPECT_EQ(relocs[static_cast<size_t>(count)], nullptr);
    relocs.resize(static_cast<size_t>(count));
    return relocs;
  }
  std::vector<veld_symbol *> &symbols() { return symbols_; }

 private:
  std::string path_;
  veld *abfd_;
  bool recognised_ = false;
  std::vector<veld_symbol *> symbols_;
};

struct SymbolCase {
  const char *name;
  const char *section;
  veld_vma value;
  flagword flags;
  char symclass;
};

constexpr flagword L = VELD_SYM_LOCAL, G = VELD_SYM_GLOBAL, D = VELD_SYM_DEBUGGING,
                   F = VELD_SYM_FUNCTION, O = VELD_SYM_OBJECT;

// Cases are listed in symbol table order and matched by position. Undefined and common symbols
// carry no GLOBAL flag. A weak undefined object gets class 'v', while a weak defined function gets
// 'W'.
TEST(ElfSymbols, EveryBindingAndType) {
  Object object("symbols.o");
  ASSERT_TRUE(object.recognised());
  ASSERT_EQ(object.read_symbols(), 13);
  EXPECT_EQ(object.get()->symbol_count, 13u);
  EXPECT_EQ(object.symbols().back(), nullptr);
  const SymbolCase cases[] = {
      {"symbols.c", "*ABS*", 0, L | VELD_SYM_FILE | D, 'a'},
      // A section symbol without a name goes by its section's.
      {".text", ".text", 0, L | VELD_SYM_SECTION | D, 't'},
      {"local_fn", ".text", 2, L | F, 't'},
      {".L5", ".text", 4, L, 't'},
      {"main", ".text", 0, G | F, 'T'},
      // Undefined and common globals are not flagged global.
      {"ext", "*UND*", 0, 0, 'U'},
      {"common_buf", "*COM*", 16, O, 'C'},
      {"weak_fn", ".text", 6, VELD_SYM_WEAK | F, 'W'},
      {"weak_obj", "*UND*", 0, VELD_SYM_WEAK | O, 'v'},
      {"unique_obj", ".data", 2, VELD_SYM_UNIQUE | O, 'u'},
      {"tls_obj", ".tdata", 0, G | VELD_SYM_THREAD_LOCAL, 'D'},
      {"resolver", ".text", 4, G | VELD_SYM_INDIRECT_FUNCTION, 'i'},
      {"absolute", "*ABS*", 0x1234, G, 'A'},
  };
  size_t position = 0;
  for (const SymbolCase &c : cases) {
    const veld_symbol *sym = object.symbols()[position++];
    ASSERT_NE(sym, nullptr);
    EXPECT_STREQ(sym->name, c.name);
    EXPECT_STREQ(sym->section->name, c.section) << c.name;
    EXPECT_EQ(sym->value, c.value) << c.name;
    EXPECT_EQ(sym->flags, c.flags) << c.name << std::hex << " got 0x" << sym->flags;
    EXPECT_EQ(veld_decode_symclass(sym), c.symclass) << c.name;
    EXPECT_EQ(sym->owner, object.get());
  }
  // The ELF symbol travels with the library symbol.
  const auto *main_sym = reinterpret_cast<const elf_symbol *>(object.symbol("main"));
  EXPECT_EQ(main_sym->internal_elf_sym.st_size, 8u);
  EXPECT_EQ(main_sym->internal_elf_sym.st_info, 0x12);
  EXPECT_EQ(main_sym->version, 0);
  const auto *common = reinterpret_cast<const elf_symbol *>(object.symbol("common_buf"));
  // The 16-bit reserved index 0xFFF2 is widened to 0xFFFFFFF2. The library value of 16 differs
  // from the ELF st_value of 2.
  EXPECT_EQ(common->internal_elf_sym.st_shndx, 0xFFFFFFF2u);
  EXPECT_EQ(common->internal_elf_sym.st_value, 2u);
}

TEST(ElfSymbols, LocalLabelsAndSlots) {
  Object object("symbols.o");
  ASSERT_TRUE(object.recognised());
  // ".L12", "..x", "_.L_1" and a bare ".L" are local labels. "_.L1", "L1", ".x" and the empty name
  // are not.
  for (const char *name : {".L12", "..x", "_.L_1", ".L"})
    EXPECT_TRUE(_veld_elf_is_local_label_name(object.get(), name)) << name;
  for (const char *name : {"_L1", "L1", ".x", "_.L1", ""})
    EXPECT_FALSE(_veld_elf_is_local_label_name(object.get(), name)) << name;
  ASSERT_EQ(object.read_symbols(), 13);
  EXPECT_TRUE(veld_is_local_label(object.get(), object.symbol(".L5")));
  EXPECT_FALSE(veld_is_local_label(object.get(), object.symbol("local_fn")));

  // All three targets share the same ELF slots, so the tests here cover each of them.
  for (const veld_target *t :
       {&veld_elf32_avr_vec, &veld_elf32_little_generic_vec, &veld_elf32_big_generic_vec}) {
    EXPECT_EQ(t->is_local_label_name, &_veld_elf_is_local_label_name) << t->name;
    EXPECT_EQ(t->canonicalize_symtab, &_veld_elf_canonicalize_symtab) << t->name;
    EXPECT_EQ(t->canonicalize_reloc, &_veld_elf_canonicalize_reloc) << t->name;
  }
  // Minisymbols go through the same slots.
  void *minisyms = nullptr;
  unsigned size = 0;
  // Each minisymbol is size bytes long, so entry 4, the fifth in table order, starts at 4 * size
  // and is "main".
  ASSERT_EQ(object.get()->target->read_minisymbols(object.get(), false, &minisyms, &size), 13);
  veld_symbol *fifth = object.get()->target->minisymbol_to_symbol(
      object.get(), false, static_cast<char *>(minisyms) + 4 * size, nullptr);
  EXPECT_STREQ(fifth->name, "main");
  std::free(minisyms);
}

TEST(ElfSymbols, RelocationEntries) {
  Object object("symbols.o");
  ASSERT_TRUE(object.recognised());
  ASSERT_EQ(object.read_symbols(), 13);
  CaptureStderr();
  const std::vector<veld_reloc_entry *> relocs = object.relocations(".text");
  const std::string diagnostics = GetCapturedStderr();
  ASSERT_EQ(relocs.size(), 4u);

  EXPECT_EQ(relocs[0]->address, 0u);
  EXPECT_STREQ((*relocs[0]->symbol)->name, "main");
  EXPECT_EQ(relocs[0]->addend, 4u);
  // Type 0x12 is described as R_AVR_CALL. Type 0x40 is past the table, so that entry has no
  // description and triggers an assertion message, but keeps its raw type.
  EXPECT_STREQ(relocs[0]->howto->name, "R_AVR_CALL");
  // Symbol 0: the absolute section's symbol.
  EXPECT_EQ(relocs[1]->symbol, veld_abs_section_ptr()->symbol_ptr_ptr);
  // An addend of -2 is compared as the unsigned veld_vma it wraps to.
  EXPECT_EQ(relocs[1]->addend, static_cast<veld_vma>(-2));
  EXPECT_STREQ(relocs[1]->howto->name, "R_AVR_16");
  // An index past the symbols: reported, then the absolute symbol.
  EXPECT_EQ(relocs[2]->symbol, veld_abs_section_ptr()->symbol_ptr_ptr);
  EXPECT_NE(diagnostics.find("VELD: " + object.path() +
                             "(.text): relocation 2 has invalid symbol index 99\n"),
            std::string::npos)
      << diagnostics;
  // A type past the table: reported, no description.
  EXPECT_STREQ((*relocs[3]->symbol)->name, "ext");
  EXPECT_EQ(relocs[3]->howto, nullptr);
  EXPECT_EQ(relocs[3]->type, 0x40u);
  EXPECT_EQ(relocs[0]->type, 0x12u);
  EXPECT_NE(diagnostics.find("assertion fail"), std::string::npos) << diagnostics;

  // Read once: the same entries the second time.
  veld_section *text = veld_get_section_by_name(object.get(), ".text");
  veld_reloc_entry *first = text->relocation;
  EXPECT_TRUE(veld_elf32_slurp_reloc_table(object.get(), text, object.symbols().data(), false));
  EXPECT_EQ(text->relocation, first);
  // A section without relocations gives an empty list.
  EXPECT_TRUE(object.relocations(".data").empty());
}

// Indexes are looked up through the SHT_SYMTAB_SHNDX table. When that table is missing, reading
// fails with -1 and names symbol 2.
TEST(ElfSymbols, ExtendedSectionIndexes) {
  Object object("xindex.o");
  ASSERT_TRUE(object.recognised());
  ASSERT_EQ(object.read_symbols(), 2);
  EXPECT_STREQ(object.symbol("in_text")->section->name, ".text");
  EXPECT_STREQ(object.symbol("in_data")->section->name, ".data");

  Object missing("xindex_missing.o");
  ASSERT_TRUE(missing.recognised());
  CaptureStderr();
  EXPECT_EQ(missing.read_symbols(), -1);
  EXPECT_EQ(GetCapturedStderr(), "VELD: " + missing.path() +
                                     " symbol number 2 references nonexistent SHT_SYMTAB_SHNDX "
                                     "section\n");
}

TEST(ElfSymbols, SwapInOfReservedIndexes) {
  Object object("symbols.o");
  ASSERT_TRUE(object.recognised());
  // The bytes are little-endian name 1, value 2, size 3, info 0x12 and other 0, with the section
  // index in bytes 14 and 15 (0xFFF1). Reserved indexes from 0xFF00 up are widened to 0xFFFFFFxx.
  // 0xFFFF fails without an extended entry and is read from it when one is given, here 0x1234.
  // 0xFEFE is below the reserved range and is kept as is.
  unsigned char raw[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x12, 0, 0xF1, 0xFF};
  elf_internal_symbol sym{};
  ASSERT_TRUE(veld_elf32_swap_symbol_in(object.get(), raw, nullptr, &sym));
  EXPECT_EQ(sym.st_name, 1u);
  EXPECT_EQ(sym.st_value, 2u);
  EXPECT_EQ(sym.st_size, 3u);
  EXPECT_EQ(sym.st_shndx, 0xFFFFFFF1u);
  raw[14] = 0x00;  // 0xFF00, the lowest reserved index
  ASSERT_TRUE(veld_elf32_swap_symbol_in(object.get(), raw, nullptr, &sym));
  EXPECT_EQ(sym.st_shndx, 0xFFFFFF00u);
  raw[14] = 0xFF;  // 0xFFFF: needs an extended entry
  EXPECT_FALSE(veld_elf32_swap_symbol_in(object.get(), raw, nullptr, &sym));
  const unsigned char entry[4] = {0x34, 0x12, 0, 0};
  ASSERT_TRUE(veld_elf32_swap_symbol_in(object.get(), raw, entry, &sym));
  EXPECT_EQ(sym.st_shndx, 0x1234u);
  raw[14] = 0xFE;
  raw[15] = 0xFE;
  ASSERT_TRUE(veld_elf32_swap_symbol_in(object.get(), raw, nullptr, &sym));
  EXPECT_EQ(sym.st_shndx, 0xFEFEu);
}

TEST(ElfSymbols, SingleSymbolsAndNames) {
  Object object("symbols.o");
  ASSERT_TRUE(object.recognised());
  elf_object_data *tdata = elf_tdata(object.get());
  elf_internal_symbol one{};
  // Count 1 at index 5 reads the main entry into the buffer given. The table holds 14 entries
  // including the null at index 0, so index 14 is past the end.
  ASSERT_EQ(veld_elf_get_elf_syms(object.get(), &tdata->symtab_header, 1, 5, &one, nullptr,
                                  nullptr),
            &one);
  EXPECT_STREQ(veld_elf_sym_name(object.get(), &tdata->symtab_header, &one, nullptr), "main");
  // Past the table: refused.
  EXPECT_EQ(veld_elf_get_elf_syms(object.get(), &tdata->symtab_header, 1, 14, &one, nullptr,
                                  nullptr),
            nullptr);
  // No count: the buffer given, untouched.
  EXPECT_EQ(veld_elf_get_elf_syms(object.get(), &tdata->symtab_header, 0, 99, &one, nullptr,
                                  nullptr),
            &one);
  // A name looked up but empty takes the section's, when one is given.
  elf_internal_symbol unnamed{};
  veld_section *data = veld_get_section_by_name(object.get(), ".data");
  EXPECT_STREQ(veld_elf_sym_name(object.get(), &tdata->symtab_header, &unnamed, data), ".data");
  EXPECT_STREQ(veld_elf_sym_name(object.get(), &tdata->symtab_header, &unnamed, nullptr), "");
}

TEST(ElfSymbols, UpperBounds) {
  Object object("symbols.o");
  ASSERT_TRUE(object.recognised());
  // The symbol bound is 14 pointers: 13 symbols plus the null. With no dynamic table, the dynamic
  // bound is -1 with invalid_operation. The reloc bound of 5 pointers leaves room for a null after
  // the 4 entries.
  EXPECT_EQ(_veld_elf_get_symtab_upper_bound(object.get()),
            14 * static_cast<long>(sizeof(veld_symbol *)));
  veld_set_error(veld_error_none);
  EXPECT_EQ(_veld_elf_get_dynamic_symtab_upper_bound(object.get()), -1);
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
  veld_section *text = veld_get_section_by_name(object.get(), ".text");
  EXPECT_EQ(_veld_elf_get_reloc_upper_bound(object.get(), text),
            5 * static_cast<long>(sizeof(veld_reloc_entry *)));
}

TEST(ElfSymbols, ExecutableValuesAndOffsetsAreSectionRelative) {
  Object object("executable.o");
  ASSERT_TRUE(object.recognised());
  ASSERT_EQ(object.read_symbols(), 1);
  const veld_symbol *func = object.symbol("func");
  // The symbol value 0x80 is relative to its section, while veld_symbol_info reports 0x100, so the
  // section starts at 0x80. The relocation address is likewise section-relative.
  EXPECT_EQ(func->value, 0x80u);
  veld_symbol_info_record info{};
  veld_symbol_info(func, &info);
  EXPECT_EQ(info.value, 0x100u);
  const std::vector<veld_reloc_entry *> relocs = object.relocations(".text");
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs[0]->address, 0x10u);
}

TEST(ElfSymbols, DynamicSymbolsAndVersions) {
  Object object("dynamic_matching.o");
  ASSERT_TRUE(object.recognised());
  // The object has no ordinary symbol table.
  EXPECT_EQ(object.read_symbols(false), 0);
  ASSERT_EQ(object.read_symbols(true), 2);
  EXPECT_EQ(object.get()->dynamic_symbol_count, 2u);
  const veld_symbol *exported = object.symbol("exported");
  EXPECT_EQ(exported->flags, G | F | VELD_SYM_DYNAMIC);
  EXPECT_EQ(exported->value, 2u);  // 0x102 in a section at 0x100
  EXPECT_EQ(reinterpret_cast<const elf_symbol *>(exported)->version, 1);
  EXPECT_EQ(reinterpret_cast<const elf_symbol *>(object.symbol("imported"))->version, 2);

  // The version table has 2 entries but the dynamic symbol table has 3 counting the null. The
  // mismatch is reported and versions are left at 0, though both symbols are still read.
  Object short_versions("dynamic_short.o");
  ASSERT_TRUE(short_versions.recognised());
  CaptureStderr();
  ASSERT_EQ(short_versions.read_symbols(true), 2);
  EXPECT_EQ(GetCapturedStderr(),
            "VELD: " + short_versions.path() +
                ": version count (2) does not match symbol count (3)\n");
  EXPECT_EQ(reinterpret_cast<const elf_symbol *>(short_versions.symbol("exported"))->version, 0);
}

TEST(ElfSymbols, DamagedTables) {
  // A size not a multiple of 16: the whole symbols only.
  Object odd("symtab_odd_size.o");
  ASSERT_TRUE(odd.recognised());
  // The trailing partial entry is ignored, leaving one symbol.
  ASSERT_EQ(odd.read_symbols(), 1);
  EXPECT_STREQ(odd.symbols()[0]->name, "first");

  // A table past the end of the file: refused before anything is sized by it.
  Object past("symtab_past_end.o");
  ASSERT_TRUE(past.recognised());
  veld_set_error(veld_error_none);
  EXPECT_EQ(_veld_elf_get_symtab_upper_bound(past.get()), -1);
  EXPECT_EQ(veld_get_error(), veld_error_file_truncated);
  // Slurping also fails with -1 before the null symbol array is touched.
  EXPECT_EQ(veld_elf32_slurp_symbol_table(past.get(), nullptr, false), -1);

  // A name past the string table: reported, and the name reads "(null)".
  Object bad_name("bad_st_name.o");
  ASSERT_TRUE(bad_name.recognised());
  CaptureStderr();
  ASSERT_EQ(bad_name.read_symbols(), 2);
  const std::string diagnostics = GetCapturedStderr();
  EXPECT_STREQ(bad_name.symbols()[1]->name, "(null)");
  // The name offset 28672 is past the 6-byte string table. It is reported, and the symbol still
  // counts.
  EXPECT_NE(diagnostics.find("invalid string offset 28672 >= 6 for section `.strtab'"),
            std::string::npos)
      << diagnostics;
}

TEST(ElfSymbols, GenericTargetsDescribeRelocationsAsUnknown) {
  Object object("generic_be.o");
  ASSERT_TRUE(object.recognised());
  EXPECT_EQ(object.get()->target, &veld_elf32_big_generic_vec);
  ASSERT_EQ(object.read_symbols(), 1);
  const std::vector<veld_reloc_entry *> relocs = object.relocations(".text");
  ASSERT_EQ(relocs.size(), 1u);
  // Generic targets describe every relocation with the shared UNKNOWN entry, which has no special
  // function. The addend and address are still read from the entry.
  EXPECT_EQ(relocs[0]->howto, &elf_generic_unknown_howto);
  EXPECT_STREQ(relocs[0]->howto->name, "UNKNOWN");
  EXPECT_EQ(relocs[0]->howto->special_function, nullptr);
  EXPECT_EQ(relocs[0]->addend, 8u);
  EXPECT_EQ(relocs[0]->address, 4u);

  // Adding the object to a link is refused for its relocations.
  CaptureStderr();
  veld_set_error(veld_error_none);
  // The link info argument is null. The refusal comes from the relocations, reports EM 20 and sets
  // wrong_format.
  EXPECT_FALSE(object.get()->target->link_add_symbols(object.get(), nullptr));
  EXPECT_EQ(GetCapturedStderr(),
            "VELD: " + object.path() + ": Relocations in generic ELF (EM: 20)\n");
  EXPECT_EQ(veld_get_error(), veld_error_wrong_format);
}

TEST(ElfSymbols, SymbolTableOfTheNullSymbolOnly) {
  Object object("dynamic_matching.o");
  ASSERT_TRUE(object.recognised());
  // Without a symbol table the bound still leaves room for the null.
  EXPECT_EQ(_veld_elf_get_symtab_upper_bound(object.get()),
            static_cast<long>(sizeof(veld_symbol *)));
}

}  // namespace
