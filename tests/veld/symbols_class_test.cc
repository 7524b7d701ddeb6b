// Symbol classes, the information record, the value-and-flags
// printer, the local-label tests, the generic empty symbol and the generic
// minisymbol reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

// A section that no descriptor owns, for the classifier only.
veld_section section_named(const char *name, flagword flags, veld_vma vma = 0) {
  // Zero-initialising first leaves every other field null or zero, so the classifier sees only the
  // name, flags and vma set here.
  veld_section sec{};
  sec.name = name;
  sec.flags = flags;
  sec.vma = vma;
  return sec;
}

// One classifier case; expected is the letter veld_decode_symclass must return.
struct ClassCase {
  const char *what;
  const char *section;  // null: no section; "*UND*" etc.: the standard one
  flagword section_flags;
  flagword symbol_flags;
  char expected;
};

// Maps the four standard names to the library's shared sections and returns null for any other
// name, so the caller falls back to its own section.
veld_section *standard_section(const char *name) {
  const std::string n = name;
  if (n == "*UND*") return veld_und_section_ptr();
  if (n == "*ABS*") return veld_abs_section_ptr();
  if (n == "*COM*") return veld_com_section_ptr();
  if (n == "*IND*") return veld_ind_section_ptr();
  return nullptr;
}

constexpr flagword G = VELD_SYM_GLOBAL, L = VELD_SYM_LOCAL, W = VELD_SYM_WEAK,
                   O = VELD_SYM_OBJECT, F = VELD_SYM_FUNCTION;
constexpr flagword DATA = VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_DATA | VELD_SEC_HAS_CONTENTS;

// Upper-case letters mark global symbols and lower-case letters local ones; a symbol with neither
// flag in an ordinary section gets '?'. Weak symbols get v/w when undefined and V/W otherwise,
// with the object flag choosing v over w. Sections with no special name are classed by flags: code
// gives t/T, data d/D, small data g or s, debugging or read-only contents N, and contents alone
// '?'.
const ClassCase class_cases[] = {
    // The Part's edge cases.
    {"global in .text.startup", ".text.startup", VELD_SEC_CODE, G | F, 'T'},
    {"local in .text.startup", ".text.startup", VELD_SEC_CODE, L | F, 't'},
    {"global in .data1", ".data1", DATA, G, 'D'},
    {"global in read-only .mydata", ".mydata", DATA | VELD_SEC_READONLY, G, 'R'},
    {"undefined weak object", "*UND*", 0, W | O, 'v'},
    {"undefined weak function", "*UND*", 0, W | F, 'w'},
    {"undefined", "*UND*", 0, 0, 'U'},
    {"defined weak function", ".text", VELD_SEC_CODE, W | F, 'W'},
    {"defined weak object", ".data", DATA, W | O, 'V'},
    {"weak function in *ABS*", "*ABS*", 0, W, 'W'},
    {"weak object in *ABS*", "*ABS*", 0, W | O, 'V'},
    {"neither local nor global", ".text", VELD_SEC_CODE, 0, '?'},
    {"global absolute", "*ABS*", 0, G, 'A'},
    {"local absolute", "*ABS*", 0, L, 'a'},
    {"global .bss-like, name not in the table", "noinit", VELD_SEC_ALLOC, G, 'B'},
    // The rest of the classifier.
    {"common", "*COM*", VELD_SEC_IS_COMMON, G, 'C'},
    {"indirect", "*IND*", 0, G, 'I'},
    {"indirect function", ".text", VELD_SEC_CODE, G | VELD_SYM_INDIRECT_FUNCTION, 'i'},
    {"unique", ".data", DATA, G | VELD_SYM_UNIQUE, 'u'},
    {"no section", nullptr, 0, G, '?'},
    {"local in .bss", ".bss", VELD_SEC_ALLOC, L, 'b'},
    {"global in .rodata.str1.1", ".rodata.str1.1", DATA | VELD_SEC_READONLY, G, 'R'},
    {".data.rel matches .data", ".data.rel", DATA, L, 'd'},
    {"code prefix", "code1", 0, G, 'T'},
    {"*DEBUG* prefix", "*DEBUG*x", 0, L, 'N'},
    {".debug prefix", ".debug_info", 0, L, 'N'},
    {".drectve", ".drectve", 0, L, 'i'},
    {".edata", ".edata", 0, L, 'e'},
    {".fini", ".fini0", 0, G, 'T'},
    {".idata", ".idata$2", 0, L, 'i'},
    {".init", ".init9", 0, L, 't'},
    {".pdata", ".pdata", 0, L, 'p'},
    {".rdata", ".rdata", 0, L, 'r'},
    {".sbss", ".sbss", 0, L, 's'},
    {".scommon", ".scommon", 0, L, 'c'},
    {".sdata", ".sdata", 0, G, 'G'},
    {"vars", "vars", 0, L, 'd'},
    {"zerovars", "zerovars", 0, L, 'b'},
    {"flags: small data", "sd", VELD_SEC_DATA | VELD_SEC_SMALL_DATA, L, 'g'},
    {"flags: small bss", "sb", VELD_SEC_SMALL_DATA, L, 's'},
    {"flags: debugging", "dbg", VELD_SEC_HAS_CONTENTS | VELD_SEC_DEBUGGING, L, 'N'},
    {"flags: read-only contents", "ro", VELD_SEC_HAS_CONTENTS | VELD_SEC_READONLY, G, 'N'},
    {"flags: plain contents", "pc", VELD_SEC_HAS_CONTENTS, G, '?'},
    {"flags: code", "mycode", VELD_SEC_CODE, L, 't'},
    {"flags: data", "mydata", VELD_SEC_DATA, G, 'D'},
};

TEST(SymbolClass, EdgeCases) {
  for (const ClassCase &c : class_cases) {
    // A local section is built for every case, even when a standard one is used instead. It gets
    // an empty name when the case has none.
    veld_section own = section_named(c.section ? c.section : "", c.section_flags);
    veld_symbol sym{};
    sym.name = "x";
    sym.flags = c.symbol_flags;
    // When the case has no section, the symbol's section stays null, which must give '?'.
    if (c.section != nullptr)
      sym.section = standard_section(c.section) ? standard_section(c.section) : &own;
    EXPECT_EQ(veld_decode_symclass(&sym), c.expected) << c.what;
  }
}

TEST(SymbolClass, InformationRecord) {
  veld_section text = section_named(".text", VELD_SEC_CODE, 0x100);
  veld_symbol fn{nullptr, "main", 0x20, G | F, &text, nullptr};
  veld_symbol_info_record info{};
  // The reported value is the symbol's value plus its section's vma: 0x20 + 0x100 = 0x120.
  veld_symbol_info(&fn, &info);
  EXPECT_EQ(info.type, 'T');
  EXPECT_EQ(info.value, 0x120u);
  EXPECT_STREQ(info.name, "main");

  // U, w and v report 0 whatever the value.
  for (flagword flags : {flagword{0}, W, W | O}) {
    // Flags 0, W and W|O in the undefined section classify as U, w and v.
    veld_symbol undefined{nullptr, "ext", 0x44, flags, veld_und_section_ptr(), nullptr};
    veld_symbol_info(&undefined, &info);
    EXPECT_EQ(info.value, 0u) << info.type;
  }
  // The weak undefined object is checked on its own to confirm it is classed 'v' rather than 'w'.
  veld_symbol weak_object{nullptr, "wo", 5, W | O, veld_und_section_ptr(), nullptr};
  veld_symbol_info(&weak_object, &info);
  EXPECT_EQ(info.type, 'v');
}

// Collects what veld_print_symbol_vandf writes by printing into a POSIX memory stream. text and
// size are valid only after fclose flushes the stream, and the buffer must then be freed here.
std::string printed(const veld_symbol &sym) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  veld_print_symbol_vandf(&sym, out);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(SymbolClass, ValueAndFlags) {
  veld_section text = section_named(".text", VELD_SEC_CODE, 0x80);
  struct {
    flagword flags;
    const char *expected;
  } const rows[] = {
      {G | F, "00000090 g     F"},
      {L | O, "00000090 l     O"},
      {L | G, "00000090 !      "},
      {VELD_SYM_UNIQUE, "00000090 u      "},
      {W | VELD_SYM_CONSTRUCTOR | VELD_SYM_WARNING, "00000090  wCW   "},
      {VELD_SYM_INDIRECT | VELD_SYM_INDIRECT_FUNCTION, "00000090     I  "},
      {VELD_SYM_INDIRECT_FUNCTION, "00000090     i  "},
      {VELD_SYM_DEBUGGING | VELD_SYM_DYNAMIC | VELD_SYM_FILE, "00000090      df"},
      {VELD_SYM_DYNAMIC | O, "00000090      DO"},
  };
  for (const auto &row : rows) {
    veld_symbol sym{nullptr, "s", 0x10, row.flags, &text, nullptr};
    EXPECT_EQ(printed(sym), row.expected) << std::hex << row.flags;
  }
  // With no section nothing is added, so 0x1234 prints unchanged.
  veld_symbol no_section{nullptr, "s", 0x1234, G, nullptr, nullptr};
  EXPECT_EQ(printed(no_section), "00001234 g      ");
}

TEST(SymbolClass, LocalLabels) {
  // With srec_vec's own leading character, '.L' starts a local label and 'L' does not.
  veld *abfd = core_test::memory_veld("", "labels");
  abfd->target = &srec_vec;
  EXPECT_TRUE(veld_generic_is_local_label_name(abfd, ".L5"));
  EXPECT_FALSE(veld_generic_is_local_label_name(abfd, "L5"));

  veld_symbol label{abfd, ".L5", 0, L, nullptr, nullptr};
  EXPECT_TRUE(veld_is_local_label(abfd, &label));
  // A local label must carry the local flag alone; adding the global, weak, section or file flag
  // makes the test fail, and so does a null name.
  for (flagword excluded : {G, W, VELD_SYM_SECTION, VELD_SYM_FILE}) {
    label.flags = L | excluded;
    EXPECT_FALSE(veld_is_local_label(abfd, &label)) << excluded;
  }
  veld_symbol unnamed{abfd, nullptr, 0, L, nullptr, nullptr};
  EXPECT_FALSE(veld_is_local_label(abfd, &unnamed));

  // A target with a leading underscore would use "L" instead.
  veld_target underscored = srec_vec;
  // The copy changes only the leading character. abfd points at this stack copy until close_veld
  // below.
  underscored.symbol_leading_char = '_';
  abfd->target = &underscored;
  EXPECT_TRUE(veld_generic_is_local_label_name(abfd, "L5"));
  EXPECT_FALSE(veld_generic_is_local_label_name(abfd, ".L5"));
  core_test::close_veld(abfd);
}

TEST(SymbolClass, GenericEmptySymbol) {
  veld *abfd = core_test::memory_veld("", "empty");
  // The generic empty symbol is owned by abfd and starts with no name, flags or section.
  veld_symbol *sym = _veld_generic_make_empty_symbol(abfd);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->owner, abfd);
  EXPECT_EQ(sym->name, nullptr);
  EXPECT_EQ(sym->flags, 0u);
  EXPECT_EQ(sym->section, nullptr);
  core_test::close_veld(abfd);
}

// A target whose symbol table is given by the test.
long fake_count = 0;
// Shared by both fakes. fake_bound is the byte size returned as the upper bound, and fake_count is
// the number of symbols handed out; a negative count makes canonicalize fail.
long fake_bound = 0;
// Only two slots exist, so fake_count must stay at most 2.
veld_symbol fake_symbols[2];
long fake_bound_of(veld *) { return fake_bound; }
// Fills array with pointers into fake_symbols plus a null terminator, so array needs fake_count +
// 1 slots. The bound of three pointers used below matches a count of 2.
long fake_canonicalize(veld *, veld_symbol **array) {
  if (fake_count < 0) return -1;
  for (long i = 0; i < fake_count; ++i) array[i] = &fake_symbols[i];
  array[fake_count] = nullptr;
  return fake_count;
}

// The same fakes serve the static and the dynamic table, so both paths see identical symbols.
TEST(SymbolClass, Minisymbols) {
  veld *abfd = core_test::memory_veld("", "mini");
  veld_target target = srec_vec;
  target.get_symtab_upper_bound = fake_bound_of;
  target.canonicalize_symtab = fake_canonicalize;
  target.get_dynamic_symtab_upper_bound = fake_bound_of;
  target.canonicalize_dynamic_symtab = fake_canonicalize;
  abfd->target = &target;

  // No symbols: 0, nothing allocated.
  fake_bound = 0;
  // With a zero bound the reader returns 0 without touching minisyms, which keeps its sentinel
  // value 1.
  void *minisyms = reinterpret_cast<void *>(1);
  unsigned size = 0;
  EXPECT_EQ(_veld_generic_read_minisymbols(abfd, false, &minisyms, &size), 0);
  EXPECT_EQ(minisyms, reinterpret_cast<void *>(1));

  for (bool dynamic : {false, true}) {
    fake_count = 2;
    // minisyms becomes an array of symbol pointers, one pointer wide each, which the caller frees
    // with free. minisymbol_to_symbol returns the pointer stored in the given element.
    fake_bound = 3 * sizeof(veld_symbol *);
    ASSERT_EQ(_veld_generic_read_minisymbols(abfd, dynamic, &minisyms, &size), 2);
    EXPECT_EQ(size, sizeof(veld_symbol *));
    auto *array = static_cast<veld_symbol **>(minisyms);
    EXPECT_EQ(_veld_generic_minisymbol_to_symbol(abfd, dynamic, &array[1], nullptr),
              &fake_symbols[1]);
    std::free(minisyms);
  }

  // Failures are all "no symbols".
  veld_set_error(veld_error_none);
  fake_bound = -1;
  EXPECT_EQ(_veld_generic_read_minisymbols(abfd, false, &minisyms, &size), -1);
  EXPECT_EQ(veld_get_error(), veld_error_no_symbols);
  veld_set_error(veld_error_none);
  fake_bound = 2 * sizeof(veld_symbol *);
  fake_count = -1;
  EXPECT_EQ(_veld_generic_read_minisymbols(abfd, false, &minisyms, &size), -1);
  EXPECT_EQ(veld_get_error(), veld_error_no_symbols);
  core_test::close_veld(abfd);
}

// Records which targets plug in the generic symbol helpers. verilog and ihex use their own
// local-label and minisymbol slots, and their local-label test rejects '.L1' even with no veld.
TEST(SymbolClass, SlotsOfTheTargets) {
  for (const veld_target *t : {&srec_vec, &symbolsrec_vec, &tekhex_vec, &binary_vec}) {
    EXPECT_EQ(t->is_local_label_name, &veld_generic_is_local_label_name) << t->name;
    EXPECT_EQ(t->read_minisymbols, &_veld_generic_read_minisymbols) << t->name;
    EXPECT_EQ(t->minisymbol_to_symbol, &_veld_generic_minisymbol_to_symbol) << t->name;
  }
  for (const veld_target *t : {&srec_vec, &symbolsrec_vec, &verilog_vec, &binary_vec, &ihex_vec})
    EXPECT_EQ(t->make_empty_symbol, &_veld_generic_make_empty_symbol) << t->name;
  for (const veld_target *t : {&verilog_vec, &ihex_vec}) {
    EXPECT_NE(t->is_local_label_name, &veld_generic_is_local_label_name) << t->name;
    EXPECT_NE(t->read_minisymbols, &_veld_generic_read_minisymbols) << t->name;
    EXPECT_NE(t->minisymbol_to_symbol, &_veld_generic_minisymbol_to_symbol) << t->name;
    EXPECT_FALSE(t->is_local_label_name(nullptr, ".L1")) << t->name;
  }
  for (const veld_target *t :
       {&veld_elf32_avr_vec, &veld_elf32_little_generic_vec, &veld_elf32_big_generic_vec}) {
    EXPECT_EQ(t->read_minisymbols, &_veld_generic_read_minisymbols) << t->name;
    EXPECT_EQ(t->minisymbol_to_symbol, &_veld_generic_minisymbol_to_symbol) << t->name;
  }
}

}  // namespace
