// ELF sections: turning section headers into library sections (or into the
// symbol and string tables the library keeps for itself), section flags from
// ELF flags and names, string tables, section groups, notes, load addresses
// from program headers, pseudo sections from program headers, and the ELF
// close-and-cleanup.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veld/archive.h"
#include "veld/elf-sections.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace {

// ---- special sections ---------------------------------------------------------

constexpr unsigned W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, T = SHF_TLS,
                   E = SHF_EXCLUDE;

// Each row holds a name prefix, its length, a suffix rule, the ELF type and the ELF flags. As
// _veld_elf_get_special_section reads the rule, 0 asks for the exact name, -1 accepts any
// continuation, -2 accepts only a continuation that starts with '.', and a positive count is the
// length of a suffix stored right after the prefix.
constexpr elf_special_section special_sections_b[] = {
    {".bss", 4, -2, SHT_NOBITS, A | W},
};
constexpr elf_special_section special_sections_c[] = {
    {".comment", 8, 0, SHT_PROGBITS, 0},
};
// Rows are tried in order and the first match wins, so ".data1" still reaches its own row: under
// ".data" with -2 its next character '1' is not '.', so that row is skipped and the exact ".data1"
// row matches.
constexpr elf_special_section special_sections_d[] = {
    {".data", 5, -2, SHT_PROGBITS, A | W},
    {".data1", 6, 0, SHT_PROGBITS, A | W},
    {".debug", 6, 0, SHT_PROGBITS, 0},
    {".debug_line", 11, 0, SHT_PROGBITS, 0},
    {".debug_info", 11, 0, SHT_PROGBITS, 0},
    {".debug_abbrev", 13, 0, SHT_PROGBITS, 0},
    {".debug_aranges", 14, 0, SHT_PROGBITS, 0},
    {".dynamic", 8, 0, SHT_DYNAMIC, A},
    {".dynstr", 7, 0, SHT_STRTAB, A},
    {".dynsym", 7, 0, SHT_DYNSYM, A},
};
constexpr elf_special_section special_sections_f[] = {
    {".fini", 5, 0, SHT_PROGBITS, A | X},
    {".fini_array", 11, 0, SHT_FINI_ARRAY, A | W},
};
// ".gnu.lto_" with -1 matches any name that begins with it and gives the section SHF_EXCLUDE.
constexpr elf_special_section special_sections_g[] = {
    {".gnu.linkonce.b", 15, -2, SHT_NOBITS, A | W},
    {".gnu.lto_", 9, -1, SHT_PROGBITS, E},
    {".got", 4, 0, SHT_PROGBITS, A | W},
    {".gnu.version", 12, 0, SHT_GNU_versym, 0},
    {".gnu.version_d", 14, 0, SHT_GNU_verdef, 0},
    {".gnu.version_r", 14, 0, SHT_GNU_verneed, 0},
    {".gnu.liblist", 12, 0, SHT_GNU_LIBLIST, A},
    {".gnu.conflict", 13, 0, SHT_RELA, A},
    {".gnu.hash", 9, 0, SHT_GNU_HASH, A},
};
constexpr elf_special_section special_sections_h[] = {
    {".hash", 5, 0, SHT_HASH, A},
};
constexpr elf_special_section special_sections_i[] = {
    {".init", 5, 0, SHT_PROGBITS, A | X},
    {".init_array", 11, 0, SHT_INIT_ARRAY, A | W},
    {".interp", 7, 0, SHT_PROGBITS, 0},
};
constexpr elf_special_section special_sections_l[] = {
    {".line", 5, 0, SHT_PROGBITS, 0},
};
// ".note.GNU-stack" must come before ".note", because the -1 rule of ".note" would otherwise claim
// it as SHT_NOTE.
constexpr elf_special_section special_sections_n[] = {
    {".note.GNU-stack", 15, 0, SHT_PROGBITS, 0},
    {".note", 5, -1, SHT_NOTE, 0},
};
constexpr elf_special_section special_sections_p[] = {
    {".preinit_array", 14, 0, SHT_PREINIT_ARRAY, A | W},
    {".plt", 4, 0, SHT_PROGBITS, A | X},
};
// ".rela" comes before ".rel" so that a name such as ".rela.text" is typed SHT_RELA. The ".rel"
// row also refuses a continuation other than '.' when the section uses addends.
constexpr elf_special_section special_sections_r[] = {
    {".rodata", 7, -2, SHT_PROGBITS, A},
    {".rodata1", 8, 0, SHT_PROGBITS, A},
    {".rela", 5, -1, SHT_RELA, 0},
    {".rel", 4, -1, SHT_REL, 0},
};
// ".stabstr" has prefix length 5 and suffix length 3, so any name that starts with ".stab" and
// ends with "str" matches it.
constexpr elf_special_section special_sections_s[] = {
    {".shstrtab", 9, 0, SHT_STRTAB, 0},
    {".strtab", 7, 0, SHT_STRTAB, 0},
    {".symtab", 7, 0, SHT_SYMTAB, 0},
    {".stabstr", 5, 3, SHT_STRTAB, 0},
};
constexpr elf_special_section special_sections_t[] = {
    {".text", 5, -2, SHT_PROGBITS, A | X},
    {".tbss", 5, -2, SHT_NOBITS, A | W | T},
    {".tdata", 6, -2, SHT_PROGBITS, A | W | T},
};
constexpr elf_special_section special_sections_z[] = {
    {".zdebug_line", 12, 0, SHT_PROGBITS, 0},
    {".zdebug_info", 12, 0, SHT_PROGBITS, 0},
    {".zdebug_abbrev", 14, 0, SHT_PROGBITS, 0},
    {".zdebug_aranges", 15, 0, SHT_PROGBITS, 0},
};

// Binds a name's second character to its table, so a lookup scans only the rows that share that
// letter.
struct special_section_list {
  char letter;
  std::span<const elf_special_section> rows;
};

// Searched linearly by elf_special_sections_for; a letter with no entry yields an empty span.
constexpr special_section_list special_sections[] = {
    {'b', special_sections_b}, {'c', special_sections_c}, {'d', special_sections_d},
    {'f', special_sections_f}, {'g', special_sections_g}, {'h', special_sections_h},
    {'i', special_sections_i}, {'l', special_sections_l}, {'n', special_sections_n},
    {'p', special_sections_p}, {'r', special_sections_r}, {'s', special_sections_s},
    {'t', special_sections_t}, {'z', special_sections_z},
};

// Names of non-allocated sections that hold debugging information, chosen by
// the name's second character.  `exact` compares the terminating NUL too.
struct debugging_prefix {
  char second;
  char third;  // 0: any
  std::string_view prefix;
  bool exact;
};

// Only the first row whose second character fits, and whose third character fits when one is set,
// is tried. ".gnu.linkonce.wi." and ".gdb_index" are told apart by their third character, and a
// ".g" name with any other third character is no debugging name.
constexpr debugging_prefix debugging_prefixes[] = {
    {'d', 0, ".debug", false},
    {'g', 'n', ".gnu.linkonce.wi.", false},
    {'g', 'd', ".gdb_index", true},
    {'l', 0, ".line", false},
    {'s', 0, ".stab", false},
    {'z', 0, ".zdebug", false},
};

// Example: ".debug_info" matches the 'd' row by prefix. ".gdb_indexx" reaches the 'g','d' row but
// fails its exact comparison, so it is not debugging. A name shorter than two characters, or one
// that does not start with '.', never is.
bool is_debugging_name(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const char third = name.size() > 2 ? name[2] : '\0';
  for (const debugging_prefix &row : debugging_prefixes) {
    if (row.second != name[1] || (row.third != 0 && row.third != third)) continue;
    return row.exact ? name == row.prefix : name.starts_with(row.prefix);
  }
  return false;
}

// ---- file bounds --------------------------------------------------------------

// The number of bytes the descriptor can deliver, when known: a member's
// data size, or the size of the file.  Used to refuse section sizes that the
// file cannot back before anything is allocated for them.
std::optional<uint64_t> known_data_size(veld *abfd) {
  // A member's header may claim more than the file holds, and the file may
  // hold more than the member's data.
  std::optional<uint64_t> available = _veld_host_bytes_from_start(abfd);
  // The smaller of the two bounds wins; a member whose file has no known size is still bounded by
  // its data size.
  if (abfd->member_data != nullptr)
    available = std::min<uint64_t>(available.value_or(UINT64_MAX), abfd->member_data->data_size);
  return available;
}

// True when the size is unknown, so callers refuse only sizes that are provably too large; a
// negative offset is always refused. The subtraction runs only after the offset is known to fit,
// so it cannot wrap: with 100 bytes available, offset 90 and size 20 fail, while offset 90 and
// size 10 pass.
bool fits_in_data(veld *abfd, veld_file_offset offset, uint64_t size) {
  if (offset < 0) return false;
  const std::optional<uint64_t> available = known_data_size(abfd);
  return !available || (static_cast<uint64_t>(offset) <= *available &&
                        size <= *available - static_cast<uint64_t>(offset));
}

// Reads `size` bytes at `offset` into a heap buffer; nothing on failure.
std::optional<std::vector<veld_byte>> read_bytes_at(veld *abfd, veld_file_offset offset,
                                                    uint64_t size) {
  // Sizes beyond 32 bits are refused outright; an earlier system-call error is kept instead of
  // being replaced by the truncation error.
  if (size > 0xFFFFFFFFu || !fits_in_data(abfd, offset, size)) {
    if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
    return std::nullopt;
  }
  std::vector<veld_byte> bytes(static_cast<size_t>(size));
  // A failed seek or a short read leaves the library error as the read routine set it.
  if (veld_seek(abfd, offset, SEEK_SET) != 0) return std::nullopt;
  if (veld_bread(bytes.data(), static_cast<veld_size>(size), abfd) !=
      static_cast<veld_file_offset>(size))
    return std::nullopt;
  return bytes;
}

// Group words and notes are decoded in the header byte order, which is the order this helper
// reports.
bool header_is_big_endian(const veld *abfd) {
  return abfd->target->header_byte_order == VELD_ENDIAN_BIG;
}

// ---- recursion guard ----------------------------------------------------------

// Sections being processed, innermost last.  One section may need another
// first (a string table its symbol table, a relocation section its target);
// a malformed file can make those needs circular or arbitrarily deep, so
// the chain is bounded and a section asked for while it is already being
// processed is refused.
struct section_in_progress {
  const veld *abfd;
  unsigned index;
};
constexpr size_t MAX_SECTION_NESTING = 32;
// One chain is shared by all descriptors, and each entry names both the descriptor and the index,
// so two files read within the same chain are not confused.
section_in_progress sections_in_progress[MAX_SECTION_NESTING];
size_t section_nesting = 0;

bool is_in_progress(const veld *abfd, unsigned index) {
  return std::any_of(sections_in_progress, sections_in_progress + section_nesting,
                     [&](const section_in_progress &s) {
                       return s.abfd == abfd && s.index == index;
                     });
}

// Scoped entry in the chain. Pushing silently fails once 32 sections are nested, and entered()
// tells the caller to refuse. The destructor pops only an entry it pushed, so the stack stays
// balanced on every return path.
class SectionVisit {
 public:
  SectionVisit(const veld *abfd, unsigned index) {
    if (section_nesting < MAX_SECTION_NESTING) {
      sections_in_progress[section_nesting++] = {abfd, index};
      entered_ = true;
    }
  }
  ~SectionVisit() {
    if (entered_) --section_nesting;
  }
  SectionVisit(const SectionVisit &) = delete;
  SectionVisit &operator=(const SectionVisit &) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

// ---- helpers --------------------------------------------------------------------

void report(const char *format, auto... args) {
  // The format goes through veld_text before the library's error handler expands %B, %A and the
  // arguments.
  _veld_error_handler(veld_text(format), args...);
}

bool make_section(veld *abfd, elf_section_header *hdr, const char *name, unsigned shindex) {
  return _veld_elf_make_section_from_shdr(abfd, hdr, name, static_cast<int>(shindex));
}

// Copies `hdr` into `slot` (a header held in the ELF data) and points the
// header table at the copy.
elf_section_header *repoint(elf_object_data *tdata, unsigned shindex, elf_section_header *slot) {
  *slot = *tdata->section_headers[shindex];
  // After this the table entry points into the ELF data, so every later lookup by index sees the
  // copy rather than the header the table held before.
  tdata->section_headers[shindex] = slot;
  return slot;
}

bool is_symbol_table(const elf_section_header *hdr) {
  return hdr->sh_type == SHT_SYMTAB || hdr->sh_type == SHT_DYNSYM;
}

// A group holds 32-bit words: an sh_size of 12 gives 3 words, the flag word and two members.
uint32_t group_word_count(const elf_section_header *group) { return group->sh_size / 4; }

// Whether `hdr` is one of the group sections whose contents were converted;
// only those contents hold member pointers (a broken file may also use a
// group section as a string table, whose contents are plain bytes).
bool is_loaded_group(const elf_object_data *tdata, const elf_section_header *hdr) {
  // 0 means the groups were not yet scanned and all ones means there are none; both count as no
  // loaded group.
  if (tdata->group_count == 0 || tdata->group_count == 0xFFFFFFFFu) return false;
  const auto groups = std::span(tdata->group_headers, tdata->group_count);
  return std::find(groups.begin(), groups.end(), hdr) != groups.end() && hdr->contents != nullptr;
}

// Reads the name of symbol `index` of symbol table `symtab_index`; null
// when the symbol is not in the table or cannot be read.
const char *symbol_name(veld *abfd, unsigned symtab_index, uint32_t index) {
  elf_section_header *symtab = elf_tdata(abfd)->section_headers[symtab_index];
  elf_internal_symbol symbol{};
  // Reads the single symbol at `index` into the local record; a null result means it lies outside
  // the table or could not be read.
  if (veld_elf_get_elf_syms(abfd, symtab, 1, index, &symbol, nullptr, nullptr) == nullptr)
    return nullptr;
  return veld_elf_sym_name(abfd, symtab, &symbol, nullptr);
}

// Reads and converts the contents of every group section, once.  Only
// groups whose contents were read go into the group list: when one cannot
// be read the set-up fails, and the groups kept are the ones read before
// it, so that no later walk meets a group without contents.
bool load_groups(veld *abfd) {
  elf_object_data *tdata = elf_tdata(abfd);
  const auto headers = std::span(tdata->section_headers, tdata->header_count);
  // A usable group has the flag word plus at least one member, 4-byte entries, and a size that is
  // a whole number of words.
  const auto is_valid_group = [](const elf_section_header *h) {
    return h->sh_type == SHT_GROUP && h->sh_size >= 8 && h->sh_entsize == 4 && h->sh_size % 4 == 0;
  };
  // Header 0 is skipped both here and in the loop below, so the count matches the number of slots
  // the loop can fill.
  const auto count = static_cast<uint32_t>(std::count_if(headers.begin() + 1, headers.end(),
                                                         is_valid_group));
  if (count == 0) {
    // The all-ones value records that the scan ran and found nothing, so setup_group does not scan
    // again.
    tdata->group_count = 0xFFFFFFFFu;
    return true;
  }
  tdata->group_headers = static_cast<elf_section_header **>(
      veld_zalloc2(abfd, count, sizeof(elf_section_header *)));
  if (tdata->group_headers == nullptr) {
    tdata->group_count = 0xFFFFFFFFu;
    return false;
  }

  const bool big = header_is_big_endian(abfd);
  uint32_t next = 0;
  // On failure the groups already converted stay usable; if there are none, the sentinel again
  // marks the scan as done.
  const auto give_up = [&] {
    tdata->group_count = next != 0 ? next : 0xFFFFFFFFu;
    return false;
  };
  for (uint32_t i = 1; i < tdata->header_count; ++i) {
    elf_section_header *shdr = tdata->section_headers[i];
    if (!is_valid_group(shdr)) continue;
    const uint32_t words = group_word_count(shdr);
    // The size is checked against the file before anything is allocated for
    // it: a forged size must not cost memory.  One zero word more, so that
    // the block also ends like a string table should a broken file name it
    // as one.
    const bool fits = fits_in_data(abfd, shdr->sh_offset, shdr->sh_size);
    // Allocates words + 1 pointer-sized slots, zero-filled: for 3 words, 4 slots, and the last one
    // stays null.
    auto *converted = fits ? static_cast<elf_group_slot *>(
                                 veld_zalloc2(abfd, words + 1, sizeof(elf_group_slot)))
                           : nullptr;
    if (converted == nullptr) {
      report("%B: Corrupt size field in group section header: 0x%lx", abfd,
             static_cast<unsigned long>(shdr->sh_size));
      veld_set_error(veld_error_bad_value);
      return give_up();
    }
    const std::optional<std::vector<veld_byte>> raw =
        read_bytes_at(abfd, shdr->sh_offset, shdr->sh_size);
    if (!raw) return give_up();
    const ByteReader bytes(raw->data(), raw->size());
    // The flag word goes to slot 0; the dereference relies on the size of at least 8 checked by
    // is_valid_group.
    converted[0].flags = *bytes.u32(0, big);
    // Converts words from the last one down to 1, each on-file section index becoming a pointer to
    // that header. An index past the table is reported and replaced by header 0.
    for (uint32_t w = words - 1; w >= 1; --w) {
      uint32_t member = *bytes.u32(uint64_t{4} * w, big);
      if (member >= tdata->header_count) {
        report("%B: invalid SHT_GROUP entry", abfd);
        member = 0;
      }
      converted[w].member = tdata->section_headers[member];
    }
    // From here the group header's contents are the slot array, not file bytes; is_loaded_group
    // relies on this.
    shdr->contents = reinterpret_cast<unsigned char *>(converted);
    tdata->group_headers[next++] = shdr;
    // A group section that was made before the scan gets its COMDAT mark here; group_from_shdr
    // does the same for one made after it.
    if (shdr->section != nullptr && (converted[0].flags & GRP_COMDAT) != 0)
      shdr->section->flags |= VELD_SEC_LINK_ONCE;
  }
  tdata->group_count = next;
  return true;
}

// Ties a new section whose header has SHF_GROUP to its group.
bool setup_group(veld *abfd, elf_section_header *hdr, veld_section *newsect) {
  elf_object_data *tdata = elf_tdata(abfd);
  // The first grouped section triggers the scan of all groups, and a failed scan fails that
  // section.
  if (tdata->group_count == 0 && !load_groups(abfd)) return false;

  elf_section_record *newdata = elf_section_data(newsect);
  // With the all-ones sentinel the count is taken as 0 and the loop does not run.
  const uint32_t groups = tdata->group_count == 0xFFFFFFFFu ? 0 : tdata->group_count;
  for (uint32_t g = 0; g < groups; ++g) {
    elf_section_header *shdr = tdata->group_headers[g];
    const elf_group_slot *slots = elf_group_slots(shdr);
    const uint32_t count = group_word_count(shdr);
    const auto member = [&](uint32_t w) { return slots[w].member; };
    bool is_member = false;
    // Finds the first group that lists this header; a header listed by several groups is tied only
    // to the first of them.
    for (uint32_t w = 1; w < count && !is_member; ++w) is_member = member(w) == hdr;
    if (!is_member) continue;

    veld_section *linked = nullptr;
    // A member already tied into the group shows a non-null next_in_group; the new section joins
    // that member's ring instead of starting a new one.
    for (uint32_t w = 1; w < count && linked == nullptr; ++w) {
      veld_section *s = member(w)->section;
      if (s != nullptr && elf_section_data(s)->next_in_group != nullptr) linked = s;
    }
    if (linked != nullptr) {
      // Join the circular list of the group's other members.
      elf_section_record *linked_data = elf_section_data(linked);
      // The new section is inserted right after the found member: in the ring A->B->A, adding C
      // gives A->C->B->A, and C takes the group's name.
      newdata->group_name = linked_data->group_name;
      newdata->next_in_group = linked_data->next_in_group;
      linked_data->next_in_group = newsect;
    } else {
      // The first member seen: the group is named by its identifying symbol.
      if (shdr->sh_link >= tdata->header_count ||
          tdata->section_headers[shdr->sh_link]->sh_type != SHT_SYMTAB)
        return false;
      // The symbol table is processed before its symbol is read, so its header sits where
      // symbol_name looks it up; a group whose sh_link is no symbol table fails the section.
      if (!veld_section_from_shdr(abfd, shdr->sh_link)) return false;
      const char *name = symbol_name(abfd, shdr->sh_link, shdr->sh_info);
      if (name == nullptr) return false;
      newdata->group_name = name;
      // A ring of one: the section points at itself.
      newdata->next_in_group = newsect;
    }
    // The group section's own record points at the newest member, which gives a way into the ring
    // from the group.
    if (shdr->section != nullptr) elf_section_data(shdr->section)->next_in_group = newsect;
    break;
  }
  // A section found in no group is only reported; it is still made.
  if (newdata->group_name == nullptr) report("%B: no group info for section %A", abfd, newsect);
  return true;
}

// Keeps the build identifier and the probe notes of an object's notes.
void read_notes(veld *abfd, std::span<const veld_byte> buffer) {
  elf_object_data *tdata = elf_tdata(abfd);
  const ByteReader notes(buffer);
  const bool big = header_is_big_endian(abfd);
  // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
  const auto align4 = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
  uint64_t offset = 0;
  // Each note is a 12-byte header (name size, descriptor size, type) followed by the name and the
  // descriptor, each padded to 4 bytes. Example: a 4-byte name "GNU" sits at offset 12, its
  // descriptor at 16, and the next note at 16 + align4(desc_size).
  while (notes.contains(offset, 12)) {
    const uint32_t name_size = *notes.u32(offset, big);
    const uint32_t desc_size = *notes.u32(offset + 4, big);
    const uint32_t type = *notes.u32(offset + 8, big);
    const uint64_t name_at = offset + 12;
    const uint64_t desc_at = name_at + align4(name_size);
    // A note that runs past the buffer ends the walk; notes kept before it remain.
    if (!notes.contains(name_at, align4(name_size)) || !notes.contains(desc_at, desc_size)) return;
    const std::span<const veld_byte> name = *notes.bytes(name_at, name_size);
    const std::span<const veld_byte> desc = *notes.bytes(desc_at, desc_size);
    const auto named = [&](std::string_view expected) {
      // The name size must count the terminating NUL: "GNU" is expected as 4 bytes ending in 0.
      return name.size() == expected.size() + 1 &&
             std::equal(expected.begin(), expected.end(), name.begin()) && name.back() == 0;
    };
    constexpr uint32_t NT_GNU_BUILD_ID = 3;
    constexpr uint32_t NT_STAPSDT = 3;
    // Only objects keep notes; for other formats the walk merely steps over them.
    if (abfd->format == veld_object && named("GNU") && type == NT_GNU_BUILD_ID) {
      // An empty identifier is not kept, and it also ends the walk.
      if (desc.empty()) return;
      // The identifier is copied into the pool; a later build-identifier note replaces the pointer
      // to an earlier one.
      auto *copy = static_cast<unsigned char *>(veld_alloc(abfd, desc_size));
      if (copy == nullptr) return;
      std::copy(desc.begin(), desc.end(), copy);
      tdata->build_id = copy;
      tdata->build_id_size = desc_size;
    } else if (abfd->format == veld_object && named("stapsdt") && type == NT_STAPSDT) {
      auto *note = static_cast<sdt_note *>(veld_alloc(abfd, sizeof(sdt_note)));
      auto *copy = static_cast<unsigned char *>(veld_alloc(abfd, desc_size));
      if (note == nullptr || copy == nullptr) return;
      std::copy(desc.begin(), desc.end(), copy);
      // Each note is pushed onto the front, so the list ends up in reverse file order.
      note->next = static_cast<sdt_note *>(tdata->probe_notes);
      note->size = desc_size;
      note->data = copy;
      tdata->probe_notes = note;
    }
    offset = desc_at + align4(desc_size);
  }
}

// Sets a loaded section's load address from the program header that holds it.
void set_load_address(veld *abfd, const elf_section_header *hdr, veld_section *newsect) {
  elf_object_data *tdata = elf_tdata(abfd);
  const uint32_t phnum = tdata->file_header.e_phnum;
  if (tdata->program_headers == nullptr || phnum == 0) return;
  const auto phdrs = std::span(tdata->program_headers, phnum);

  // Files whose physical addresses are all zero carry no load addresses.
  const bool all_paddr_zero = std::all_of(
      phdrs.begin(), phdrs.end(), [](const elf_program_header &p) { return p.p_paddr == 0; });
  const auto loads = std::count_if(phdrs.begin(), phdrs.end(), [](const elf_program_header &p) {
    return p.p_type == PT_LOAD && p.p_memsz != 0;
  });
  // When every p_paddr is 0 and more than one non-empty PT_LOAD exists, the section keeps the lma
  // equal to its vma that it was made with.
  if (all_paddr_zero && loads > 1) return;

  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  for (const elf_program_header &p : phdrs) {
    // TLS sections are placed only by PT_TLS headers, and all other sections only by PT_LOAD
    // headers.
    const bool kind_matches = (p.p_type == PT_LOAD && !tls) || (p.p_type == PT_TLS && tls);
    if (!kind_matches) continue;
    const uint64_t offset = static_cast<uint32_t>(hdr->sh_offset);
    // A SHT_NOBITS section has no file bytes, so only its memory range is checked.
    const bool in_file = hdr->sh_type == SHT_NOBITS ||
                         (offset >= p.p_offset &&
                          offset - p.p_offset + newsect->size <= uint64_t{p.p_filesz});
    const bool in_memory = hdr->sh_addr >= p.p_vaddr &&
                           uint64_t{hdr->sh_addr} - p.p_vaddr + hdr->sh_size <= p.p_memsz;
    if (!in_file || !in_memory) continue;
    // Loaded sections take their load address from their file offset within the segment: p_paddr
    // 0x100, p_offset 0x40 and sh_offset 0x60 give lma 0x120. Other sections use their address:
    // p_paddr 0x100, p_vaddr 0x800 and sh_addr 0x810 give 0x110.
    if ((newsect->flags & VELD_SEC_LOAD) != 0)
      newsect->lma = static_cast<veld_vma>(p.p_paddr + static_cast<uint32_t>(hdr->sh_offset) -
                                           p.p_offset);
    else
      newsect->lma = static_cast<veld_vma>(p.p_paddr + hdr->sh_addr - p.p_vaddr);
    if (hdr->sh_addr >= p.p_vaddr &&
        static_cast<veld_vma>(hdr->sh_addr + hdr->sh_size) <=
            static_cast<veld_vma>(p.p_vaddr + p.p_memsz))
      break;
  }
}

// This build cannot compress or decompress debugging sections: a request
// to do either on a section that would need it fails.
bool check_compression(veld *abfd, veld_section *newsect, std::string_view name) {
  // Only names of the form ".debug_..." or ".zdebug_..." are checked; a bare ".debug" fails the
  // test on its seventh character.
  const bool candidate = (name.starts_with(".debug") && name.size() > 6 && name[6] == '_') ||
                         (name.starts_with(".zdebug") && name.size() > 7 && name[7] == '_');
  if ((newsect->flags & VELD_SEC_DEBUGGING) == 0 || !candidate) return true;

  unsigned char header[12];
  // The status is cleared so that the first 12 bytes are read as stored, then restored afterwards;
  // a failed read counts as not compressed.
  const unsigned saved_status = newsect->compress_status;
  newsect->compress_status = COMPRESS_SECTION_NONE;
  const bool compressed = veld_get_section_contents(abfd, newsect, header, 0, sizeof header) &&
                          std::memcmp(header, "ZLIB", 4) == 0;
  newsect->compress_status = saved_status;

  // A ZLIB header fails the section when the descriptor asks for decompression, as does a
  // non-empty uncompressed section when it asks for compression; with neither flag set, both pass.
  if (compressed && (abfd->flags & VELD_DECOMPRESS) != 0) {
    veld_set_error(veld_error_invalid_operation);
    report("%B: unable to initialize decompress status for section %s", abfd, newsect->name);
    return false;
  }
  if (!compressed && newsect->size != 0 && (abfd->flags & VELD_COMPRESS) != 0) {
    veld_set_error(veld_error_invalid_operation);
    report("%B: unable to initialize compress status for section %s", abfd, newsect->name);
    return false;
  }
  return true;
}

// ---- section kinds ------------------------------------------------------------------

bool symbol_table_from_shdr(veld *abfd, unsigned shindex, const char *name, bool dynamic) {
  elf_object_data *tdata = elf_tdata(abfd);
  elf_section_header *hdr = tdata->section_headers[shindex];
  // A table already recorded at this index is finished, so a repeated request does nothing.
  if ((dynamic ? tdata->dynsymtab_index : tdata->symtab_index) == shindex) return true;
  constexpr uint32_t symbol_size = 16;
  // Only 16-byte symbols are accepted.
  if (hdr->sh_entsize != symbol_size) return false;
  // sh_info counts the local symbols. More locals than the table holds fail the section unless the
  // table is empty, in which case the count is cleared. Example: sh_info 3 with sh_size 32 (two
  // symbols) fails.
  if (uint64_t{hdr->sh_info} * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) return false;
    hdr->sh_info = 0;
    return true;
  }
  if (dynamic) {
    // A second table of the same kind goes to veld_assert, and the later table replaces the first.
    if (tdata->dynsymtab_index != 0) veld_assert(__FILE__, __LINE__);
    tdata->dynsymtab_index = shindex;
    hdr = repoint(tdata, shindex, &tdata->dynsymtab_header);
    abfd->flags |= VELD_HAS_SYMS;
    // The dynamic symbol table is also visible as a section.
    return make_section(abfd, hdr, name, shindex);
  }

  if (tdata->symtab_index != 0) veld_assert(__FILE__, __LINE__);
  tdata->symtab_index = shindex;
  hdr = repoint(tdata, shindex, &tdata->symtab_header);
  abfd->flags |= VELD_HAS_SYMS;
  // The static symbol table also becomes a section only when it is allocated and the object is
  // dynamic.
  if ((hdr->sh_flags & SHF_ALLOC) != 0 && (abfd->flags & VELD_DYNAMIC) != 0 &&
      hdr->section == nullptr && !make_section(abfd, hdr, name, shindex))
    return false;

  // The extended section index table that belongs to this symbol table.
  if (tdata->section_headers[tdata->symtab_shndx_index]->sh_link == shindex) return true;
  const auto is_index_table = [&](unsigned i) {
    const elf_section_header *h = tdata->section_headers[i];
    return h->sh_type == SHT_SYMTAB_SHNDX && h->sh_link == shindex;
  };
  // The extended index table is looked for after this table first, then before it. The first one
  // whose sh_link names this table is processed, and its result is returned.
  for (unsigned i = shindex + 1; i < tdata->header_count; ++i)
    if (is_index_table(i)) return veld_section_from_shdr(abfd, i);
  for (unsigned i = 1; i < shindex; ++i)
    if (is_index_table(i)) return veld_section_from_shdr(abfd, i);
  return true;
}

bool string_table_from_shdr(veld *abfd, unsigned shindex, const char *name) {
  elf_object_data *tdata = elf_tdata(abfd);
  // A string table already turned into a section needs nothing more.
  if (tdata->section_headers[shindex]->section != nullptr) return true;
  // The section-name table is kept only in the ELF data and is never shown as a section.
  if (shindex == tdata->file_header.e_shstrndx) {
    repoint(tdata, shindex, &tdata->shstrtab_header);
    return true;
  }
  // Symbol strings are kept only in the ELF data, while dynamic strings are also made a visible
  // section.
  const auto as_symbol_strings = [&] {
    repoint(tdata, shindex, &tdata->strtab_header);
    return true;
  };
  const auto as_dynamic_strings = [&] {
    elf_section_header *copy = repoint(tdata, shindex, &tdata->dynstrtab_header);
    return make_section(abfd, copy, name, shindex);
  };
  if (tdata->section_headers[tdata->symtab_index]->sh_link == shindex) return as_symbol_strings();
  if (tdata->section_headers[tdata->dynsymtab_index]->sh_link == shindex)
    return as_dynamic_strings();

  // The table's user may come later in the file: process it first.
  if (tdata->symtab_index == 0 || tdata->dynsymtab_index == 0) {
    // Processes each header that links here. If that header turns out to be one of the two symbol
    // tables, this table is classified by it; otherwise the search goes on.
    for (unsigned i = 1; i < tdata->header_count; ++i) {
      if (tdata->section_headers[i]->sh_link != shindex) continue;
      // A table that its own user chain leads back to is as broken as one
      // that links to itself.
      if (i == shindex || is_in_progress(abfd, i)) return false;
      if (!veld_section_from_shdr(abfd, i)) return false;
      if (tdata->symtab_index == i) return as_symbol_strings();
      if (tdata->dynsymtab_index == i) return as_dynamic_strings();
    }
  }
  // A string table that no symbol table uses becomes an ordinary section.
  return make_section(abfd, tdata->section_headers[shindex], name, shindex);
}

bool relocation_from_shdr(veld *abfd, unsigned shindex, const char *name) {
  elf_object_data *tdata = elf_tdata(abfd);
  elf_section_header *hdr = tdata->section_headers[shindex];
  const elf_size_info &sizes = *elf_backend(abfd)->size_info;
  const bool rela = hdr->sh_type == SHT_RELA;
  // The entry size must equal the back end's REL or RELA size, which is 8 or 12 for 32-bit files.
  if (hdr->sh_entsize != (rela ? sizes.sizeof_rela : sizes.sizeof_rel)) return false;

  // An out-of-range link is reported, and the relocations stay a plain section.
  if (hdr->sh_link >= tdata->header_count) {
    report("%B: invalid link %lu for reloc section %s (index %u)", abfd,
           static_cast<unsigned long>(hdr->sh_link), name, shindex);
    return make_section(abfd, hdr, name, shindex);
  }
  const auto headers = std::span(tdata->section_headers, tdata->header_count);
  // An object with a single symbol table may name another section in
  // sh_link; the relocations can only refer to that table.
  if ((abfd->flags & (VELD_EXECUTABLE | VELD_DYNAMIC)) == 0 &&
      !is_symbol_table(headers[hdr->sh_link])) {
    // In a relocatable object whose sh_link names something other than a symbol table, the link is
    // rewritten when exactly one symbol table exists; with none or several it stays as it is.
    unsigned found = 0, tables = 0;
    for (unsigned i = 1; i < headers.size(); ++i)
      if (is_symbol_table(headers[i])) ++tables, found = i;
    if (tables == 1) hdr->sh_link = found;
  }
  // The symbol table is processed first, so symtab_index is set before the test that decides
  // whether to attach.
  if (is_symbol_table(headers[hdr->sh_link]) && !veld_section_from_shdr(abfd, hdr->sh_link))
    return false;

  // Relocations that cannot be attached to their target are a section.
  if (hdr->sh_link != tdata->symtab_index || hdr->sh_link == 0 || hdr->sh_info == 0 ||
      hdr->sh_info >= headers.size() || headers[hdr->sh_info]->sh_type == SHT_REL ||
      headers[hdr->sh_info]->sh_type == SHT_RELA)
    return make_section(abfd, hdr, name, shindex);

  // Only relocations that use the static symbol table and have a valid non-relocation target reach
  // here; the target section is made first.
  if (!veld_section_from_shdr(abfd, hdr->sh_info)) return false;
  veld_section *target = tdata->section_headers[hdr->sh_info]->section;
  if (target == nullptr) return false;

  elf_section_record *target_data = elf_section_data(target);
  // A target holds one REL header and one RELA header. A second header of the same kind goes to
  // veld_assert and replaces the first.
  elf_section_header *&slot = rela ? target_data->rela_header : target_data->rel_header;
  if (slot != nullptr) veld_assert(__FILE__, __LINE__);
  // The pool copy also replaces the table entry, so later lookups of this index reach the target's
  // header.
  auto *copy = static_cast<elf_section_header *>(veld_alloc(abfd, sizeof(elf_section_header)));
  if (copy == nullptr) return false;
  *copy = *hdr;
  slot = copy;
  tdata->section_headers[shindex] = copy;

  // reloc_count accumulates: sh_size 36 with entsize 12 adds 3, and the zero test keeps the
  // division defined.
  target->reloc_count += hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
  target->flags |= VELD_SEC_RELOC;
  // Cleared so that the relocations are read from rel_filepos when they are first asked for.
  target->relocation = nullptr;
  target->rel_filepos = hdr->sh_offset;
  // An empty RELA header leaves use_rela_p as the new-section hook set it.
  if (hdr->sh_size != 0 && rela) target->use_rela_p = 1;
  abfd->flags |= VELD_HAS_RELOC;
  return true;
}

bool group_from_shdr(veld *abfd, unsigned shindex, const char *name) {
  elf_section_header *hdr = elf_tdata(abfd)->section_headers[shindex];
  // Only the flag word is required here, unlike the scan, which also needs one member.
  if (hdr->sh_size < 4 || hdr->sh_entsize != 4 || hdr->sh_size % 4 != 0) return false;
  if (!make_section(abfd, hdr, name, shindex)) return false;
  // A group that failed the scan, or was too short for it, keeps its section without member links.
  if (!is_loaded_group(elf_tdata(abfd), hdr)) return true;
  const elf_group_slot *slots = elf_group_slots(hdr);
  veld_section *group = hdr->section;
  if ((slots[0].flags & GRP_COMDAT) != 0) group->flags |= VELD_SEC_LINK_ONCE;
  // Going from the last member down, the first member already tied into a ring becomes the group's
  // way into it.
  for (uint32_t w = group_word_count(hdr) - 1; w >= 1; --w) {
    veld_section *member = slots[w].member->section;
    if (member != nullptr && elf_section_data(member)->next_in_group != nullptr) {
      elf_section_data(group)->next_in_group = member;
      break;
    }
  }
  return true;
}

bool attributes_from_shdr(veld *abfd, unsigned shindex, const char *name) {
  elf_section_header *hdr = elf_tdata(abfd)->section_headers[shindex];
  if (!make_section(abfd, hdr, name, shindex)) return false;
  // The contents would go to the object-attributes reader of the linking
  // support, which this build does not have; reading them only proves they
  // are there, and a failure to read them is not an error.
  veld_section *sec = hdr->section;
  // Bytes that the file cannot back are not read at all.
  if (fits_in_data(abfd, sec->filepos, sec->size)) {
    veld_byte *contents = nullptr;
    // The C-heap buffer is freed at once, so the contents are discarded.
    if (veld_malloc_and_get_section(abfd, sec, &contents)) std::free(contents);
  }
  return true;
}

bool other_from_shdr(veld *abfd, unsigned shindex, const char *name) {
  elf_section_header *hdr = elf_tdata(abfd)->section_headers[shindex];
  // The back end gets the first chance, and the range rules below apply only when it declines.
  if (elf_backend(abfd)->section_from_header(abfd, hdr, name, static_cast<int>(shindex)))
    return true;
  const uint32_t type = hdr->sh_type;
  // Application-specific range: a non-allocated section is kept, and an allocated one is refused.
  if (type >= 0x80000000u) {
    if ((hdr->sh_flags & SHF_ALLOC) == 0) return make_section(abfd, hdr, name, shindex);
    report("%B: don't know how to handle allocated, application specific section `%s' [0x%8x]",
           abfd, name, type);
  } else if (type >= 0x70000000u) {
    report("%B: don't know how to handle processor specific section `%s' [0x%8x]", abfd, name,
           type);
  } else if (type >= 0x60000000u) {
    // OS-specific range: the section is kept unless it is marked SHF_OS_NONCONFORMING.
    if ((hdr->sh_flags & SHF_OS_NONCONFORMING) == 0) return make_section(abfd, hdr, name, shindex);
    report("%B: don't know how to handle OS specific section `%s' [0x%8x]", abfd, name, type);
  } else {
    // Generic types not handled by the switch are refused.
    report("%B: don't know how to handle section `%s' [0x%8x]", abfd, name, type);
  }
  return false;
}

bool section_from_shdr(veld *abfd, unsigned shindex) {
  elf_object_data *tdata = elf_tdata(abfd);
  elf_section_header *hdr = tdata->section_headers[shindex];
  // Name offset 0 means the empty name; an unreadable name fails the whole section.
  const char *name =
      hdr->sh_name == 0
          ? ""
          : veld_elf_string_from_elf_section(abfd, tdata->file_header.e_shstrndx, hdr->sh_name);
  if (name == nullptr) return false;

  switch (hdr->sh_type) {
    // These types make nothing and succeed.
    case SHT_NULL:
    case SHT_SHLIB:
      return true;

    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
      return make_section(abfd, hdr, name, shindex);

    case SHT_DYNAMIC: {
      if (!make_section(abfd, hdr, name, shindex)) return false;
      // A dynamic section whose sh_link names a valid header that is not a string table is
      // relinked to the dynamic symbol table's strings, taken from the recorded table or else from
      // the first SHT_DYNSYM. An out-of-range link is left alone.
      if (hdr->sh_link < tdata->header_count &&
          tdata->section_headers[hdr->sh_link]->sh_type != SHT_STRTAB) {
        // Point the dynamic section at the dynamic symbol table's strings.
        if (tdata->dynsymtab_index != 0) {
          hdr->sh_link = tdata->section_headers[tdata->dynsymtab_index]->sh_link;
        } else {
          for (unsigned i = 1; i < tdata->header_count; ++i) {
            if (tdata->section_headers[i]->sh_type == SHT_DYNSYM) {
              hdr->sh_link = tdata->section_headers[i]->sh_link;
              break;
            }
          }
        }
      }
      return true;
    }

    case SHT_SYMTAB:
      return symbol_table_from_shdr(abfd, shindex, name, false);
    case SHT_DYNSYM:
      return symbol_table_from_shdr(abfd, shindex, name, true);

    case SHT_SYMTAB_SHNDX:
      // The extended index table is recorded only in the ELF data; no section is made for it.
      if (tdata->symtab_shndx_index == shindex) return true;
      if (tdata->symtab_shndx_index != 0) veld_assert(__FILE__, __LINE__);
      tdata->symtab_shndx_index = shindex;
      repoint(tdata, shindex, &tdata->symtab_shndx_header);
      return true;

    case SHT_STRTAB:
      return string_table_from_shdr(abfd, shindex, name);

    case SHT_REL:
    case SHT_RELA:
      return relocation_from_shdr(abfd, shindex, name);

    // The version tables are copied into the ELF data and also made sections; a later table of the
    // same type overwrites the copy.
    case SHT_GNU_verdef:
      tdata->verdef_index = shindex;
      tdata->verdef_header = *hdr;
      return make_section(abfd, hdr, name, shindex);
    case SHT_GNU_verneed:
      tdata->verneed_index = shindex;
      tdata->verneed_header = *hdr;
      return make_section(abfd, hdr, name, shindex);
    case SHT_GNU_versym:
      // Version symbol entries must be 2 bytes long.
      if (hdr->sh_entsize != 2) return false;
      tdata->versym_index = shindex;
      tdata->versym_header = *hdr;
      return make_section(abfd, hdr, name, shindex);

    case SHT_GROUP:
      return group_from_shdr(abfd, shindex, name);

    case SHT_GNU_ATTRIBUTES:
      return attributes_from_shdr(abfd, shindex, name);

    default:
      return other_from_shdr(abfd, shindex, name);
  }
}

}  // namespace

// ---- public entries -------------------------------------------------------------

std::span<const elf_special_section> elf_special_sections_for(char letter) {
  for (const special_section_list &list : special_sections)
    if (list.letter == letter) return list.rows;
  return {};
}

// Returns the first row matching `name`, or null. Example: ".text.hot" matches ".text" (-2, next
// character '.'), ".textual" matches no row, and ".text" alone matches exactly.
const elf_special_section *_veld_elf_get_special_section(
    const char *name, std::span<const elf_special_section> table, bool rela) {
  const std::string_view text(name);
  for (const elf_special_section &row : table) {
    const auto prefix_length = static_cast<size_t>(row.prefix_length);
    if (text.size() < prefix_length || text.compare(0, prefix_length, row.prefix, prefix_length) != 0)
      continue;
    if (row.suffix_length > 0) {
      const auto suffix_length = static_cast<size_t>(row.suffix_length);
      if (text.size() < prefix_length + suffix_length ||
          text.compare(text.size() - suffix_length, suffix_length, row.prefix + prefix_length,
                       suffix_length) != 0)
        continue;
    } else if (text.size() > prefix_length) {
      const char next = text[prefix_length];
      // An exact row refuses any longer name.
      if (row.suffix_length == 0) continue;
      // After -1, any continuation passes, except a non-'.' one on the SHT_REL row when `rela` is
      // set.
      if (next != '.' && (row.suffix_length == -2 || (rela && row.type == SHT_REL))) continue;
    }
    return &row;
  }
  return nullptr;
}

const elf_special_section *_veld_elf_get_sec_type_attr(veld *, veld_section *sec) {
  const char *name = sec->name;
  // A name that does not start with '.', or whose second character lies outside 'b' to 'z', has no
  // row.
  if (name == nullptr || name[0] != '.') return nullptr;
  const char letter = name[1];
  if (letter < 'b' || letter > 'z') return nullptr;
  const std::span<const elf_special_section> rows = elf_special_sections_for(letter);
  if (rows.empty()) return nullptr;
  return _veld_elf_get_special_section(name, rows, sec->use_rela_p != 0);
}

const char *veld_elf_string_from_elf_section(veld *abfd, unsigned int shindex,
                                             unsigned int strindex) {
  // Offset 0 is always the empty string, even when the table is unreadable.
  if (strindex == 0) return "";
  elf_object_data *tdata = elf_tdata(abfd);
  if (tdata == nullptr || tdata->section_headers == nullptr || shindex >= tdata->header_count)
    return nullptr;
  elf_section_header *hdr = tdata->section_headers[shindex];

  // The whole table is read once and cached in the header's contents; later lookups index into
  // that copy.
  if (hdr->contents == nullptr) {
    const veld_size size = hdr->sh_size;
    // An empty table has no strings, and an all-ones size would overflow the size + 1 below.
    if (size == 0 || size == 0xFFFFFFFFu) return nullptr;
    // A table the file cannot hold reads as a truncated file, before any
    // memory is set aside for it.
    if (!fits_in_data(abfd, hdr->sh_offset, size)) {
      if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
      // Zeroing sh_size makes every later lookup in this table fail at the size test without
      // another read.
      hdr->sh_size = 0;
      return nullptr;
    }
    // One extra byte holds a NUL, so a last string without its own terminator still ends inside
    // the buffer.
    auto *table = static_cast<unsigned char *>(veld_alloc(abfd, size + 1));
    if (table == nullptr || veld_seek(abfd, hdr->sh_offset, SEEK_SET) != 0) return nullptr;
    if (veld_bread(table, size, abfd) != static_cast<veld_file_offset>(size)) {
      if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
      hdr->sh_size = 0;
      veld_release(abfd, table);
      return nullptr;
    }
    table[size] = '\0';
    hdr->contents = table;
  }

  // An offset past the table is reported with the table's own name. When the bad offset is that
  // very name's offset in the section-name table, ".shstrtab" is used instead of recursing.
  if (strindex >= hdr->sh_size) {
    const unsigned shstrndx = tdata->file_header.e_shstrndx;
    const char *table_name =
        shindex == shstrndx && strindex == hdr->sh_name
            ? ".shstrtab"
            : veld_elf_string_from_elf_section(abfd, shstrndx, hdr->sh_name);
    report("%B: invalid string offset %u >= %lu for section `%s'", abfd, strindex,
           static_cast<unsigned long>(hdr->sh_size), table_name != nullptr ? table_name : "");
    return nullptr;
  }
  return reinterpret_cast<const char *>(hdr->contents) + strindex;
}

bool veld_section_from_shdr(veld *abfd, unsigned int shindex) {
  elf_object_data *tdata = elf_tdata(abfd);
  // Out-of-range indexes fail here. A request that would nest deeper than 32 sections fails before
  // any work is done.
  if (shindex >= tdata->header_count) return false;
  SectionVisit visit(abfd, shindex);
  if (!visit.entered()) return false;
  return section_from_shdr(abfd, shindex);
}

bool _veld_elf_make_section_from_shdr(veld *abfd, elf_section_header *hdr, const char *name,
                                      int shindex) {
  // A header already made into a section succeeds again, so repeated calls are harmless.
  if (hdr->section != nullptr) return true;
  veld_section *newsect = veld_make_section_anyway_with_flags(abfd, name, VELD_SEC_NO_FLAGS);
  if (newsect == nullptr) return false;
  // From here the header reaches the new section, for every later lookup through this header.
  hdr->section = newsect;
  elf_section_record *data = elf_section_data(newsect);
  // The record keeps a copy of the header as it is at this moment; later changes to the table's
  // header do not reach it.
  data->this_header = *hdr;
  data->this_index = static_cast<uint32_t>(shindex);
  newsect->target_index = shindex;

  newsect->filepos = hdr->sh_offset;
  newsect->vma = newsect->lma = hdr->sh_addr;
  newsect->user_set_vma = 1;
  if (abfd->output_started) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  newsect->size = hdr->sh_size;
  // An sh_addralign of 16 gives alignment_power 4.
  newsect->alignment_power = veld_log2(hdr->sh_addralign);

  flagword flags = VELD_SEC_NO_FLAGS;
  // Group sections carry contents but are excluded from output; SHT_NOBITS sections have no
  // contents.
  if (hdr->sh_type == SHT_GROUP)
    flags |= VELD_SEC_HAS_CONTENTS | VELD_SEC_GROUP | VELD_SEC_EXCLUDE;
  else if (hdr->sh_type != SHT_NOBITS)
    flags |= VELD_SEC_HAS_CONTENTS;
  // Allocated sections always get ALLOC, and LOAD only when they have file bytes.
  if ((hdr->sh_flags & SHF_ALLOC) != 0) {
    flags |= VELD_SEC_ALLOC;
    if (hdr->sh_type != SHT_NOBITS) flags |= VELD_SEC_LOAD;
  }
  // Without SHF_WRITE the section is read-only. Executable sections are code and other loaded
  // sections data, so an allocated SHT_NOBITS section is neither.
  if ((hdr->sh_flags & SHF_WRITE) == 0) flags |= VELD_SEC_READONLY;
  if ((hdr->sh_flags & SHF_EXECINSTR) != 0)
    flags |= VELD_SEC_CODE;
  else if ((flags & VELD_SEC_LOAD) != 0)
    flags |= VELD_SEC_DATA;
  if ((hdr->sh_flags & SHF_MERGE) != 0) {
    flags |= VELD_SEC_MERGE;
    newsect->entsize = hdr->sh_entsize;
    if ((hdr->sh_flags & SHF_STRINGS) != 0) flags |= VELD_SEC_STRINGS;
  }
  // A failure during group set-up fails the whole section.
  if ((hdr->sh_flags & SHF_GROUP) != 0 && !setup_group(abfd, hdr, newsect)) return false;
  if ((hdr->sh_flags & SHF_TLS) != 0) flags |= VELD_SEC_THREAD_LOCAL;
  if ((hdr->sh_flags & SHF_EXCLUDE) != 0) flags |= VELD_SEC_EXCLUDE;

  const std::string_view text(name);
  // Only non-allocated sections with a debugging name are marked as debugging.
  if ((flags & VELD_SEC_ALLOC) == 0 && is_debugging_name(text)) flags |= VELD_SEC_DEBUGGING;
  // A ".gnu.linkonce" section that belongs to no group is link-once by its name alone.
  if (text.starts_with(".gnu.linkonce") && data->next_in_group == nullptr)
    flags |= VELD_SEC_LINK_ONCE;
  newsect->flags = flags;

  // Note sections are read in full and parsed at once. Their size is checked against the file
  // first, so a forged size takes no memory.
  if (hdr->sh_type == SHT_NOTE) {
    if (!fits_in_data(abfd, newsect->filepos, newsect->size)) {
      if (veld_get_error() != veld_error_system_call) veld_set_error(veld_error_file_truncated);
      return false;
    }
    veld_byte *contents = nullptr;
    if (!veld_malloc_and_get_section(abfd, newsect, &contents)) return false;
    // A null buffer, as for an empty section, is passed as an empty span.
    read_notes(abfd, std::span<const veld_byte>(contents, contents != nullptr ? newsect->size : 0));
    std::free(contents);
  }

  if ((flags & VELD_SEC_ALLOC) != 0) set_load_address(abfd, hdr, newsect);

  // The compression check runs last, once the flags are final, and its result becomes the
  // section's result.
  return check_compression(abfd, newsect, text);
}

bool _veld_elf_new_section_hook(veld *abfd, veld_section *sec) {
  // The record may already exist; otherwise it is zero-filled in the pool.
  if (sec->format_data == nullptr) {
    sec->format_data = veld_zalloc(abfd, sizeof(elf_section_record));
    if (sec->format_data == nullptr) return false;
  }
  // Both back ends of this build default to relocations with addends.
  sec->use_rela_p = 1;
  // Default ELF type and flags from the special-section table apply only when not reading, or to
  // linker-created sections. Among those, only sections with no flags, linker-created ones, or
  // init and fini arrays take them.
  if (abfd->direction != veld_read_direction || (sec->flags & VELD_SEC_LINKER_CREATED) != 0) {
    const elf_special_section *row = elf_backend(abfd)->section_type_attributes(abfd, sec);
    if (row != nullptr && (sec->flags == 0 || (sec->flags & VELD_SEC_LINKER_CREATED) != 0 ||
                           row->type == SHT_INIT_ARRAY || row->type == SHT_FINI_ARRAY)) {
      elf_section_record *data = elf_section_data(sec);
      data->this_header.sh_type = row->type;
      data->this_header.sh_flags = row->attributes;
    }
  }
  return _veld_generic_new_section_hook(abfd, sec);
}

bool _veld_elf_make_section_from_phdr(veld *abfd, elf_program_header *hdr, int index,
                                      const char *type_name) {
  // A segment with both file bytes and extra memory is split in two, "a" for the file part and "b"
  // for the rest. Example: type_name "load" with index 2 gives "load2a" and "load2b", while an
  // all-file or all-memory segment gives "load2".
  const bool split = hdr->p_memsz > 0 && hdr->p_filesz > 0 && hdr->p_memsz > hdr->p_filesz;
  const auto make = [&](const char *suffix) -> veld_section * {
    // The first call only measures; the second writes the name into a pool buffer of that length
    // plus a NUL.
    const int length = std::snprintf(nullptr, 0, "%s%d%s", type_name, index, suffix);
    if (length < 0) return nullptr;
    auto *name = static_cast<char *>(veld_alloc(abfd, static_cast<veld_size>(length) + 1));
    if (name == nullptr) return nullptr;
    std::snprintf(name, static_cast<size_t>(length) + 1, "%s%d%s", type_name, index, suffix);
    return veld_make_section(abfd, name);
  };
  const bool load = hdr->p_type == PT_LOAD;
  const bool code = (hdr->p_flags & PF_X) != 0;
  const bool readonly = (hdr->p_flags & PF_W) == 0;

  if (hdr->p_filesz > 0) {
    veld_section *sec = make(split ? "a" : "");
    if (sec == nullptr) return false;
    sec->vma = hdr->p_vaddr;
    sec->lma = hdr->p_paddr;
    sec->size = hdr->p_filesz;
    sec->filepos = hdr->p_offset;
    sec->flags |= VELD_SEC_HAS_CONTENTS;
    sec->alignment_power = veld_log2(hdr->p_align);
    if (load) {
      sec->flags |= VELD_SEC_ALLOC | VELD_SEC_LOAD;
      if (code) sec->flags |= VELD_SEC_CODE;
    }
    if (readonly) sec->flags |= VELD_SEC_READONLY;
  }
  // The memory-only part starts where the file bytes end.
  if (hdr->p_memsz > hdr->p_filesz) {
    veld_section *sec = make(split ? "b" : "");
    if (sec == nullptr) return false;
    sec->vma = hdr->p_vaddr + hdr->p_filesz;
    sec->lma = hdr->p_paddr + hdr->p_filesz;
    sec->size = hdr->p_memsz - hdr->p_filesz;
    sec->filepos = static_cast<veld_file_offset>(hdr->p_offset) + hdr->p_filesz;
    // The lowest set bit of the start address is its natural alignment, so vma 0x1010 gives 0x10.
    // It is capped by p_align, which also replaces a zero result.
    veld_vma align = sec->vma & (0u - sec->vma);
    if (align == 0 || align > hdr->p_align) align = hdr->p_align;
    sec->alignment_power = veld_log2(align);
    if (load) {
      sec->flags |= VELD_SEC_ALLOC;
      if (code) sec->flags |= VELD_SEC_CODE;
      // In a core file the zero-filled part gets size 0.
      if (abfd->format == veld_core) sec->size = 0;
    }
    if (readonly) sec->flags |= VELD_SEC_READONLY;
  }
  return true;
}

bool _veld_elf_close_and_cleanup(veld *abfd) {
  // Objects read by this build keep nothing outside their pool: no section
  // name builder (nothing is written) and no line-lookup state.
  return _veld_archive_close_and_cleanup(abfd);
}

// The generic symbol is the first member of elf_symbol, so the returned pointer is also the start
// of the ELF record.
veld_symbol *_veld_elf_make_empty_symbol(veld *abfd) {
  auto *sym = static_cast<elf_symbol *>(veld_zalloc(abfd, sizeof(elf_symbol)));
  if (sym == nullptr) return nullptr;
  sym->symbol.owner = abfd;
  return &sym->symbol;
}

// The group name shown by the %A directive.
const char *_veld_elf_section_group_name(const veld_section *sec) {
  // A section without an ELF record has no group name.
  const auto *data = static_cast<const elf_section_record *>(sec->format_data);
  return data != nullptr ? data->group_name : nullptr;
}

// Gives code outside this file the same file-bound test.
bool _veld_elf_fits_in_data(veld *abfd, veld_file_offset offset, uint64_t size) {
  return fits_in_data(abfd, offset, size);
}

std::optional<std::vector<veld_byte>> _veld_elf_read_at(veld *abfd, veld_file_offset offset,
                                                        uint64_t size) {
  return read_bytes_at(abfd, offset, size);
}
