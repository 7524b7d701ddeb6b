// The AVR link: reads the inputs, takes archive members that define what
// is still undefined (through the archive's symbol map when it has one),
// resolves the global symbols, keeps one copy of each COMDAT group, lays
// the input sections out in the fixed order of the memory map, removes
// unreferenced sections when asked, relaxes code, applies the relocations
// through the target's back end and checks the device's memory regions.
#include "link/link.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "demangle/demangle.h"
#include "link/memory_map.h"
#include "support/fnmatch.h"
#include "veld/archive.h"
#include "veld/elf-link.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace veldlink {

// True when any diagnostic has error level. The report callbacks push errors but return true so
// the back end keeps going, so a link can finish relocation with errors recorded; run checks this
// after relocation, together with errors_.
bool link_result::has_errors() const {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [](const diagnostic &d) { return d.level == severity::error; });
}

// Linear search that returns the first output section with that exact name, or null.
// collect_output lists only regions that are non-empty (plus .text), so the name of an empty
// region gives null.
const output_section *link_result::section(std::string_view name) const {
  for (const output_section &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

// Base 0 in strtoull accepts decimal, "0x" hex and leading-0 octal: "0x800100" gives 0x800100 and
// "010" gives 8. The copy supplies the terminating NUL that a string_view lacks. A leading '-' is
// refused outright, because strtoull would otherwise wrap it into a huge value. Trailing text
// ("12abc") and anything above 32 bits ("0x100000000") give nullopt.
std::optional<veld_vma> parse_number(std::string_view text) {
  if (text.empty() || text[0] == '-') return std::nullopt;
  const std::string copy(text);
  char *end = nullptr;
  // errno is cleared so that an ERANGE seen afterwards can only come from this call.
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<veld_vma>(value);
}

// Exact, case-sensitive comparison against each name in output_formats.
bool is_output_format(std::string_view format) {
  return std::any_of(std::begin(output_formats), std::end(output_formats),
                     [&](const char *f) { return format == f; });
}

namespace {

using map::region;

// ELF binding and type values, compared with st_info >> 4 and st_info & 0xF respectively.
constexpr unsigned STB_LOCAL = 0, STB_WEAK = 2;
constexpr unsigned STT_SECTION = 3, STT_FILE = 4;
// e_flags bit set by objects prepared for link-time relaxation. collect_output passes it to the
// output only when every input had it and relaxation was asked for.
constexpr uint32_t EF_AVR_LINKRELAX_PREPARED = 0x80;

struct machine_memory {
  uint32_t mach;
  const char *name;
  veld_vma program_bytes;
};

// The most program memory any device of each AVR machine has: the flash
// size assumed when the inputs name no device.
constexpr std::array<machine_memory, 17> machine_memories = {{
    {veld_mach_avr1, "avr1", 0x2000},
    {veld_mach_avr2, "avr2", 0x2000},
    {veld_mach_avr25, "avr25", 0x2000},
    {veld_mach_avr3, "avr3", 0x10000},
    {veld_mach_avr31, "avr31", 0x20000},
    {veld_mach_avr35, "avr35", 0x10000},
    {veld_mach_avr4, "avr4", 0x2000},
    {veld_mach_avr5, "avr5", 0x10000},
    {veld_mach_avr51, "avr51", 0x20000},
    {veld_mach_avr6, "avr6", 0x400000},
    {veld_mach_avrxmega1, "avrxmega1", 0x10000},
    {veld_mach_avrxmega2, "avrxmega2", 0x10000},
    {veld_mach_avrxmega3, "avrxmega3", 0x10000},
    {veld_mach_avrxmega4, "avrxmega4", 0x20000},
    {veld_mach_avrxmega5, "avrxmega5", 0x20000},
    {veld_mach_avrxmega6, "avrxmega6", 0x400000},
    {veld_mach_avrxmega7, "avrxmega7", 0x400000},
}};

// A machine missing from the table falls back to the second entry (avr2, 0x2000 bytes). In
// add_object such a machine can therefore win over another only when it is read first.
const machine_memory &memory_of(uint32_t mach) {
  for (const machine_memory &m : machine_memories)
    if (m.mach == mach) return m;
  return machine_memories[1];
}

// `power` is the log2 of the alignment. For example, 0x13 with power 2 uses mask 3 and gives (0x13
// + 3) & ~3 = 0x14. Power 0 returns the value unchanged. Powers of 32 or more are returned
// unchanged as well, since the shift would exceed the width.
veld_vma align_up(veld_vma value, uint32_t power) {
  if (power >= 32) return value;
  const veld_vma mask = (veld_vma{1} << power) - 1;
  return (value + mask) & ~mask;
}

// Lowercase hex with a 0x prefix. The 24-byte buffer holds "0x", 16 digits and the NUL.
std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

// Singular only for exactly 1: 1 gives "1 byte", 0 gives "0 bytes".
std::string count_of_bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Only types below R_AVR_max index the howto table. A crafted type past the table is named by its
// number instead of being used as an index.
std::string reloc_name(uint32_t type) {
  if (type < R_AVR_max) return elf_avr_howto_table[type].name;
  return "relocation type " + std::to_string(type);
}

// Requires three things: the descriptor was read through the elf32-avr vector, it was recognised
// as an object, and its header says ET_REL with either AVR machine number. Inputs and archive
// members both pass through this check.
bool is_avr_relocatable(veld *abfd) {
  if (abfd->target != &veld_elf32_avr_vec || abfd->format != veld_object) return false;
  const elf_file_header &ehdr = elf_tdata(abfd)->file_header;
  return ehdr.e_type == ET_REL && (ehdr.e_machine == EM_AVR || ehdr.e_machine == EM_AVR_OLD);
}

// ---- device facts ------------------------------------------------------------------

// What the start-up object says of the device: its note and its region
// symbols.  Each fact is optional.
struct device_facts {
  // Every field stays unset unless a note or a region symbol supplies it. An empty name means no
  // note gave one.
  std::string name;
  std::optional<veld_vma> flash_size, data_origin, ram_size, eeprom_size;
};

// Note type compared against the note's type word in parse_device_note.
constexpr uint32_t NT_AVR_DEVICE_INFO = 1;

// Reads the first note named "AVR" of type 1 in `bytes`: flash start and
// size, RAM start and size, EEPROM start and size, then an offset table
// (its length in bytes, then the name's offset) and the string table.
std::optional<device_facts> parse_device_note(std::span<const uint8_t> bytes) {
  // Little-endian 32-bit read that returns nullopt when the four bytes are not all inside `bytes`.
  const auto word = [&](size_t at) -> std::optional<uint32_t> {
    if (at + 4 > bytes.size()) return std::nullopt;
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  size_t at = 0;
  // Twelve bytes are needed for the note header, so the three dereferenced words below are always
  // present.
  while (at + 12 <= bytes.size()) {
    const uint32_t namesz = *word(at), descsz = *word(at + 4), type = *word(at + 8);
    const size_t name_at = at + 12;
    // The name and the descriptor are each padded to a multiple of 4. For example, namesz 4
    // ("AVR\0") puts the descriptor at header+16. The padding is computed in 64 bits so that a
    // size near 2^32 does not wrap.
    const size_t desc_at = name_at + ((uint64_t{namesz} + 3) & ~uint64_t{3});
    const uint64_t next = desc_at + ((uint64_t{descsz} + 3) & ~uint64_t{3});
    // A note that claims more bytes than remain ends the whole parse with nullopt rather than
    // being skipped, because the next header could not be located.
    if (desc_at > bytes.size() || next > bytes.size()) return std::nullopt;
    // The view is bounded by both namesz and the padded space. Only the text before the first NUL
    // is compared, so "AVR\0" matches.
    const std::string_view name(reinterpret_cast<const char *>(bytes.data() + name_at),
                                std::min<size_t>(namesz, desc_at - name_at));
    // Twenty-four descriptor bytes hold six words: flash start and size, RAM start and size,
    // EEPROM start and size. Only the sizes and the RAM start are used.
    if (type == NT_AVR_DEVICE_INFO && name.substr(0, name.find('\0')) == "AVR" &&
        descsz >= 24) {
      // Lies inside `bytes`, since `next` (which covers the padded descriptor) was checked against
      // its size.
      const std::span<const uint8_t> desc = bytes.subspan(desc_at, descsz);
      device_facts facts;
      facts.flash_size = *word(desc_at + 4);
      // The RAM start word is an offset, so it is added to data_memory_base to give an address in
      // the linker's data-memory space.
      facts.data_origin = map::data_memory_base + *word(desc_at + 8);
      facts.ram_size = *word(desc_at + 12);
      facts.eeprom_size = *word(desc_at + 20);
      // word() checks bounds against the whole section rather than the descriptor. The descsz >=
      // 32 test below is what keeps both words inside this note.
      const auto table_length = word(desc_at + 24);
      const auto name_offset = word(desc_at + 28);
      if (table_length && name_offset && descsz >= 32) {
        // The string table follows the 24 fixed bytes and the offset table. For example, a table
        // length of 8 with name offset 0 puts the name at descriptor byte 32. start < size
        // guarantees at least one byte, and strnlen stops at the descriptor's end when the name
        // has no NUL.
        const uint64_t strings = 24 + uint64_t{*table_length};
        const uint64_t start = strings + *name_offset;
        if (start < desc.size()) {
          const char *text = reinterpret_cast<const char *>(desc.data() + start);
          facts.name.assign(text, strnlen(text, desc.size() - start));
        }
      }
      // The first matching note wins, even when it yields no name.
      return facts;
    }
    // Advances to the next note header, past the padded descriptor.
    at = next;
  }
  return std::nullopt;
}

// ---- the link -------------------------------------------------------------------------

struct input_object {
  // The descriptor the object was read from: a file opened by open_input, or an archive member.
  veld *abfd;
  std::string name;                          // "file" or "archive(member)"
  std::vector<elf_internal_symbol> symbols;  // the whole table, null symbol first
  std::unordered_set<veld_section *> dropped;  // later copies of COMDAT groups
};

// `rule` indexes map::rules. Each region's list is sorted by it, so sections are laid out in rule
// order.
struct placed_section {
  size_t rule;
  veld_section *sec;
  input_object *object;  // null for linker-made sections
};

// An archive being searched, with what its symbol map tells.
struct archive_search {
  // The archive descriptor searched; it also appears in opened_.
  veld *abfd;
  // Set on the first search when the archive has a non-empty symbol map. It chooses search_by_map
  // over search_by_scan for the rest of the link.
  bool by_map = false;
  // The map: each name's members, and each member's names.
  std::unordered_multimap<std::string_view, veld_file_offset> members_of;
  std::map<veld_file_offset, std::vector<const char *>> names_of;
  std::set<veld_file_offset> candidates;  // members that may be wanted
  // File positions of members already added, so that a name undefined again does not queue the
  // same member twice.
  std::set<veld_file_offset> taken;
  // The map is read into the two indexes only on the first call.
  bool started = false;
  size_t names_looked_up = 0;  // of the link's undefined names
  // Without a map: the members already read, and whether taken.
  std::unordered_map<veld *, bool> scanned;
};

// One link. run() calls the steps in a fixed order, and the library's report callbacks reach this
// object through info_.user_data.
class linker {
 public:
  explicit linker(const options &options) : options_(options) {}
  // Releases cached section data, the hash table, every opened descriptor and then the linker's
  // own descriptor.
  ~linker();
  // Not copyable: info_.user_data points at this object, and a copy would share descriptors it
  // closes.
  linker(const linker &) = delete;
  linker &operator=(const linker &) = delete;
  link_result run();

 private:
  // Static because veld_link_callbacks holds plain function pointers. Each one recovers the linker
  // through of().
  static bool on_reloc_overflow(veld_link_info *, veld_link_hash_entry *, const char *name,
                                const char *reloc, veld_vma, veld *abfd, veld_section *sec,
                                veld_vma offset);
  static bool on_undefined(veld_link_info *, const char *name, veld *abfd, veld_section *sec,
                           veld_vma offset, bool error);
  static bool on_warning(veld_link_info *, const char *message, const char *name, veld *abfd,
                         veld_section *sec, veld_vma offset);
  static void on_einfo(const char *format, ...);
  // Valid only after run() stores this in info_.user_data.
  static linker &of(veld_link_info *info) { return *static_cast<linker *>(info->user_data); }

  // Only records the error. Callers return false themselves to stop the link.
  void error(std::string text) {
    result_.diagnostics.push_back({severity::error, std::move(text)});
  }
  // Notes are kept only in verbose mode.
  void note(std::string text) {
    if (options_.verbose) result_.diagnostics.push_back({severity::note, std::move(text)});
  }
  std::string shown(const char *name) const;

  bool find_device(std::vector<input> &inputs, std::vector<std::string> &paths);
  bool read_inputs();
  veld *open_input(const input &item, const std::vector<std::string> &paths);
  bool add_object(veld *abfd);
  bool add_symbols(input_object &object);
  void note_undefined(const char *name);
  int search_archive(archive_search &search);
  int search_by_map(archive_search &search);
  int search_by_scan(archive_search &search);
  bool take_member(veld *member);
  bool member_is_wanted(veld *member);
  bool define_command_line_symbols();
  bool place_sections();
  bool collect_garbage();
  void claim_linker_symbols();
  void layout();
  bool relax();
  bool check_calls(input_object &object, veld_section *sec);
  bool relocate();
  bool relocate_section(input_object &object, veld_section *sec);
  std::vector<veld_section *> local_sections(input_object &object);
  void read_device_facts();
  void measure_regions();
  std::optional<veld_vma> defined_value(const char *name);
  bool check_memory();
  bool find_entry();
  void collect_output();
  std::string place(veld *abfd, veld_section *sec, veld_vma offset) const;
  const elf_internal_rela *reloc_at(veld_section *sec, veld_vma offset) const;
  std::string odd_target(veld *abfd, const elf_internal_rela &rel, const char *name) const;
  // Creates the entry when missing, so null means the table could not allocate one.
  elf_link_hash_entry *entry(const char *name) {
    return elf_link_hash_lookup(info_.hash, name, true);
  }
  // The output section and the placed input list of a region, both indexed by map::index.
  veld_section *out(region r) const { return out_[map::index(r)]; }
  std::vector<placed_section> &placed(region r) { return regions_[map::index(r)]; }

  // A reference: the caller's options must outlive the linker, as they do in link().
  const options &options_;
  link_result result_;
  // Handed to the back end through info_.callbacks in run().
  veld_link_callbacks callbacks_{on_reloc_overflow, on_undefined, on_warning, on_einfo};
  veld_link_info info_{};
  // Looked up once. It is null when the build lacks elf32-avr, and run reports that before doing
  // anything.
  const veld_target *target_ = veld_find_target("elf32-avr", nullptr);
  std::vector<veld *> opened_;  // files opened, closed at the end
  // A deque keeps each existing string in place as names are added, so the name pointers held by
  // descriptors stay valid.
  std::deque<std::string> file_names_;  // the descriptors borrow their names
  std::vector<std::unique_ptr<input_object>> objects_;
  std::vector<std::unique_ptr<archive_search>> archives_;
  std::vector<std::string> undefined_names_;  // every name once undefined, in order
  // Group signatures in the order first seen. The first input carrying a signature keeps its copy.
  std::unordered_set<std::string> comdat_signatures_;
  // Entries currently common, in first-seen order. place_sections lays them out in this order, and
  // a later definition removes its entry.
  std::vector<veld_link_hash_entry *> commons_;
  // Entries claimed in claim_linker_symbols, with the layout value each receives.
  std::vector<std::pair<veld_link_hash_entry *, map::linker_symbol>> linker_symbols_;
  std::array<std::vector<placed_section>, map::region_count> regions_;
  std::array<veld_section *, map::region_count> out_{};  // in linker_abfd_
  veld *linker_abfd_ = nullptr;  // owns the sections the linker makes
  veld_section *common_section_ = nullptr;
  // Filled by layout and copied into the claimed entries at its end.
  std::array<veld_vma, map::linker_symbol_names.size()> symbol_values_{};
  device_facts device_;
  bool device_note_seen_ = false;
  // The machine of the input with the most program memory. It stays avr2 until an object is read.
  uint32_t mach_ = veld_mach_avr2;
  bool have_mach_ = false;
  // Cleared for good by the first input without the relax-prepared flag.
  bool all_relaxable_ = true;
  std::array<bool, map::region_count> wrapped_{};  // a region passed 4 GiB
  // Counted by the report callbacks. Any count makes run stop after relocation.
  int errors_ = 0;
  // The relocations being applied, for naming them in reports.
  const elf_internal_rela *current_relocs_ = nullptr;
  uint32_t current_count_ = 0;
  veld_section *current_section_ = nullptr;
};

// Cached section data is freed first, then the hash table, then the opened descriptors newest
// first. The linker's own descriptor goes last, since it owns the output sections and COMMON that
// entries point to.
linker::~linker() {
  for (auto &object : objects_) _veld_elf_link_free_cached(object->abfd);
  if (info_.hash != nullptr && info_.hash->hash_table_free != nullptr)
    info_.hash->hash_table_free(info_.hash);
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) veld_close(*it);
  if (linker_abfd_ != nullptr) _veld_delete_veld(linker_abfd_);
}

// Demangles only names starting "_Z", and only when demangling is on. A name the demangler rejects
// is shown raw, and a null name (which callbacks may pass) shows as "(null)".
std::string linker::shown(const char *name) const {
  if (name == nullptr) return "(null)";
  if (!options_.demangle || std::strncmp(name, "_Z", 2) != 0) return name;
  char *text = cplus_demangle_v3(name, DEM_PARAMS | DEM_ANSI);
  if (text == nullptr) return name;
  std::string readable(text);
  std::free(text);
  return readable;
}

// Formats a location as "file: section+0xoffset", printing "?" for a null section.
std::string linker::place(veld *abfd, veld_section *sec, veld_vma offset) const {
  return descriptor_text(abfd) + ": " + (sec != nullptr ? sec->name : "?") + "+" + hex(offset);
}

// A linear search of the section currently being relocated that returns the first relocation at
// `offset`. Any other section, or a report from outside relocation, gives null.
const elf_internal_rela *linker::reloc_at(veld_section *sec, veld_vma offset) const {
  if (sec == current_section_ && current_relocs_ != nullptr)
    for (uint32_t i = 0; i < current_count_; ++i)
      if (current_relocs_[i].r_offset == offset) return &current_relocs_[i];
  return nullptr;
}

// ---- report callbacks ---------------------------------------------------------------

bool linker::on_reloc_overflow(veld_link_info *info, veld_link_hash_entry *, const char *name,
                               const char *reloc, veld_vma, veld *abfd, veld_section *sec,
                               veld_vma offset) {
  // Every overflow becomes an error and is counted. Returning true lets the back end go on and
  // report the rest, and run stops afterwards.
  linker &self = of(info);
  self.error(self.place(abfd, sec, offset) + ": " + reloc + " against '" + self.shown(name) +
             "': relocation overflow (the value does not fit the field)");
  ++self.errors_;
  return true;
}

bool linker::on_undefined(veld_link_info *info, const char *name, veld *abfd, veld_section *sec,
                          veld_vma offset, bool) {
  linker &self = of(info);
  // The relocation is looked up only to name its type in the message.
  const elf_internal_rela *rel = self.reloc_at(sec, offset);
  self.error(self.place(abfd, sec, offset) + ": " +
             (rel != nullptr ? reloc_name(elf32_r_type(rel->r_info)) : "relocation") +
             " against '" + self.shown(name) + "': undefined symbol");
  ++self.errors_;
  return true;
}

// The relocation types that need an even program-memory address.
bool needs_even_target(uint32_t type) {
  // Relocation types whose target must be an even program-memory address. odd_target checks only
  // these; 18 is the type check_calls names R_AVR_CALL.
  switch (type) {
    case 2: case 3: case 5: case 12: case 13: case 14: case 15: case 16: case 17: case 18:
    case 24: case 25:
      return true;
    default:
      return false;
  }
}

// "call to an odd address (0x101)" when the relocation's target is odd,
// else empty.
std::string linker::odd_target(veld *abfd, const elf_internal_rela &rel,
                               const char *name) const {
  // Resolves the relocation's target address and reports it when odd. For example, a call against
  // a symbol at 0x100 with addend 1 gives "call to an odd address (0x101)". An unlisted type, an
  // unresolved symbol or an even target gives an empty string, and the caller then keeps the back
  // end's message.
  const uint32_t type = elf32_r_type(rel.r_info);
  if (!needs_even_target(type)) return {};
  std::optional<veld_vma> address;
  const uint32_t index = elf32_r_sym(rel.r_info);
  const elf_internal_symbol *locals = elf_cached_local_syms(abfd);
  // Indexes below sh_info are local. Their addresses come from the cached local symbols, which
  // relocate_section stores before the back end runs.
  if (index < elf_tdata(abfd)->symtab_header.sh_info) {
    if (locals != nullptr) address = _veld_elf_local_sym_address(abfd, &locals[index]);
  } else if (name != nullptr) {
    // Globals are found by name. veld_link_real_entry follows an alias to its target, and the
    // const_cast only suits that function's signature.
    const elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, name, false);
    veld_link_hash_entry *h =
        eh != nullptr ? veld_link_real_entry(const_cast<veld_link_hash_entry *>(&eh->root))
                      : nullptr;
    if (h != nullptr && veld_link_hash_is_defined(h)) address = _veld_link_entry_address(h);
  }
  if (!address) return {};
  // The addend is added in unsigned arithmetic, so a negative addend subtracts: 0x102 with addend
  // -1 gives 0x101.
  const veld_vma target = *address + static_cast<veld_vma>(rel.r_addend);
  if ((target & 1) == 0) return {};
  // Types 2 and 3 are reported as branches, 18 as a call, and the remaining listed types as code.
  const char *what = type == 18 ? "call to" : type == 2 || type == 3 ? "branch to" : "code at";
  return std::string(what) + " an odd address (" + hex(target) + ")";
}

bool linker::on_warning(veld_link_info *info, const char *message, const char *name, veld *abfd,
                        veld_section *sec, veld_vma offset) {
  // Every back-end warning is counted as an error, so it fails the link. The odd-target text
  // replaces the back end's message whenever it applies.
  linker &self = of(info);
  const elf_internal_rela *rel = self.reloc_at(sec, offset);
  std::string text = message;
  if (rel != nullptr) {
    const std::string odd = self.odd_target(abfd, *rel, name);
    if (!odd.empty()) text = odd;
  }
  self.error(self.place(abfd, sec, offset) + ": " +
             (rel != nullptr ? reloc_name(elf32_r_type(rel->r_info)) : "relocation") +
             " against '" + self.shown(name) + "': " + text);
  ++self.errors_;
  return true;
}

// The link is never relocatable, and the back end reports through this
// only for a relocatable link that asks for relaxation; the record gives it
// no way to reach the link, so there is nothing to do.
void linker::on_einfo(const char *, ...) {}

// ---- inputs ---------------------------------------------------------------------------

// The device's start-up object goes first and its library after the inputs;
// its folder joins the library path.
bool linker::find_device(std::vector<input> &inputs, std::vector<std::string> &paths) {
  // Without a device option nothing is added and the inputs stand as given.
  if (!options_.device) return true;
  const std::string &device = *options_.device;
  namespace fs = std::filesystem;
  const fs::path lib = fs::path(options_.sysroot) / "lib";
  const std::string crt = "crt" + device + ".o";
  std::vector<fs::path> folders{lib};
  std::error_code ec;
  // Collects the folders directly inside lib. An error while listing ends the listing quietly and
  // keeps what was found.
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  // lib itself stays first. The rest are sorted so that the choice among subfolders does not
  // depend on the order the directory lists them in.
  std::sort(folders.begin() + 1, folders.end());
  for (const fs::path &folder : folders) {
    // A device name holding '/' matches in no folder, so it cannot name a file outside these
    // folders. It reaches the error below instead.
    if (device.find('/') != std::string::npos || !fs::is_regular_file(folder / crt, ec))
      continue;
    // Inserted at the front. Its note is then the first one seen, and its sections come first
    // within each rule, because the later sort is stable.
    inputs.insert(inputs.begin(), input{input::kind::file, (folder / crt).string(), {}});
    // Appended after the -L paths, so those are searched first for -l libraries.
    paths.push_back(folder.string());
    const fs::path library = folder / ("lib" + device + ".a");
    // The device library is optional. It goes after every input, so it serves what the whole link
    // still needs.
    if (fs::is_regular_file(library, ec))
      inputs.push_back(input{input::kind::file, library.string(), {}});
    return true;
  }
  error("unknown device '" + device + "': no " + crt + " in " + lib.string() +
        " or its folders (see --sysroot)");
  return false;
}

veld *linker::open_input(const input &item, const std::vector<std::string> &paths) {
  std::string path = item.name;
  // A library name is looked up as lib<name>.a in each path in order, and the first regular file
  // wins.
  if (item.what == input::kind::library) {
    path.clear();
    for (const std::string &folder : paths) {
      const std::string candidate = folder + "/lib" + item.name + ".a";
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) {
      error("cannot find -l" + item.name + ": no lib" + item.name + ".a in the library path" +
            (paths.empty() ? " (which is empty; see -L)" : ""));
      return nullptr;
    }
  }
  // The name lives as long as the link: the descriptor borrows it.
  const char *name = file_names_.emplace_back(path).c_str();
  // Inputs that carry bytes are read from memory under the given name; the others are opened from
  // disk.
  veld *abfd = item.bytes.empty()
                   ? veld_openr(name, "elf32-avr")
                   : veld_openr_memory(name, "elf32-avr", item.bytes.data(),
                                       static_cast<veld_size>(item.bytes.size()));
  if (abfd == nullptr) {
    error(path + ": " + veld_errmsg(veld_get_error()));
    return nullptr;
  }
  // Recorded so the destructor closes it. Archive members are not recorded here.
  opened_.push_back(abfd);
  return abfd;
}

bool linker::read_inputs() {
  // Copies, because find_device adds the start-up object, its library and its folder.
  std::vector<input> inputs = options_.inputs;
  std::vector<std::string> paths = options_.library_paths;
  if (!find_device(inputs, paths)) return false;
  // Each -u name is entered as undefined before any input is read, so archives take members that
  // define it. define_command_line_symbols runs first, so a name that --defsym defines is left as
  // it is.
  for (const std::string &name : options_.undefined_symbols) {
    elf_link_hash_entry *eh = entry(name.c_str());
    if (eh == nullptr) return false;
    if (eh->root.type == veld_link_hash_new) {
      eh->root.type = veld_link_hash_undefined;
      eh->root.u.undef.abfd = nullptr;
      note_undefined(eh->root.root.string);
    }
  }

  std::vector<archive_search *> group;
  bool in_group = false;
  // Searches every archive of the group again and again until a full round takes nothing. A member
  // taken from one archive can need a member of an earlier one; for example, libA's member refers
  // to libB, whose member refers back into libA.
  const auto search_group = [&]() {
    for (bool taken = true; taken;) {
      taken = false;
      for (archive_search *search : group) {
        const int count = search_archive(*search);
        if (count < 0) return false;
        taken = taken || count > 0;
      }
    }
    // Cleared so the next group starts empty.
    group.clear();
    return true;
  };
  for (const input &item : inputs) {
    if (item.what == input::kind::group_start) {
      if (in_group) {
        error("--start-group inside a group");
        return false;
      }
      in_group = true;
      continue;
    }
    if (item.what == input::kind::group_end) {
      if (!in_group) {
        error("--end-group without --start-group");
        return false;
      }
      in_group = false;
      if (!search_group()) return false;
      continue;
    }
    veld *abfd = open_input(item, paths);
    if (abfd == nullptr) return false;
    // An archive is searched at its own position. Names that become undefined only through later
    // objects are served only if the archive is in an open group.
    if (veld_check_format(abfd, veld_archive)) {
      auto search = std::make_unique<archive_search>();
      search->abfd = abfd;
      archives_.push_back(std::move(search));
      // Uses archives_.back(), since `search` was moved into the list.
      if (search_archive(*archives_.back()) < 0) return false;
      // The group holds raw pointers; archives_ owns the searches.
      if (in_group) group.push_back(archives_.back().get());
      continue;
    }
    // Reached only when the input is not an archive. Failing as an object too ends the link.
    if (!veld_check_format(abfd, veld_object)) {
      error(std::string(abfd->filename) + ": " + veld_errmsg(veld_get_error()));
      return false;
    }
    if (!add_object(abfd)) return false;
  }
  // A group still open at the end is closed and searched as if --end-group followed.
  return !in_group || search_group();
}

bool linker::add_object(veld *abfd) {
  if (!is_avr_relocatable(abfd)) {
    error(descriptor_text(abfd) + ": not an AVR relocatable object");
    return false;
  }
  auto object = std::make_unique<input_object>();
  object->abfd = abfd;
  object->name = descriptor_text(abfd);
  elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  // The count is taken only when the entry size is that of a 32-bit ELF symbol; otherwise the
  // object is treated as having no symbols.
  const uint32_t count = symtab.sh_entsize == ELF32_SYM_SIZE ? symtab.sh_size / ELF32_SYM_SIZE : 0;
  if (count != 0) {
    // The whole table is read, null symbol included, and copied into the object so that later
    // steps index it directly.
    elf_internal_symbol *syms =
        veld_elf_get_elf_syms(abfd, &symtab, count, 0, nullptr, nullptr, nullptr);
    if (syms == nullptr) {
      error(object->name + ": cannot read the symbol table: " + veld_errmsg(veld_get_error()));
      return false;
    }
    object->symbols.assign(syms, syms + count);
    std::free(syms);
  }
  // Later code indexes locals up to sh_info, so a count above the table is refused. With no table,
  // sh_info must be 0.
  if (symtab.sh_info > count) {
    error(object->name + ": the symbol table claims " + std::to_string(symtab.sh_info) +
          " local symbols of " + std::to_string(count));
    return false;
  }
  const uint32_t mach = veld_get_mach(abfd);
  // Keeps the machine with the largest program memory, with ties going to the earlier one. For
  // example, avr2 followed by avr5 gives avr5, since 0x10000 > 0x2000.
  if (!have_mach_ || memory_of(mach).program_bytes > memory_of(mach_).program_bytes) mach_ = mach;
  have_mach_ = true;
  // A single input without the flag keeps the output from claiming it.
  all_relaxable_ =
      all_relaxable_ && (elf_tdata(abfd)->file_header.e_flags & EF_AVR_LINKRELAX_PREPARED) != 0;

  // Contents that would run past the end of the file are refused here,
  // before anything sizes a buffer by what the header claims.
  if (const std::optional<uint64_t> host_bytes = _veld_host_bytes_from_start(abfd)) {
    // Sections without contents, or with a negative position, are not checked. For example, a
    // position of 0x100 and size 0x40 in a 0x120-byte file gives 0x140 > 0x120 and is refused.
    for (veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next) {
      if ((sec->flags & VELD_SEC_HAS_CONTENTS) == 0 || sec->filepos < 0) continue;
      if (static_cast<uint64_t>(sec->filepos) + sec->size > *host_bytes) {
        error(object->name + ": section `" + sec->name + "' extends past the end of the file");
        return false;
      }
    }
  }
  for (veld_section *sec = abfd->section_first; sec != nullptr; sec = sec->next) {
    // A COMDAT group seen before: every member of this copy goes.
    if ((sec->flags & VELD_SEC_GROUP) != 0 && (sec->flags & VELD_SEC_LINK_ONCE) != 0) {
      // The group's first member, whose data holds the signature. Members are linked through
      // next_in_group back to the first.
      veld_section *first = elf_section_data(sec)->next_in_group;
      const char *signature = first != nullptr ? elf_section_data(first)->group_name : nullptr;
      // A group without a signature is kept. The first insertion of a signature succeeds and keeps
      // this copy; only a repeat drops it.
      if (signature == nullptr || comdat_signatures_.insert(signature).second) continue;
      veld_section *member = first;
      // The guard ends the walk after section_count + 1 steps should the chain never return to the
      // first member.
      for (uint32_t guard = 0; member != nullptr && guard <= abfd->section_count; ++guard) {
        object->dropped.insert(member);
        member = elf_section_data(member)->next_in_group;
        if (member == first) break;
      }
      note("dropping " + object->name + "(" + sec->name + "): group '" + shown(signature) +
           "' is kept from an earlier input");
    }
    // The device-information note of a start-up object.
    if (!device_note_seen_ && elf_section_data(sec)->this_header.sh_type == SHT_NOTE &&
        sec->size != 0) {
      // Only the first note that parses counts. Notes in later inputs are read only until then.
      std::vector<uint8_t> bytes(sec->size);
      if (veld_get_section_contents(abfd, sec, bytes.data(), 0, sec->size)) {
        if (auto facts = parse_device_note(bytes)) {
          device_ = *facts;
          device_note_seen_ = true;
        }
      }
    }
  }

  // Chained into the link's input list, newest first.
  abfd->link_next = info_.input_bfds;
  info_.input_bfds = abfd;
  objects_.push_back(std::move(object));
  // Symbols are added after the object is stored, so the reference stays valid for the object's
  // life.
  return add_symbols(*objects_.back());
}

void linker::note_undefined(const char *name) { undefined_names_.emplace_back(name); }

bool linker::add_symbols(input_object &object) {
  veld *abfd = object.abfd;
  const elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  const uint32_t first_global = symtab.sh_info;
  const uint32_t globals =
      object.symbols.size() > first_global ? object.symbols.size() - first_global : 0;
  // One hash slot per global symbol, plus one so that an object without globals still gets an
  // array. A slot stays null for an unnamed global or one with local binding.
  auto **hashes =
      static_cast<veld_link_hash_entry **>(veld_malloc2(globals + 1, sizeof(void *)));
  if (hashes == nullptr) {
    error(object.name + ": out of memory");
    return false;
  }
  std::fill(hashes, hashes + globals + 1, nullptr);
  // The back end's relocation and collect_garbage map a global symbol index to its entry through
  // this array.
  elf_sym_hashes(abfd) = hashes;

  bool ok = true;
  for (uint32_t i = first_global; i < object.symbols.size(); ++i) {
    const elf_internal_symbol &sym = object.symbols[i];
    const char *name = veld_elf_string_from_elf_section(abfd, symtab.sh_link, sym.st_name);
    // The error is recorded and the loop goes on, so every unnamed global is reported.
    if (name == nullptr || *name == '\0') {
      error(object.name + ": global symbol " + std::to_string(i) + " has no name");
      ok = false;
      continue;
    }
    const unsigned binding = sym.st_info >> 4;
    // A local binding found among the globals is skipped, and its slot stays null.
    if (binding == STB_LOCAL) continue;
    elf_link_hash_entry *eh = entry(name);
    if (eh == nullptr) {
      error("out of memory");
      return false;
    }
    veld_link_hash_entry *h = &eh->root;
    hashes[i - first_global] = h;
    const bool weak = binding == STB_WEAK;

    if (sym.st_shndx == SHN_UNDEF) {
      // A strong reference turns a weak undefined entry into an undefined one. Only strong
      // references join undefined_names_, so weak ones never make archives give up members.
      // Defined and common entries are left alone.
      if (h->type == veld_link_hash_new || (h->type == veld_link_hash_undefweak && !weak)) {
        h->type = weak ? veld_link_hash_undefweak : veld_link_hash_undefined;
        h->u.undef.abfd = abfd;
        eh->other = sym.st_other;
        if (!weak) note_undefined(h->root.string);
      }
      continue;
    }
    if (sym.st_shndx == SHN_COMMON_INTERNAL) {
      // For a common symbol st_value is the alignment: 4 gives power 2, and 0 is taken as 1, which
      // gives power 0.
      const uint32_t align = veld_log2(sym.st_value == 0 ? 1 : sym.st_value);
      if (h->type == veld_link_hash_new || h->type == veld_link_hash_undefined ||
          h->type == veld_link_hash_undefweak) {
        h->type = veld_link_hash_common;
        h->u.c.size = sym.st_size;
        h->u.c.alignment_power = align;
        h->u.c.section = nullptr;
        eh->def_abfd = abfd;
        eh->other = sym.st_other;
        commons_.push_back(h);
      } else if (h->type == veld_link_hash_common) {
        h->u.c.size = std::max(h->u.c.size, sym.st_size);
        h->u.c.alignment_power = std::max(h->u.c.alignment_power, align);
      }
      continue;
    }

    // Absolute symbols go to the absolute section. Any other index must name a section of this
    // object.
    veld_section *sec = sym.st_shndx == SHN_ABS_INTERNAL
                            ? veld_abs_section_ptr()
                            : veld_section_from_elf_index(abfd, sym.st_shndx);
    if (sec == nullptr) {
      error(object.name + ": symbol '" + shown(name) + "' is in section " +
            std::to_string(sym.st_shndx) + ", which the object does not have");
      ok = false;
      continue;
    }
    // A definition in a dropped COMDAT copy: the kept copy defines it.
    if (object.dropped.contains(sec)) continue;
    // --defsym entries carry the linker's own descriptor as their definer.
    const bool by_command_line = eh->def_abfd == linker_abfd_;
    // A strong definition meeting an earlier strong one or a --defsym is an error. The message
    // names the first definition's place, or "--defsym".
    if ((h->type == veld_link_hash_defined || by_command_line) && !weak) {
      const std::string first = by_command_line || eh->def_abfd == nullptr
                                    ? std::string("--defsym")
                                    : place(eh->def_abfd, h->u.def.section, h->u.def.value);
      error(place(abfd, sec, sym.st_value) + ": multiple definition of '" + shown(name) +
            "'; first defined in " + first);
      ok = false;
      continue;
    }
    // An earlier strong definition or a --defsym stays over a new weak one, and a first weak
    // definition stays over later weak ones.
    if (h->type == veld_link_hash_defined || by_command_line ||
        (h->type == veld_link_hash_defweak && weak))
      continue;
    // A definition wins over a common, and its entry leaves commons_ so that no space is given to
    // it.
    if (h->type == veld_link_hash_common)
      commons_.erase(std::find(commons_.begin(), commons_.end(), h));
    h->type = weak ? veld_link_hash_defweak : veld_link_hash_defined;
    h->u.def.section = sec;
    h->u.def.value = sym.st_value;
    eh->def_abfd = abfd;
    eh->other = sym.st_other;
    // The low nibble of st_info is the symbol type.
    eh->type = sym.st_info & 0xF;
    eh->size = sym.st_size;
  }
  return ok;
}

// ---- archives -----------------------------------------------------------------------

int linker::search_archive(archive_search &search) {
  veld *archive = search.abfd;
  if (!search.started) {
    search.started = true;
    const archive_data *ardata = veld_ardata(archive);
    // Without a non-empty map, every member is read on each pass instead.
    search.by_map = archive->has_symbol_map && ardata != nullptr && ardata->map_symbol_count != 0;
    if (search.by_map) {
      // The map's names are used as views. They must stay valid while the archive's descriptor is
      // open.
      for (uint32_t i = 0; i < ardata->map_symbol_count; ++i) {
        const archive_symbol &sym = ardata->map_symbols[i];
        if (sym.name == nullptr) continue;
        search.members_of.emplace(sym.name, sym.member_pos);
        search.names_of[sym.member_pos].push_back(sym.name);
      }
    }
  }
  return search.by_map ? search_by_map(search) : search_by_scan(search);
}

// A member is taken when one of the names the map gives it is undefined at
// the moment the walk reaches it; the walk goes over the members in file
// order and again while it takes any.  Only members that define a name
// once undefined are ever visited.
int linker::search_by_map(archive_search &search) {
  int taken = 0;
  bool taken_this_pass = false;
  veld_file_offset cursor = 0;
  for (;;) {
    // Undefined names are shared by all archives, and each archive remembers how many it has
    // looked up. Names added while this search takes members are picked up on the next turn of the
    // loop.
    while (search.names_looked_up < undefined_names_.size()) {
      const std::string &name = undefined_names_[search.names_looked_up++];
      const auto [first, last] = search.members_of.equal_range(name);
      for (auto it = first; it != last; ++it)
        if (!search.taken.contains(it->second)) search.candidates.insert(it->second);
    }
    // Candidates are visited in file order from the cursor. At the end, the walk starts over from
    // 0 only if this pass took something, because a take can queue a member earlier in the file.
    // For example, taking the member at 300 can make the one at 100 a candidate.
    auto next = search.candidates.lower_bound(cursor);
    if (next == search.candidates.end()) {
      // Stops when a pass took nothing or nothing is left to visit.
      if (!taken_this_pass || search.candidates.empty()) break;
      taken_this_pass = false;
      cursor = 0;
      continue;
    }
    const veld_file_offset pos = *next;
    // A visited candidate leaves the set even when it is not wanted. It returns only if one of its
    // names is looked up again.
    search.candidates.erase(next);
    cursor = pos + 1;
    // A member is wanted only when one of its map names is undefined right now, not merely weak or
    // common.
    const bool wanted = std::any_of(
        search.names_of[pos].begin(), search.names_of[pos].end(), [&](const char *name) {
          const elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, name, false);
          return eh != nullptr && eh->root.type == veld_link_hash_undefined;
        });
    if (!wanted) continue;
    veld *member = _veld_get_elt_at_filepos(search.abfd, pos);
    if (member == nullptr) {
      error(std::string(search.abfd->filename) + ": " + veld_errmsg(veld_get_error()));
      return -1;
    }
    // Marked taken before it is added, so a failure cannot queue it again.
    search.taken.insert(pos);
    if (!take_member(member)) return -1;
    ++taken;
    taken_this_pass = true;
  }
  return taken;
}

bool linker::take_member(veld *member) {
  // A member must be an AVR relocatable object. Anything else fails the link.
  if (!veld_check_format(member, veld_object) || !is_avr_relocatable(member)) {
    error(descriptor_text(member) + ": not an AVR relocatable object");
    return false;
  }
  return add_object(member);
}

// A member is taken when it defines a symbol that is undefined so far.
bool linker::member_is_wanted(veld *member) {
  const elf_section_header &symtab = elf_tdata(member)->symtab_header;
  const uint32_t count = symtab.sh_entsize == ELF32_SYM_SIZE ? symtab.sh_size / ELF32_SYM_SIZE : 0;
  // A member with no global symbols never defines anything needed.
  if (count <= symtab.sh_info) return false;
  elf_internal_symbol *syms = veld_elf_get_elf_syms(member, &elf_tdata(member)->symtab_header,
                                                    count, 0, nullptr, nullptr, nullptr);
  if (syms == nullptr) return false;
  bool wanted = false;
  for (uint32_t i = symtab.sh_info; i < count && !wanted; ++i) {
    const elf_internal_symbol &sym = syms[i];
    // Any defined, non-local global counts. Common symbols count too, since they are not
    // SHN_UNDEF.
    if (sym.st_shndx == SHN_UNDEF || (sym.st_info >> 4) == STB_LOCAL) continue;
    const char *name = veld_elf_string_from_elf_section(member, symtab.sh_link, sym.st_name);
    if (name == nullptr || *name == '\0') continue;
    const elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, name, false);
    wanted = eh != nullptr && eh->root.type == veld_link_hash_undefined;
  }
  std::free(syms);
  return wanted;
}

// Without a map every member's symbols are read, pass after pass.
int linker::search_by_scan(archive_search &search) {
  veld *archive = search.abfd;
  int count = 0;
  for (bool taken = true; taken;) {
    taken = false;
    // Each pass walks the members from the first. Passes repeat while one takes any member.
    veld *member = veld_openr_next_archived_file(archive, nullptr);
    while (member != nullptr) {
      // A member is format-checked the first time it is seen. A member that is not AVR fails the
      // link even if it would never be wanted.
      if (!search.scanned.contains(member)) {
        if (!veld_check_format(member, veld_object) || !is_avr_relocatable(member)) {
          error(descriptor_text(member) + ": not an AVR relocatable object");
          return -1;
        }
        search.scanned[member] = false;
      }
      if (!search.scanned[member] && member_is_wanted(member)) {
        search.scanned[member] = true;
        if (!add_object(member)) return -1;
        taken = true;
        ++count;
      }
      member = veld_openr_next_archived_file(archive, member);
    }
    // The walk ends on a null member. Only the "no more archived files" error means it reached the
    // end; any other error is a read failure.
    if (veld_get_error() != veld_error_no_more_archived_files) {
      error(std::string(archive->filename) + ": " + veld_errmsg(veld_get_error()));
      return -1;
    }
  }
  return count;
}

// ---- symbols the command line and the linker define -----------------------------

bool linker::define_command_line_symbols() {
  // Runs before any input, so add_symbols can report a clash with an input's strong definition. A
  // number defines an absolute symbol: --defsym=foo=0x10 gives 16.
  for (const symbol_definition &definition : options_.defsyms) {
    elf_link_hash_entry *eh = entry(definition.name.c_str());
    if (eh == nullptr) return false;
    eh->def_abfd = linker_abfd_;
    if (const auto number = parse_number(definition.value)) {
      eh->root.type = veld_link_hash_defined;
      eh->root.u.def.section = veld_abs_section_ptr();
      eh->root.u.def.value = *number;
      continue;
    }
    // A name makes the symbol an alias of that symbol, wherever it ends up.
    elf_link_hash_entry *other = entry(definition.value.c_str());
    if (other == nullptr) return false;
    // An alias of itself would make the alias chain a loop.
    if (other == eh) {
      error("--defsym=" + definition.name + "=" + definition.value +
            ": a symbol cannot be defined as itself");
      return false;
    }
    if (other->root.type == veld_link_hash_new) {
      other->root.type = veld_link_hash_undefined;
      note_undefined(other->root.root.string);
    }
    eh->root.type = veld_link_hash_indirect;
    eh->root.u.i.link = &other->root;
  }
  return true;
}

// The linker defines its symbols where the inputs refer to them without
// defining them.
void linker::claim_linker_symbols() {
  // Only names the inputs refer to and leave undefined are claimed; names --defsym aliases are
  // left alone. The value 0 is a placeholder that layout replaces.
  for (size_t i = 0; i < map::linker_symbol_names.size(); ++i) {
    elf_link_hash_entry *eh =
        elf_link_hash_lookup(info_.hash, map::linker_symbol_names[i], false);
    if (eh == nullptr || veld_link_hash_is_defined(&eh->root) ||
        eh->root.type == veld_link_hash_indirect)
      continue;
    eh->root.type = veld_link_hash_defined;
    eh->root.u.def.section = veld_abs_section_ptr();
    eh->root.u.def.value = 0;
    eh->def_abfd = linker_abfd_;
    linker_symbols_.push_back({&eh->root, static_cast<map::linker_symbol>(i)});
  }
}

// ---- placement ----------------------------------------------------------------------

bool linker::place_sections() {
  bool ok = true;
  for (auto &object : objects_) {
    for (veld_section *sec = object->abfd->section_first; sec != nullptr; sec = sec->next) {
      const auto drop = [&](const char *why) {
        // Sections sent to the absolute section count as discarded in every later step.
        sec->output_section = veld_abs_section_ptr();
        sec->output_offset = 0;
        if (why != nullptr) note("discarding " + object->name + "(" + sec->name + "): " + why);
      };
      // Dropped COMDAT copies go silently; add_object already noted them.
      if (object->dropped.contains(sec)) {
        drop(nullptr);
        continue;
      }
      if ((sec->flags & VELD_SEC_ALLOC) == 0) {
        drop("not allocated");
        continue;
      }
      // Placement is chosen by section name. A name without a rule is dropped when it matches a
      // --discard pattern or is empty, and is an error otherwise.
      const size_t rule = map::rule_for(sec->name);
      if (rule == map::no_rule) {
        const bool discarded = std::any_of(
            options_.discard_patterns.begin(), options_.discard_patterns.end(),
            [&](const std::string &p) { return support::fnmatch(p.c_str(), sec->name, 0) == 0; });
        if (discarded) {
          drop("--discard");
          continue;
        }
        if (sec->size == 0) {
          drop("empty, and the memory map does not place it");
          continue;
        }
        error(object->name + ": section " + sec->name +
              " is not placed by the memory map (--discard=PATTERN drops it)");
        ok = false;
        continue;
      }
      const region where = map::rules[rule].where;
      sec->output_section = out(where);
      placed(where).push_back({rule, sec, object.get()});
    }
  }
  // The sort is stable, so input order survives within a rule and the start-up object's sections
  // lead.
  for (auto &list : regions_)
    std::stable_sort(list.begin(), list.end(),
                     [](const placed_section &a, const placed_section &b) { return a.rule < b.rule; });

  // Common symbols go to the end of .bss, each at its alignment.
  if (!commons_.empty()) {
    // Common symbols get one section in the linker's descriptor, placed by the common rule in
    // .bss.
    common_section_ = veld_make_section_with_flags(linker_abfd_, "COMMON",
                                                   VELD_SEC_ALLOC | VELD_SEC_IS_COMMON);
    if (common_section_ == nullptr) {
      error("out of memory");
      return false;
    }
    veld_vma offset = 0;
    uint32_t power = 0;
    // Each symbol goes at its aligned offset, in first-seen order. For example, sizes 3 (power 0)
    // then 4 (power 2) go at 0 and 4, giving a section of size 8 and power 2.
    for (veld_link_hash_entry *h : commons_) {
      const veld_size size = h->u.c.size;
      const uint32_t align = h->u.c.alignment_power;
      offset = align_up(offset, align);
      power = std::max(power, align);
      h->type = veld_link_hash_defined;
      h->u.def.section = common_section_;
      h->u.def.value = offset;
      offset += size;
    }
    common_section_->size = offset;
    common_section_->alignment_power = power;
    common_section_->output_section = out(region::bss);
    // Placed with a null object, so relocation never touches it and garbage collection never
    // removes it.
    placed(region::bss).push_back({map::common_rule, common_section_, nullptr});
  }
  return ok;
}

// The sections of an input's local symbols, by symbol index.
std::vector<veld_section *> linker::local_sections(input_object &object) {
  // Sized by sh_info. A local symbol's section is null when undefined, and the absolute section
  // when absolute.
  const uint32_t locals = elf_tdata(object.abfd)->symtab_header.sh_info;
  std::vector<veld_section *> sections(locals, nullptr);
  for (uint32_t i = 0; i < locals && i < object.symbols.size(); ++i) {
    const uint32_t shndx = object.symbols[i].st_shndx;
    sections[i] = shndx == SHN_ABS_INTERNAL ? veld_abs_section_ptr()
                  : shndx == SHN_UNDEF     ? nullptr
                                           : veld_section_from_elf_index(object.abfd, shndx);
  }
  return sections;
}

// Keeps the sections the roots reach through relocations; the rest go.
bool linker::collect_garbage() {
  // Only placed input sections are in this map. Linker-made sections are not, and keep() ignores
  // them.
  std::unordered_map<veld_section *, input_object *> owner;
  for (auto &list : regions_)
    for (placed_section &p : list)
      if (p.object != nullptr) owner[p.sec] = p.object;
  std::unordered_set<veld_section *> kept;
  std::vector<veld_section *> work;
  // keep() queues a section the first time it is kept, so each section's relocations are read
  // once.
  const auto keep = [&](veld_section *sec) {
    if (sec != nullptr && owner.contains(sec) && kept.insert(sec).second) work.push_back(sec);
  };
  const auto keep_symbol = [&](const std::string &name) {
    elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, name.c_str(), false);
    if (eh == nullptr) return;
    veld_link_hash_entry *h = veld_link_real_entry(&eh->root);
    if (veld_link_hash_is_defined(h)) keep(h->u.def.section);
  };
  // Roots are the sections the memory map marks, the entry symbol's section unless the entry is a
  // number, and the sections of the -u names.
  for (auto &[sec, object] : owner)
    if (map::is_gc_root(sec->name)) keep(sec);
  if (options_.entry && !parse_number(*options_.entry)) keep_symbol(*options_.entry);
  for (const std::string &name : options_.undefined_symbols) keep_symbol(name);

  std::unordered_map<input_object *, std::vector<veld_section *>> locals_of;
  while (!work.empty()) {
    veld_section *sec = work.back();
    work.pop_back();
    if (sec->reloc_count == 0) continue;
    input_object *object = owner[sec];
    elf_internal_rela *relocs = _veld_elf_link_read_relocs(object->abfd, sec, true);
    if (relocs == nullptr) {
      error(place(object->abfd, sec, 0) + ": cannot read the relocations: " +
            veld_errmsg(veld_get_error()));
      return false;
    }
    auto found = locals_of.find(object);
    if (found == locals_of.end()) found = locals_of.emplace(object, local_sections(*object)).first;
    const std::vector<veld_section *> &local = found->second;
    veld_link_hash_entry **hashes = elf_sym_hashes(object->abfd);
    const uint32_t globals = elf_global_symbol_count(object->abfd);
    for (uint32_t i = 0; i < sec->reloc_count; ++i) {
      const uint32_t index = elf32_r_sym(relocs[i].r_info);
      // Indexes below the local count name a local symbol's section. Higher ones index the
      // object's hash slots offset by that count, and indexes past the globals are ignored.
      if (index < local.size()) {
        keep(local[index]);
      } else if (hashes != nullptr && index - local.size() < globals) {
        veld_link_hash_entry *h = hashes[index - local.size()];
        if (h == nullptr) continue;
        // Followed through aliases, so a --defsym alias keeps its target's section.
        h = veld_link_real_entry(h);
        if (veld_link_hash_is_defined(h)) keep(h->u.def.section);
      }
    }
  }

  for (auto &list : regions_) {
    // Unkept input sections leave their region and are sent to the absolute section. Those with
    // bytes are listed as removed.
    std::erase_if(list, [&](const placed_section &p) {
      if (p.object == nullptr || kept.contains(p.sec)) return false;
      p.sec->output_section = veld_abs_section_ptr();
      // Empty sections go unlisted: nothing was lost with them.
      if (p.sec->size != 0)
        result_.removed.push_back({p.object->name, p.sec->name, 0, p.sec->size});
      return true;
    });
  }
  return true;
}

// ---- layout ------------------------------------------------------------------------

void linker::layout() {
  using map::linker_symbol;
  auto &values = symbol_values_;
  const auto set = [&](linker_symbol s, veld_vma v) { values[static_cast<size_t>(s)] = v; };
  veld_vma follow = 0;
  for (size_t r = 0; r < map::region_count; ++r) {
    const map::region_def &def = map::regions[r];
    // A following region starts at the end of the one before it. The device's data origin moves
    // .data, and any --section-start for the region wins over both, the last matching one
    // counting.
    veld_vma start = def.follows ? follow : def.start;
    if (r == map::index(region::data) && device_.data_origin) start = *device_.data_origin;
    for (const auto &[section, address] : options_.section_starts)
      if (section == def.name) start = address;
    veld_vma dot = start;
    wrapped_[r] = false;
    const bool code = r == map::index(region::text);
    size_t group = map::no_rule;
    for (placed_section &p : regions_[r]) {
      // Program memory: each group starts at an even address, and the
      // constructor tables have their bounds.
      if (code && p.rule != group) {
        // In program memory, each rule group passed over aligns the dot to 2, and the constructor
        // and destructor bounds are set as their groups are passed. Empty tables therefore still
        // get bounds: with no constructors, ctors_start equals ctors_end.
        for (size_t g = group == map::no_rule ? 0 : group + 1; g <= p.rule; ++g) {
          dot = align_up(dot, 1);
          if (g == map::ctors_first) set(linker_symbol::ctors_start, dot);
          if (g == map::ctors_last + 1) set(linker_symbol::ctors_end, dot);
          if (g == map::dtors_first) set(linker_symbol::dtors_start, dot);
          if (g == map::dtors_last + 1) set(linker_symbol::dtors_end, dot);
        }
        group = p.rule;
      }
      dot = align_up(dot, p.sec->alignment_power);
      // Offsets are relative to the region's start.
      p.sec->output_offset = dot - start;
      // An end that wraps around the address space marks the region, and check_memory reports it.
      wrapped_[r] = wrapped_[r] || dot + p.sec->size < dot;
      dot += p.sec->size;
    }
    if (code) {
      // The remaining groups up to the one after the destructors are walked, so all four bounds
      // are set even when code ends early. The region then ends on an even address.
      for (size_t g = group == map::no_rule ? 0 : group + 1; g <= map::dtors_last + 1; ++g) {
        dot = align_up(dot, 1);
        if (g == map::ctors_first) set(linker_symbol::ctors_start, dot);
        if (g == map::ctors_last + 1) set(linker_symbol::ctors_end, dot);
        if (g == map::dtors_first) set(linker_symbol::dtors_start, dot);
        if (g == map::dtors_last + 1) set(linker_symbol::dtors_end, dot);
      }
      dot = align_up(dot, 1);
    }
    out_[r]->vma = start;
    out_[r]->lma = start;
    out_[r]->size = dot - start;
    follow = dot;
  }
  const veld_section *text = out(region::text), *data = out(region::data),
                     *bss = out(region::bss), *noinit = out(region::noinit);
  // The initial values of .data are loaded right after .text. The load symbols give that range,
  // while .data's own address is its place in RAM.
  const veld_vma load = text->vma + text->size;
  out_[map::index(region::data)]->lma = load;
  set(linker_symbol::etext, load);
  set(linker_symbol::data_start, data->vma);
  set(linker_symbol::data_end, data->vma + data->size);
  set(linker_symbol::data_load_start, load);
  set(linker_symbol::data_load_end, load + data->size);
  set(linker_symbol::bss_start, bss->vma);
  set(linker_symbol::bss_end, bss->vma + bss->size);
  set(linker_symbol::noinit_start, noinit->vma);
  set(linker_symbol::noinit_end, noinit->vma + noinit->size);
  set(linker_symbol::heap_start, noinit->vma + noinit->size);
  // Runs on every layout, so the claimed symbols follow each relaxation change.
  for (const auto &[h, which] : linker_symbols_) h->u.def.value = values[static_cast<size_t>(which)];
}

// ---- relaxation ------------------------------------------------------------------

// The back end ends the process when a call it would shorten is not a
// CALL or JMP word; such an object is refused here first.
bool linker::check_calls(input_object &object, veld_section *sec) {
  veld *abfd = object.abfd;
  // Only objects prepared for relaxation, with relocations and contents, are checked. Other
  // sections pass.
  if ((elf_tdata(abfd)->file_header.e_flags & EF_AVR_LINKRELAX_PREPARED) == 0 ||
      sec->reloc_count == 0 || sec->size == 0 || (sec->flags & VELD_SEC_HAS_CONTENTS) == 0)
    return true;
  elf_internal_rela *relocs = _veld_elf_link_read_relocs(abfd, sec, true);
  // Contents are cached so that relaxation, relocation and collect_output all work on the same
  // buffer.
  veld_byte *contents = elf_cached_contents(sec);
  if (contents == nullptr && veld_malloc_and_get_section(abfd, sec, &contents) &&
      contents != nullptr)
    elf_cache_contents(sec, contents);
  if (relocs == nullptr || contents == nullptr) {
    error(place(abfd, sec, 0) + ": cannot read the section for relaxation: " +
          veld_errmsg(veld_get_error()));
    return false;
  }
  constexpr uint32_t R_AVR_CALL = 18;
  for (uint32_t i = 0; i < sec->reloc_count; ++i) {
    const elf_internal_rela &rel = relocs[i];
    // Calls whose four bytes do not fit in the section are not tested.
    if (elf32_r_type(rel.r_info) != R_AVR_CALL || uint64_t{rel.r_offset} + 4 > sec->size)
      continue;
    const veld_byte low = contents[rel.r_offset], high = contents[rel.r_offset + 1];
    // The byte test for the words the back end treats as CALL or JMP. The instruction word is
    // little-endian, so the second byte is its high half.
    const bool call_or_jmp =
        (high & 0x94) == 0x94 && ((low & 0x0E) == 0x0E || (low & 0x0E) == 0x0C);
    if (!call_or_jmp) {
      error(place(abfd, sec, rel.r_offset) +
            ": R_AVR_CALL on a word that is neither CALL nor JMP; the object cannot be relaxed");
      return false;
    }
  }
  return true;
}

bool linker::relax() {
  std::vector<placed_section> &text = placed(region::text);
  for (placed_section &p : text) {
    // rawsize keeps the size from before any shrinking.
    if (p.sec->rawsize == 0) p.sec->rawsize = p.sec->size;
    // Every section is checked before any is relaxed, so a refused object leaves nothing
    // half-relaxed.
    if (p.object != nullptr && !check_calls(*p.object, p.sec)) return false;
  }
  const veld_vma before = out(region::text)->size;
  // Passes repeat until one changes nothing. That final pass is counted in relax_passes too.
  for (bool again = true; again;) {
    again = false;
    ++result_.relax_passes;
    // Each section is relaxed with the addresses of the code before it
    // current: the layout is made anew after every change.
    for (placed_section &p : text) {
      // The COMMON section has no object and is not relaxed.
      if (p.object == nullptr) continue;
      bool changed = false;
      veld *abfd = p.object->abfd;
      if (!abfd->target->relax_section(abfd, p.sec, &info_, &changed)) {
        error(place(abfd, p.sec, 0) + ": relaxation failed: " +
              veld_errmsg(veld_get_error()));
        return false;
      }
      // Relaying out right away gives the next section, and the claimed symbols, the new
      // addresses.
      if (changed) layout();
      again = again || changed;
    }
  }
  // Bytes saved. This is negative if relaxation made .text grow.
  result_.relax_saved = int64_t{before} - int64_t{out(region::text)->size};
  return true;
}

// ---- relocation ------------------------------------------------------------------

bool linker::relocate_section(input_object &object, veld_section *sec) {
  veld *abfd = object.abfd;
  // The cached contents are the ones relaxation may have changed, so they are preferred to a fresh
  // read.
  veld_byte *contents = elf_cached_contents(sec);
  if (sec->size == 0) return true;
  if (contents == nullptr) {
    if (!veld_malloc_and_get_section(abfd, sec, &contents) || contents == nullptr) {
      error(place(abfd, sec, 0) + ": cannot read the section: " + veld_errmsg(veld_get_error()));
      return false;
    }
    // Cached so that collect_output copies the relocated bytes.
    elf_cache_contents(sec, contents);
  }
  if (sec->reloc_count == 0) return true;
  elf_internal_rela *relocs = _veld_elf_link_read_relocs(abfd, sec, true);
  if (relocs == nullptr) {
    error(place(abfd, sec, 0) + ": cannot read the relocations: " +
          veld_errmsg(veld_get_error()));
    return false;
  }
  // The local symbols as the link keeps them (relaxation moves them).
  const elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  // Relaxation may have cached adjusted local symbols. Otherwise the object's own locals are
  // copied in, so the back end and odd_target both see a cached table.
  elf_internal_symbol *locals = elf_cached_local_syms(abfd);
  if (locals == nullptr && symtab.sh_info != 0) {
    locals = static_cast<elf_internal_symbol *>(
        veld_malloc2(symtab.sh_info, sizeof(elf_internal_symbol)));
    if (locals == nullptr) return false;
    std::copy(object.symbols.begin(), object.symbols.begin() + symtab.sh_info, locals);
    elf_cached_local_syms(abfd) = locals;
  }
  std::vector<veld_section *> sections = local_sections(object);
  // Makes the relocations available to reports about this section for the duration of the call
  // only.
  current_relocs_ = relocs;
  current_count_ = sec->reloc_count;
  current_section_ = sec;
  const auto relocate = elf_backend(abfd)->relocate_section;
  // The output descriptor given to the back end is the linker's own.
  const bool ok = relocate != nullptr && relocate(linker_abfd_, &info_, abfd, sec, contents,
                                                   relocs, locals, sections.data());
  current_relocs_ = nullptr;
  current_section_ = nullptr;
  return ok;
}

bool linker::relocate() {
  for (size_t r = 0; r < map::region_count; ++r) {
    // Regions that are not loaded are never relocated, nor are sections without contents or made
    // by the linker.
    if (!map::regions[r].loaded) continue;
    for (placed_section &p : regions_[r])
      if (p.object != nullptr && (p.sec->flags & VELD_SEC_HAS_CONTENTS) != 0 &&
          !relocate_section(*p.object, p.sec))
        return false;
  }
  return true;
}

// ---- device limits ---------------------------------------------------------------

// The value of a defined symbol, if it is.
std::optional<veld_vma> linker::defined_value(const char *name) {
  // Follows aliases. The value returned is the symbol's final address.
  elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, name, false);
  if (eh == nullptr) return std::nullopt;
  veld_link_hash_entry *h = veld_link_real_entry(&eh->root);
  if (!veld_link_hash_is_defined(h)) return std::nullopt;
  return _veld_link_entry_address(h);
}

// The region symbols the inputs define (absolute, usually weak in the
// start-up object, so that --defsym overrides them) win over the note.
void linker::read_device_facts() {
  // A symbol overrides the note. For example, with a note saying 0x800 bytes of RAM, --defsym
  // __DATA_REGION_LENGTH__=0x400 gives 0x400. __DATA_REGION_ORIGIN__ is taken as it stands,
  // without the base the note adds.
  if (auto v = defined_value("__TEXT_REGION_LENGTH__")) device_.flash_size = *v;
  if (auto v = defined_value("__DATA_REGION_ORIGIN__")) device_.data_origin = *v;
  if (auto v = defined_value("__DATA_REGION_LENGTH__")) device_.ram_size = *v;
  if (auto v = defined_value("__EEPROM_REGION_LENGTH__")) device_.eeprom_size = *v;
  result_.device = device_.name;
}

// How much of each region the program takes.
void linker::measure_regions() {
  // FLASH holds .text plus the initial values of .data. Its limit is the device's flash size, or
  // else the most the machine has.
  const veld_size text = out(region::text)->size, data = out(region::data)->size;
  const auto size_of = [&](region r) { return uint64_t{out(r)->size}; };
  std::optional<uint64_t> flash = device_.flash_size;
  if (!flash) {
    note("no device facts in the inputs: program memory is taken as " +
         std::to_string(memory_of(mach_).program_bytes) + " bytes, the most an " +
         memory_of(mach_).name + " device has; RAM and EEPROM are not checked");
  }
  result_.regions.push_back(
      {"FLASH", uint64_t{text} + data, flash ? flash : uint64_t{memory_of(mach_).program_bytes}});
  // RAM and EEPROM have a limit only when the device gives one.
  result_.regions.push_back({"RAM", uint64_t{data} + size_of(region::bss) + size_of(region::noinit),
                             device_.ram_size ? std::optional<uint64_t>(*device_.ram_size)
                                              : std::nullopt});
  result_.regions.push_back({"EEPROM", size_of(region::eeprom),
                             device_.eeprom_size ? std::optional<uint64_t>(*device_.eeprom_size)
                                                 : std::nullopt});
  constexpr std::array<std::pair<const char *, region>, 3> small = {{
      {"FUSE", region::fuse}, {"LOCK", region::lock}, {"SIGNATURE", region::signature}}};
  for (const auto &[name, r] : small) {
    const auto size = defined_value(("__" + std::string(name) + "_REGION_LENGTH__").c_str());
    // Fuse, lock and signature regions are listed only when a length symbol defines them or they
    // hold bytes.
    if (size || size_of(r) != 0)
      result_.regions.push_back(
          {name, size_of(r), size ? std::optional<uint64_t>(*size) : std::nullopt});
  }
}

bool linker::check_memory() {
  bool ok = true;
  constexpr std::array<std::pair<const char *, const char *>, 6> contents = {{
      {"FLASH", ".text and .data take"},
      {"RAM", ".data, .bss and .noinit take"},
      {"EEPROM", ".eeprom takes"},
      {"FUSE", ".fuse takes"},
      {"LOCK", ".lock takes"},
      {"SIGNATURE", ".signature takes"},
  }};
  // Regions without a limit, or within it, pass. For example, 8200 bytes used of 0x2000 overflows
  // by 8 bytes.
  for (const region_usage &usage : result_.regions) {
    if (!usage.size || usage.used <= *usage.size) continue;
    std::string what = "its contents take";
    for (const auto &[name, text] : contents)
      if (usage.name == name) what = text;
    std::string size = count_of_bytes(*usage.size);
    if (usage.name == "FLASH" && !device_.flash_size)
      size += std::string(" (the most an ") + memory_of(mach_).name + " device has)";
    error("region " + usage.name + " of " + size + " overflowed by " +
          count_of_bytes(usage.used - *usage.size) + ": " + what + " " +
          std::to_string(usage.used));
    ok = false;
  }
  // A non-empty .data, .bss or .noinit must lie within data memory.
  for (region r : {region::data, region::bss, region::noinit}) {
    const veld_section *s = out(r);
    const uint64_t end = uint64_t{s->vma} + s->size;
    if (s->size != 0 && (s->vma < map::data_memory_base || end > map::data_memory_end)) {
      error(std::string("data memory overflow: ") + s->name + " spans " + hex(s->vma) + " to " +
            hex(end) + ", outside data memory (" + hex(map::data_memory_base) + " to " +
            hex(map::data_memory_end) + ")");
      ok = false;
    }
  }
  // EEPROM, fuses, lock bits and signature each have 64 KiB of address
  // space; no region may pass the end of the 32-bit space.
  for (size_t r = 0; r < map::region_count; ++r) {
    const veld_section *s = out_[r];
    // Relies on the map listing EEPROM and the regions after it last.
    const bool small = r >= map::index(region::eeprom);
    if (wrapped_[r] || (small && s->size > 0x10000)) {
      error(std::string("address space overflow: ") + s->name + " is " +
            (wrapped_[r] ? std::string("larger than 4 GiB") : count_of_bytes(s->size)) +
            (small ? ", more than the 65536 bytes of its address space" : ""));
      ok = false;
    }
  }
  return ok;
}

bool linker::find_entry() {
  if (!options_.entry) return true;
  // A numeric entry is taken as the address itself. Otherwise the symbol must be defined.
  if (const auto number = parse_number(*options_.entry)) {
    result_.entry = *number;
    return true;
  }
  const elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, options_.entry->c_str(), false);
  if (eh == nullptr || !veld_link_hash_is_defined(&eh->root)) {
    error("entry symbol '" + shown(options_.entry->c_str()) + "' is not defined");
    return false;
  }
  result_.entry = _veld_link_entry_address(&eh->root);
  return true;
}

// ---- the result ---------------------------------------------------------------------

struct symbol_walk {
  linker *self;
  std::vector<output_symbol> *symbols;
  const std::array<int, map::region_count> *index_of;
  const std::array<veld_section *, map::region_count> *outs;
};

// Gives the position in result_.sections of the region an input section was placed in. It returns
// -1 for null, for a discarded section, and for an empty region that was not listed.
int output_index(const std::array<veld_section *, map::region_count> &outs,
                 const std::array<int, map::region_count> &index_of, const veld_section *sec) {
  if (sec == nullptr) return -1;
  for (size_t r = 0; r < map::region_count; ++r)
    if (outs[r] == sec->output_section) return index_of[r];
  return -1;
}

void linker::collect_output() {
  std::array<int, map::region_count> index_of;
  index_of.fill(-1);
  for (size_t r = 0; r < map::region_count; ++r) {
    const veld_section *o = out_[r];
    // Empty regions are left out, except .text, which is always listed.
    if (o->size == 0 && r != map::index(region::text)) continue;
    output_section section;
    section.name = map::regions[r].name;
    section.address = o->vma;
    section.load_address = o->lma;
    section.size = o->size;
    section.loaded = map::regions[r].loaded;
    section.code = r == map::index(region::text);
    // Loaded regions start as zero bytes. Sections without contents or cached data stay zero.
    if (section.loaded) section.bytes.assign(o->size, 0);
    for (const placed_section &p : regions_[r]) {
      const veld_vma at = o->vma + p.sec->output_offset;
      section.inputs.push_back({p.object != nullptr ? p.object->name : "veldlink", p.sec->name,
                                at, p.sec->size});
      const veld_byte *contents =
          p.object != nullptr ? elf_cached_contents(p.sec) : nullptr;
      if (section.loaded && contents != nullptr && (p.sec->flags & VELD_SEC_HAS_CONTENTS) != 0)
        std::copy(contents, contents + p.sec->size, section.bytes.begin() + p.sec->output_offset);
    }
    index_of[r] = static_cast<int>(result_.sections.size());
    result_.sections.push_back(std::move(section));
  }

  // Local symbols of the kept sections, input by input, then the globals.
  std::vector<output_symbol> &symbols = result_.symbols;
  for (auto &object : objects_) {
    veld *abfd = object->abfd;
    const elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
    const elf_internal_symbol *cached = elf_cached_local_syms(abfd);
    // Starts at 1 to skip the null symbol. Relaxation's cached copy is preferred, since it holds
    // moved values.
    for (uint32_t i = 1; i < symtab.sh_info && i < object->symbols.size(); ++i) {
      const elf_internal_symbol &sym = cached != nullptr ? cached[i] : object->symbols[i];
      const unsigned type = sym.st_info & 0xF;
      // Section, file, undefined and unnamed symbols are not listed.
      if (type == STT_SECTION || type == STT_FILE || sym.st_shndx == SHN_UNDEF) continue;
      const char *name = veld_elf_string_from_elf_section(abfd, symtab.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') continue;
      output_symbol out_sym{name, sym.st_value, sym.st_size, static_cast<unsigned char>(type)};
      if (sym.st_shndx != SHN_ABS_INTERNAL) {
        veld_section *sec = veld_section_from_elf_index(abfd, sym.st_shndx);
        // Symbols of discarded sections are left out. Kept ones are rebased to their output
        // address.
        if (sec == nullptr || sec->output_section == nullptr || discarded_section(sec) ||
            sec->output_section == veld_abs_section_ptr())
          continue;
        out_sym.value += sec->output_section->vma + sec->output_offset;
        out_sym.section = output_index(out_, index_of, sec);
      }
      symbols.push_back(std::move(out_sym));
    }
  }
  const size_t first_global = symbols.size();
  symbol_walk walk{this, &symbols, &index_of, &out_};
  veld_hash_traverse(
      &info_.hash->table,
      [](veld_hash_entry *entry, void *data) {
        auto &w = *static_cast<symbol_walk *>(data);
        auto *eh = reinterpret_cast<elf_link_hash_entry *>(entry);
        const veld_link_hash_entry *h = &eh->root;
        // Only defined entries are listed. Absolute ones are always kept; others only when their
        // section was placed.
        if (!veld_link_hash_is_defined(h)) return true;
        veld_section *sec = h->u.def.section;
        const bool absolute = sec == veld_abs_section_ptr();
        if (!absolute && (sec == nullptr || sec->output_section == nullptr ||
                          sec->output_section == veld_abs_section_ptr()))
          return true;
        output_symbol out_sym{entry->string, _veld_link_entry_address(h), eh->size, eh->type,
                              true, h->type == veld_link_hash_defweak};
        if (!absolute) out_sym.section = output_index(*w.outs, *w.index_of, sec);
        w.symbols->push_back(std::move(out_sym));
        return true;
      },
      &walk);
  // Only the globals are sorted, by address and then name. The locals keep their input order.
  std::stable_sort(symbols.begin() + static_cast<ptrdiff_t>(first_global), symbols.end(),
                   [](const output_symbol &a, const output_symbol &b) {
                     return a.value != b.value ? a.value < b.value : a.name < b.name;
                   });
  // The output claims the relax-prepared flag only when relaxation was asked for and every input
  // had it.
  result_.elf_flags = mach_ | (options_.relax && all_relaxable_ ? EF_AVR_LINKRELAX_PREPARED : 0);
}

link_result linker::run() {
  // The link is never relocatable. Unresolved symbols produce errors through on_undefined.
  info_.relocatable = false;
  info_.keep_memory = true;
  info_.unresolved_syms_in_objects = RM_GENERATE_ERROR;
  info_.callbacks = &callbacks_;
  info_.user_data = this;
  if (target_ == nullptr) {
    error("the elf32-avr target is not in this build");
    return std::move(result_);
  }
  // The linker's descriptor owns every section it makes, and the hash table is created against it.
  linker_abfd_ = _veld_new_veld();
  if (linker_abfd_ != nullptr) {
    linker_abfd_->filename = "veldlink";
    info_.hash = target_->link_hash_table_create(linker_abfd_);
  }
  if (info_.hash == nullptr || linker_abfd_ == nullptr) {
    error("out of memory");
    return std::move(result_);
  }
  for (size_t r = 0; r < map::region_count; ++r) {
    // One output section per region, made even if a name repeats.
    out_[r] = veld_make_section_anyway_with_flags(linker_abfd_, map::regions[r].name,
                                                  VELD_SEC_ALLOC);
    if (out_[r] == nullptr) {
      error("out of memory");
      return std::move(result_);
    }
  }
  // Command-line symbols come before the inputs, so that clashes and aliases are seen as symbols
  // are added.
  if (!define_command_line_symbols() || !read_inputs()) return std::move(result_);
  if (objects_.empty()) {
    error("no input objects");
    return std::move(result_);
  }
  if (!place_sections()) return std::move(result_);
  if (options_.gc_sections && !collect_garbage()) return std::move(result_);
  // Claimed after garbage collection and before layout, which gives them their values.
  claim_linker_symbols();
  read_device_facts();
  layout();
  if (options_.relax && !relax()) return std::move(result_);
  // A final layout runs whether or not relaxation ran or changed anything.
  layout();
  // Stops when the callbacks recorded errors, even though relocation itself returned true.
  if (!relocate() || errors_ != 0 || result_.has_errors()) return std::move(result_);
  measure_regions();
  if (!check_memory() || !find_entry()) return std::move(result_);
  collect_output();
  result_.ok = true;
  return std::move(result_);
}

}  // namespace

// A new linker for each call. Its result is moved out before the linker is destroyed.
link_result link(const options &options) {
  linker the_link(options);
  return the_link.run();
}

}  // namespace veldlink
