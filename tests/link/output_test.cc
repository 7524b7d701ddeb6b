// What is made of a link: the ELF executable's fields, the map and the
// memory-usage table.
#include <gtest/gtest.h>

#include <map>

#include "tests/link/link_fixture.h"

namespace {

using namespace link_test;

// Reads `bytes` bytes at `at` as a little-endian unsigned number, from the highest byte down, so
// bytes 7F 45 4C 46 give 0x464C457F; at() throws when reading past the end.
uint32_t le(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// Reads up to the NUL; the check through at() throws if no NUL follows within the image.
std::string string_at(const std::vector<uint8_t> &b, size_t at) {
  std::string s;
  while (b.at(at) != 0) s += static_cast<char>(b[at++]);
  return s;
}

// The sections are numbered 1 .text.main, 2 .data, 3 a 4-byte NOBITS .bss and 4 .eeprom.
// local_label uses the short spec that the test reads back as the one local, and counter sits at
// offset 2 in .bss.
veldlink::link_result program_with_data() {
  test_link link;
  link.add("crt.o", start_object())
      .add("main.o", build_object({{".text.main", ret_insn},
                                   {".data", {0xAA, 0xBB}, {}, 0x3},
                                   {".bss", std::vector<uint8_t>(4), {}, 0x3, SHT_NOBITS_TYPE},
                                   {".eeprom", {0xEE}, {}, 0x3}},
                                  {{"local_label", 1, 0}, global("main", 1),
                                   global("counter", 3, 2)},
                                  avr5));
  link.options.entry = "main";
  return link.run();
}

TEST(ElfOutput, HeaderSegmentsSectionsAndSymbols) {
  const veldlink::link_result result = program_with_data();
  ASSERT_TRUE(result.ok) << all_text(result);
  const std::vector<uint8_t> elf = veldlink::elf_executable(result);

  EXPECT_EQ(le(elf, 0, 4), 0x464C457Fu);
  EXPECT_EQ(elf[4], 1);                 // ELF32
  EXPECT_EQ(elf[5], 1);                 // little-endian
  EXPECT_EQ(le(elf, 16, 2), 2u);        // ET_EXEC
  EXPECT_EQ(le(elf, 18, 2), 83u);       // EM_AVR
  EXPECT_EQ(le(elf, 24, 4), 6u);        // entry: main, after .vectors and .init9
  EXPECT_EQ(le(elf, 36, 4), 5u);        // avr5
  // These are ELF32 header fields: e_phoff at 28, e_shoff at 32, e_phnum at 44, e_shnum at 48 and
  // e_shstrndx at 50.
  const uint32_t phoff = le(elf, 28, 4), shoff = le(elf, 32, 4);
  const uint32_t phnum = le(elf, 44, 2), shnum = le(elf, 48, 2), shstrndx = le(elf, 50, 2);

  // One loaded segment per section with contents: .text, .data at its
  // load address after .text, .eeprom.
  ASSERT_EQ(phnum, 3u);
  const struct {
    uint32_t vaddr, paddr, size, flags;
  } segments[] = {{0, 0, 8, 5}, {0x800100, 8, 2, 6}, {0x810000, 0x810000, 1, 6}};
  for (uint32_t i = 0; i < phnum; ++i) {
    // Program headers are 32 bytes, with p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz and
    // p_flags at 0 through 24; type 1 is PT_LOAD, and the file and memory sizes are expected
    // equal.
    const size_t at = phoff + 32 * i;
    EXPECT_EQ(le(elf, at, 4), 1u) << i;
    EXPECT_EQ(le(elf, at + 8, 4), segments[i].vaddr) << i;
    EXPECT_EQ(le(elf, at + 12, 4), segments[i].paddr) << i;
    EXPECT_EQ(le(elf, at + 16, 4), segments[i].size) << i;
    EXPECT_EQ(le(elf, at + 20, 4), segments[i].size) << i;
    EXPECT_EQ(le(elf, at + 24, 4), segments[i].flags) << i;
  }
  // The data segment's bytes are .data's.
  const uint32_t data_offset = le(elf, phoff + 32 + 4, 4);
  EXPECT_EQ(elf[data_offset], 0xAA);
  EXPECT_EQ(elf[data_offset + 1], 0xBB);

  // Section headers are 40 bytes, with sh_name at 0, sh_type at 4, sh_addr at 12, sh_offset at 16,
  // sh_size at 20, sh_link at 24 and sh_info at 28; this reads the name table's file offset.
  const uint32_t names = le(elf, shoff + 40 * shstrndx + 16, 4);
  std::vector<std::string> section_names;
  uint32_t symtab = 0;
  // Index 0 is the null section, so names start at 1, and sh_type 2 marks the symbol table.
  for (uint32_t i = 1; i < shnum; ++i) {
    section_names.push_back(string_at(elf, names + le(elf, shoff + 40 * i, 4)));
    if (le(elf, shoff + 40 * i + 4, 4) == 2) symtab = i;
  }
  EXPECT_EQ(section_names, (std::vector<std::string>{".text", ".data", ".bss", ".eeprom",
                                                     ".symtab", ".strtab", ".shstrtab"}));
  EXPECT_EQ(le(elf, shoff + 40 * 3 + 4, 4), 8u);         // .bss is NOBITS
  EXPECT_EQ(le(elf, shoff + 40 * 3 + 12, 4), 0x800102u);  // right after .data

  // The symbol table: the local label, then the globals with their
  // sections' numbers.
  ASSERT_NE(symtab, 0u);
  const uint32_t sym_at = le(elf, shoff + 40 * symtab + 16, 4);
  const uint32_t sym_size = le(elf, shoff + 40 * symtab + 20, 4);
  // The symbol table's sh_link gives the index of its string table.
  const uint32_t strings = le(elf, shoff + 40 * le(elf, shoff + 40 * symtab + 24, 4) + 16, 4);
  // sh_info is one past the last local symbol: the null symbol is 0 and local_label is 1.
  EXPECT_EQ(le(elf, shoff + 40 * symtab + 28, 4), 2u);  // first global
  std::map<std::string, std::pair<uint32_t, uint32_t>> symbols;
  // Symbols are 16 bytes, with st_name at 0, st_value at 4 and st_shndx at 14; entry 0 is null and
  // skipped.
  for (uint32_t at = sym_at + 16; at < sym_at + sym_size; at += 16)
    symbols[string_at(elf, strings + le(elf, at, 4))] = {le(elf, at + 4, 4), le(elf, at + 14, 2)};
  EXPECT_EQ(symbols["local_label"], std::make_pair(6u, 1u));
  EXPECT_EQ(symbols["main"], std::make_pair(6u, 1u));
  // counter is .bss's 0x800102 plus 2, in output section 3.
  EXPECT_EQ(symbols["counter"], std::make_pair(0x800104u, 3u));
}

TEST(MapFile, ListsSectionsInputsAndSymbols) {
  const veldlink::link_result result = program_with_data();
  ASSERT_TRUE(result.ok) << all_text(result);
  const std::string map = veldlink::map_text(result);
  // Each line is matched as a substring, so the map may hold other lines between them; .data shows
  // its load address 8, just after .text.
  for (const char *line :
       {".text                0x00000000 0x00000008\n",
        "  .vectors           0x00000000 0x00000002 crt.o\n",
        "  .text.main         0x00000006 0x00000002 main.o\n",
        ".data                0x00800100 0x00000002 load address 0x00000008\n",
        ".eeprom              0x00810000 0x00000001\n", "0x00000006 main\n",
        "0x00800104 counter\n"})
    EXPECT_NE(map.find(line), std::string::npos) << line << "\nin\n" << map;
}

// The region sizes come from absolute symbols in crt.o. FLASH uses 8 of 32768 bytes, 0.0244%,
// printed with two decimals, and EEPROM, with no length symbol, shows dashes.
TEST(MemoryUsage, ARowPerRegion) {
  test_link link;
  link.add("crt.o", start_object({absolute("__TEXT_REGION_LENGTH__", 0x8000),
                                  absolute("__DATA_REGION_LENGTH__", 0x800)}))
      .add("main.o", main_object());
  const veldlink::link_result result = link.run();
  ASSERT_TRUE(result.ok) << all_text(result);
  EXPECT_EQ(veldlink::memory_usage_text(result),
            "Region           Used       Size     Use%\n"
            "FLASH               8      32768    0.02%\n"
            "RAM                 0       2048    0.00%\n"
            "EEPROM              0          -        -\n");
}

}  // namespace
