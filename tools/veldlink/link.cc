// The AVR link: reads the inputs, takes archive members that define what
// is still undefined, resolves the global symbols, lays the input sections
// out in the fixed order of the memory map, relaxes code when asked,
// applies the relocations and writes the image through the library's
// image writers.
#include "tools/veldlink/link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "support/replace_file.h"
#include "veld/elf-link.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"

namespace veldlink {

// Every diagnostic goes to stderr as one line: the tool's name and a colon, the formatted message,
// then a newline added here, so callers pass no trailing newline.
void error(const char *format, ...) {
  std::fputs("veldlink: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

namespace {

// ---- the memory map -------------------------------------------------------------

enum class region { text, data, bss, noinit, discard };

// One placement rule: sections whose names match the pattern go to the given region, and their
// group's position follows from the rule's index in placement_rules.
struct placement_rule {
  std::string_view pattern;
  bool prefix;  // the pattern is a name prefix, else the whole name
  region where;
};

// Output sections hold their input sections group by group in this order,
// each group in input order.
constexpr std::array<placement_rule, 35> placement_rules = {{
    {".vectors", false, region::text},
    {".progmem", true, region::text},
    {".trampolines", false, region::text},
    {".jumptables", true, region::text},
    {".lowtext", true, region::text},
    {".init0", false, region::text},
    {".init1", false, region::text},
    {".init2", false, region::text},
    {".init3", false, region::text},
    {".init4", false, region::text},
    {".init5", false, region::text},
    {".init6", false, region::text},
    {".init7", false, region::text},
    {".init8", false, region::text},
    {".init9", false, region::text},
    {".text", false, region::text},
    {".text.", true, region::text},
    {".fini9", false, region::text},
    {".fini8", false, region::text},
    {".fini7", false, region::text},
    {".fini6", false, region::text},
    {".fini5", false, region::text},
    {".fini4", false, region::text},
    {".fini3", false, region::text},
    {".fini2", false, region::text},
    {".fini1", false, region::text},
    {".fini0", false, region::text},
    {".data", false, region::data},
    {".data.", true, region::data},
    {".rodata", false, region::data},
    {".rodata.", true, region::data},
    {".bss", false, region::bss},
    {".bss.", true, region::bss},
    {".noinit", true, region::noinit},
    {"", true, region::discard},
}};

// The last rule has an empty prefix pattern, so it would match every name; rule_for never tests it
// and returns its index only when no other rule matched.
constexpr size_t discard_rule = placement_rules.size() - 1;

// Returns the index of the first matching rule, so order matters. ".text.main" fails the exact
// ".text" test and matches the ".text." prefix, giving 16. ".textfoo" and ".comment" match nothing
// and get discard_rule.
size_t rule_for(std::string_view name) {
  for (size_t i = 0; i < discard_rule; ++i) {
    const placement_rule &rule = placement_rules[i];
    if (rule.prefix ? name.starts_with(rule.pattern) : name == rule.pattern) return i;
  }
  return discard_rule;
}

// The symbols the linker defines, in the order layout() computes them.
constexpr std::array<const char *, 8> linker_symbol_names = {
    "_etext",      "__data_start", "__data_end", "__data_load_start",
    "__data_load_end", "__bss_start", "__bss_end", "__heap_start"};

// Data-memory addresses are offset by this base. check_memory requires each non-empty data-side
// region to lie between it and data_memory_end.
constexpr veld_vma data_memory_base = 0x800000;
// Where .data starts in layout() unless a section start is given; .bss and .noinit then follow it.
constexpr veld_vma default_data_start = 0x800100;
constexpr veld_vma data_memory_end = 0x810000;

struct machine_memory {
  uint32_t mach;
  const char *name;
  veld_vma program_bytes;
};

// The most program memory any device of each AVR machine has.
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

// Finds the table entry for a machine. An unknown machine number falls back to the second entry
// (avr2) rather than failing.
const machine_memory &memory_of(uint32_t mach) {
  for (const machine_memory &m : machine_memories)
    if (m.mach == mach) return m;
  return machine_memories[1];
}

// Rounds up to a multiple of 2^power. For example, value 5 with power 2 gives mask 3, and (5+3)&~3
// = 8. Values already aligned stay as they are. Powers of 32 or more leave the value unchanged.
veld_vma align_up(veld_vma value, uint32_t power) {
  if (power >= 32) return value == 0 ? 0 : value;
  const veld_vma mask = (veld_vma{1} << power) - 1;
  return (value + mask) & ~mask;
}

// Numbers as C writes them: decimal, 0x hexadecimal or 0 octal.
std::optional<veld_vma> parse_number(const std::string &text) {
  // strtoull with base 0 takes "0x10" as 16 and "010" as 8. A trailing character ("12abc"), a
  // value above 32 bits, or a leading minus (which strtoull would wrap) all give nullopt, and
  // callers then treat the text as a symbol name.
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-')
    return std::nullopt;
  return static_cast<veld_vma>(value);
}

// ---- inputs ------------------------------------------------------------------------

struct input_object {
  // Not owned here: top-level files are closed through opened_, and archive members are reached
  // through their archive.
  veld *abfd;
  std::string name;                         // "file" or "archive(member)"
  std::vector<elf_internal_symbol> symbols;  // the whole table, null symbol first
};

// A section's place in its region. A null object marks the linker's COMMON section, which is never
// relaxed, relocated or copied into the image.
struct placed_section {
  veld_section *sec;
  input_object *object;  // null for linker-made sections
};

struct common_symbol {
  veld_link_hash_entry *entry;
};

// Names an input in reports: "lib.a(x.o)" for an archive member, the plain filename otherwise.
std::string describe(const veld *abfd) {
  if (abfd->parent_archive != nullptr)
    return std::string(abfd->parent_archive->filename) + "(" + abfd->filename + ")";
  return abfd->filename;
}

// Relocation types at or past R_AVR_max have no howto entry, so they are reported by number.
std::string reloc_name(uint32_t type) {
  if (type < R_AVR_max) return elf_avr_howto_table[type].name;
  return "relocation type " + std::to_string(type);
}

// Owns one link from the options to the written image. run() drives the phases in a fixed order,
// and the library reports problems back through the static callbacks, which reach this object via
// active_.
class linker {
 public:
  explicit linker(const link_options &options) : options_(options) {}
  ~linker();
  bool run(link_summary &summary);

  // Report callbacks of the library, reaching the linker through the link
  // information record.
  static bool on_reloc_overflow(veld_link_info *, veld_link_hash_entry *, const char *name,
                                const char *reloc, veld_vma, veld *abfd, veld_section *sec,
                                veld_vma offset);
  // Counts an error and returns true so the library goes on; run() checks errors_ once relocation
  // is done.
  static bool on_undefined(veld_link_info *, const char *name, veld *abfd, veld_section *sec,
                           veld_vma offset, bool error);
  static bool on_warning(veld_link_info *, const char *message, const char *name, veld *abfd,
                         veld_section *sec, veld_vma offset);
  // Reached without a linker pointer, so it works through active_.
  static void on_einfo(const char *format, ...);

 private:
  bool open_inputs();
  bool add_object(veld *abfd);
  bool search_archive(veld *archive);
  bool member_is_wanted(veld *member);
  bool add_symbols(input_object &object);
  bool place_sections();
  bool define_command_line_symbols();
  void claim_linker_symbols();
  void layout();
  bool relax();
  bool relocate();
  bool relocate_section(input_object &object, veld_section *sec);
  bool check_memory();
  bool write_image();
  std::string place(veld *abfd, veld_section *sec, veld_vma offset) const;
  std::string reloc_at(veld_section *sec, veld_vma offset) const;
  // Creates the entry when the name is new; returns null only when the table cannot grow.
  elf_link_hash_entry *entry(const char *name) {
    return elf_link_hash_lookup(info_.hash, name, true);
  }

  const link_options &options_;
  // These take no instance: the callbacks find the link through active_.
  veld_link_callbacks callbacks_{on_reloc_overflow, on_undefined, on_warning, on_einfo};
  veld_link_info info_{};
  // Only the files named on the command line. Archive members are not added here.
  std::vector<veld *> opened_;  // files opened by name, closed at the end
  std::vector<std::unique_ptr<input_object>> objects_;
  // Each member that has been format-checked once maps to whether it has been taken, so later
  // archive passes neither re-check nor re-add it.
  std::unordered_map<veld *, bool> scanned_members_;
  // Common symbols still undefined by a real definition, in the order they first appeared.
  // place_sections lays them out in this order.
  std::vector<veld_link_hash_entry *> commons_;
  // Each claimed linker symbol with its index into linker_symbol_names, which is also its index
  // into the values array in layout().
  std::vector<std::pair<veld_link_hash_entry *, size_t>> linker_symbols_;
  // Indexed by the region enum value (text 0 to noinit 3); each region lists its sections in final
  // output order.
  std::array<std::vector<placed_section>, 4> regions_;
  veld *linker_abfd_ = nullptr;   // owns the sections the linker makes
  veld_section *out_[4] = {};    // the output sections, in linker_abfd_
  veld_section *common_section_ = nullptr;
  // Program-memory address where the .data bytes are stored, right after the end of .text.
  veld_vma data_load_ = 0;
  // Replaced by the first input's machine and then by any input's machine with more program
  // memory.
  uint32_t mach_ = veld_mach_avr2;
  bool have_mach_ = false;
  // Counted by the report callbacks and on_einfo. A nonzero count after relocation fails the link.
  int errors_ = 0;
  // The relocations being applied, for naming them in reports.
  const elf_internal_rela *current_relocs_ = nullptr;
  uint32_t current_count_ = 0;
  veld_section *current_section_ = nullptr;
  link_summary *summary_ = nullptr;

  // Set by run() and cleared by the destructor, so only one linker can be running at a time.
  static linker *active_;
};

linker *linker::active_ = nullptr;

// Cached per-object data is freed while the objects are still open and before the hash table goes.
// Files are closed in the reverse of their opening order, and the linker's own section holder is
// deleted last.
linker::~linker() {
  for (auto &object : objects_) _veld_elf_link_free_cached(object->abfd);
  if (info_.hash != nullptr) elf32_avr_link_hash_table_free(info_.hash);
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) veld_close(*it);
  if (linker_abfd_ != nullptr) _veld_delete_veld(linker_abfd_);
  active_ = nullptr;
}

// Formats a location such as "lib.a(x.o): .text+0x1c" for reports.
std::string linker::place(veld *abfd, veld_section *sec, veld_vma offset) const {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "+0x%" PRIx32, offset);
  return describe(abfd) + ": " + (sec != nullptr ? sec->name : "?") + buffer;
}

// Linear search of the relocations being applied for one at this offset. Outside relocate_section,
// or for another section, it falls back to the generic word "relocation".
std::string linker::reloc_at(veld_section *sec, veld_vma offset) const {
  if (sec == current_section_ && current_relocs_ != nullptr)
    for (uint32_t i = 0; i < current_count_; ++i)
      if (current_relocs_[i].r_offset == offset)
        return reloc_name(elf32_r_type(current_relocs_[i].r_info));
  return "relocation";
}

bool linker::on_reloc_overflow(veld_link_info *, veld_link_hash_entry *, const char *name,
                               const char *reloc, veld_vma, veld *abfd, veld_section *sec,
                               veld_vma offset) {
  error("%s: %s against '%s': relocation overflow (the value does not fit the field)",
        active_->place(abfd, sec, offset).c_str(), reloc, name);
  ++active_->errors_;
  return true;
}

bool linker::on_undefined(veld_link_info *, const char *name, veld *abfd, veld_section *sec,
                          veld_vma offset, bool) {
  error("%s: %s against '%s': undefined symbol", active_->place(abfd, sec, offset).c_str(),
        active_->reloc_at(sec, offset).c_str(), name);
  ++active_->errors_;
  return true;
}

bool linker::on_warning(veld_link_info *, const char *message, const char *name, veld *abfd,
                        veld_section *sec, veld_vma offset) {
  error("%s: %s against '%s': %s", active_->place(abfd, sec, offset).c_str(),
        active_->reloc_at(sec, offset).c_str(), name != nullptr ? name : "(null)", message);
  ++active_->errors_;
  return true;
}

// Copies the format text with %P replaced and %F removed. Other % directives are written
// literally, and the variable arguments are not read.
void linker::on_einfo(const char *format, ...) {
  // The link's own directives: %P is the program, %F ends the link.
  std::string text;
  bool fatal = false;
  for (const char *p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'P') {
      text += "veldlink";
      ++p;
    } else if (p[0] == '%' && p[1] == 'F') {
      fatal = true;
      ++p;
    } else {
      text += *p;
    }
  }
  std::fputs(text.c_str(), stderr);
  // Every message counts as an error while a link is active.
  if (active_ != nullptr) ++active_->errors_;
  // Exits after the message is printed, so the destructor never runs on this path.
  if (fatal) std::exit(1);
}

// ---- reading the inputs -----------------------------------------------------------

bool linker::open_inputs() {
  // Inputs are handled strictly in command-line order. An archive is searched only against the
  // symbols still undefined when it is reached, so an object listed after it cannot pull members
  // from it.
  for (const std::string &name : options_.inputs) {
    veld *abfd = veld_openr(name.c_str(), "elf32-avr");
    if (abfd == nullptr) {
      error("%s: %s", name.c_str(), veld_errmsg(veld_get_error()));
      return false;
    }
    // Recorded before any format check, so a file that fails is still closed by the destructor.
    opened_.push_back(abfd);
    if (veld_check_format(abfd, veld_archive)) {
      if (!search_archive(abfd)) return false;
      continue;
    }
    if (!veld_check_format(abfd, veld_object)) {
      error("%s: %s", name.c_str(), veld_errmsg(veld_get_error()));
      return false;
    }
    if (!add_object(abfd)) return false;
  }
  return true;
}

// Requires the AVR ELF target, an object (not archive) format and a relocatable ELF type. Both the
// current and the old AVR machine numbers are accepted.
bool is_avr_relocatable(veld *abfd) {
  if (abfd->target != &veld_elf32_avr_vec || abfd->format != veld_object) return false;
  const elf_file_header &ehdr = elf_tdata(abfd)->file_header;
  return ehdr.e_type == ET_REL && (ehdr.e_machine == EM_AVR || ehdr.e_machine == EM_AVR_OLD);
}

// Checks the object, copies its symbol table, updates the chosen machine, links the file into the
// library's input list and enters its global symbols.
bool linker::add_object(veld *abfd) {
  if (!is_avr_relocatable(abfd)) {
    error("%s: not an AVR relocatable object", describe(abfd).c_str());
    return false;
  }
  auto object = std::make_unique<input_object>();
  object->abfd = abfd;
  object->name = describe(abfd);
  elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  // Only 16-byte entries are read. For example, sh_size 160 gives 10 symbols; any other entry size
  // gives none.
  const uint32_t count = symtab.sh_entsize == 16 ? symtab.sh_size / 16 : 0;
  if (count != 0) {
    elf_internal_symbol *syms =
        veld_elf_get_elf_syms(abfd, &symtab, count, 0, nullptr, nullptr, nullptr);
    if (syms == nullptr) {
      error("%s: cannot read the symbol table: %s", object->name.c_str(),
            veld_errmsg(veld_get_error()));
      return false;
    }
    // The library hands back malloc'd memory, so it is copied and freed right away.
    object->symbols.assign(syms, syms + count);
    std::free(syms);
  }
  // sh_info is the index of the first global symbol, so it cannot exceed the symbol count.
  if (symtab.sh_info > count) {
    error("%s: the symbol table claims %" PRIu32 " local symbols of %" PRIu32,
          object->name.c_str(), symtab.sh_info, count);
    return false;
  }
  const uint32_t mach = veld_get_mach(abfd);
  // Keeps the machine with the most program memory. On a tie the earlier one stays.
  if (!have_mach_ || memory_of(mach).program_bytes > memory_of(mach_).program_bytes) mach_ = mach;
  have_mach_ = true;
  abfd->link_next = info_.input_bfds;
  info_.input_bfds = abfd;
  objects_.push_back(std::move(object));
  return add_symbols(*objects_.back());
}

constexpr unsigned STB_LOCAL = 0, STB_WEAK = 2;
constexpr uint32_t SHN_UNDEF = 0, SHN_ABS_INTERNAL = 0xFFFFFFF1, SHN_COMMON_INTERNAL = 0xFFFFFFF2;

// Resolves each global symbol against the hash table. An undefined reference never overrides a
// definition, commons merge, a strong definition conflicts with an earlier strong or --defsym one,
// and weak definitions give way. All bad symbols are reported before returning false.
bool linker::add_symbols(input_object &object) {
  veld *abfd = object.abfd;
  const elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  const uint32_t first_global = symtab.sh_info;
  const uint32_t globals =
      object.symbols.size() > first_global ? object.symbols.size() - first_global : 0;
  // One slot per global symbol plus one, indexed by i - first_global. Slots stay null for symbols
  // skipped below.
  auto **hashes =
      static_cast<veld_link_hash_entry **>(veld_malloc2(globals + 1, sizeof(void *)));
  if (hashes == nullptr) {
    error("%s: out of memory", object.name.c_str());
    return false;
  }
  std::fill(hashes, hashes + globals + 1, nullptr);
  elf_sym_hashes(abfd) = hashes;

  bool ok = true;
  for (uint32_t i = first_global; i < object.symbols.size(); ++i) {
    const elf_internal_symbol &sym = object.symbols[i];
    const char *name = veld_elf_string_from_elf_section(abfd, symtab.sh_link, sym.st_name);
    if (name == nullptr || *name == '\0') {
      error("%s: global symbol %" PRIu32 " has no name", object.name.c_str(), i);
      ok = false;
      continue;
    }
    const unsigned binding = sym.st_info >> 4;
    // A local binding past sh_info is skipped, and its hash slot stays null.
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
      // A strong reference upgrades an earlier weak one, so such a symbol can still pull archive
      // members.
      if (h->type == veld_link_hash_new || (h->type == veld_link_hash_undefweak && !weak)) {
        h->type = weak ? veld_link_hash_undefweak : veld_link_hash_undefined;
        h->u.undef.abfd = abfd;
        eh->other = sym.st_other;
      }
      continue;
    }
    if (sym.st_shndx == SHN_COMMON_INTERNAL) {
      // A common on a new or undefined symbol turns it common. A common after a real definition is
      // ignored.
      if (h->type == veld_link_hash_new || h->type == veld_link_hash_undefined ||
          h->type == veld_link_hash_undefweak) {
        h->type = veld_link_hash_common;
        h->u.c.size = sym.st_size;
        // st_value holds the alignment, so a value of 4 gives power 2. A zero alignment is treated
        // as 1.
        h->u.c.alignment_power = veld_log2(sym.st_value == 0 ? 1 : sym.st_value);
        h->u.c.section = nullptr;
        eh->def_abfd = abfd;
        eh->other = sym.st_other;
        commons_.push_back(h);
      } else if (h->type == veld_link_hash_common) {
        // Commons of one name merge to the largest size and the strictest alignment.
        h->u.c.size = std::max(h->u.c.size, sym.st_size);
        h->u.c.alignment_power = std::max(h->u.c.alignment_power,
                                          veld_log2(sym.st_value == 0 ? 1 : sym.st_value));
      }
      continue;
    }

    veld_section *sec = sym.st_shndx == SHN_ABS_INTERNAL
                            ? veld_abs_section_ptr()
                            : veld_section_from_elf_index(abfd, sym.st_shndx);
    if (sec == nullptr) {
      error("%s: symbol '%s' is in section %" PRIu32 ", which the object does not have",
            object.name.c_str(), name, sym.st_shndx);
      ok = false;
      continue;
    }
    // --defsym entries were made before any input, with the linker's holder as definer, so an
    // input's strong definition of the same name is reported as a conflict.
    const bool by_command_line = eh->def_abfd == linker_abfd_;
    if ((h->type == veld_link_hash_defined || by_command_line) && !weak) {
      const std::string first = by_command_line || eh->def_abfd == nullptr
                                    ? std::string("--defsym")
                                    : place(eh->def_abfd, h->u.def.section, h->u.def.value);
      error("%s: multiple definition of '%s'; first defined in %s",
            place(abfd, sec, sym.st_value).c_str(), name, first.c_str());
      ok = false;
      continue;
    }
    // A weak definition never replaces an existing one. A strong one replaces a weak definition or
    // a common, here or after falling through.
    if (h->type == veld_link_hash_defined || by_command_line ||
        (h->type == veld_link_hash_defweak && weak))
      continue;
    if (h->type == veld_link_hash_common)
      commons_.erase(std::find(commons_.begin(), commons_.end(), h));
    h->type = weak ? veld_link_hash_defweak : veld_link_hash_defined;
    h->u.def.section = sec;
    h->u.def.value = sym.st_value;
    eh->def_abfd = abfd;
    eh->other = sym.st_other;
    // The low four bits of st_info are the symbol type.
    eh->type = sym.st_info & 0xF;
    eh->size = sym.st_size;
  }
  return ok;
}

// A member is taken when it defines a symbol that is undefined so far.
bool linker::member_is_wanted(veld *member) {
  // Only strong undefined symbols pull a member in; weak references and commons never do.
  const elf_section_header &symtab = elf_tdata(member)->symtab_header;
  const uint32_t count = symtab.sh_entsize == 16 ? symtab.sh_size / 16 : 0;
  if (count <= symtab.sh_info) return false;
  elf_internal_symbol *syms = veld_elf_get_elf_syms(member, &elf_tdata(member)->symtab_header,
                                                    count, 0, nullptr, nullptr, nullptr);
  if (syms == nullptr) return false;
  bool wanted = false;
  // The loop stops at the first global this member defines that is still strongly undefined in the
  // table.
  for (uint32_t i = symtab.sh_info; i < count && !wanted; ++i) {
    const elf_internal_symbol &sym = syms[i];
    if (sym.st_shndx == SHN_UNDEF || (sym.st_info >> 4) == STB_LOCAL) continue;
    const char *name = veld_elf_string_from_elf_section(member, symtab.sh_link, sym.st_name);
    if (name == nullptr || *name == '\0') continue;
    const elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, name, false);
    wanted = eh != nullptr && eh->root.type == veld_link_hash_undefined;
  }
  std::free(syms);
  return wanted;
}

// Repeats whole passes over the archive until a pass takes nothing, since a member just taken can
// leave new undefined symbols that an earlier member defines.
bool linker::search_archive(veld *archive) {
  for (bool taken = true; taken;) {
    taken = false;
    veld *member = veld_openr_next_archived_file(archive, nullptr);
    while (member != nullptr) {
      if (!scanned_members_.contains(member)) {
        // Every member must be an AVR object, wanted or not; one bad member fails the whole
        // archive.
        if (!veld_check_format(member, veld_object) || !is_avr_relocatable(member)) {
          error("%s: not an AVR relocatable object", describe(member).c_str());
          return false;
        }
        scanned_members_[member] = false;
      }
      if (!scanned_members_[member] && member_is_wanted(member)) {
        scanned_members_[member] = true;
        if (!add_object(member)) return false;
        taken = true;
      }
      member = veld_openr_next_archived_file(archive, member);
    }
    // The member walk stops on a null result, which may be an error rather than the end of the
    // archive.
    if (veld_get_error() != veld_error_no_more_archived_files) {
      error("%s: %s", archive->filename, veld_errmsg(veld_get_error()));
      return false;
    }
  }
  return true;
}

// ---- layout ------------------------------------------------------------------------

bool linker::place_sections() {
  // Grouped by region; each entry keeps its rule index so the group order can be restored.
  std::array<std::vector<std::pair<size_t, placed_section>>, 4> by_rule;
  for (auto &object : objects_) {
    for (veld_section *sec = object->abfd->section_first; sec != nullptr; sec = sec->next) {
      const size_t rule = rule_for(sec->name);
      const bool allocated = (sec->flags & VELD_SEC_ALLOC) != 0;
      // Non-allocated and unmatched sections go to the absolute section, so symbols in them
      // resolve to absolute values.
      if (rule == discard_rule || !allocated) {
        sec->output_section = veld_abs_section_ptr();
        sec->output_offset = 0;
        if (options_.verbose)
          error("discarding %s(%s)", object->name.c_str(), sec->name);
        continue;
      }
      const auto where = static_cast<size_t>(placement_rules[rule].where);
      by_rule[where].push_back({rule, {sec, object.get()}});
    }
  }
  for (size_t r = 0; r < 4; ++r) {
    // The stable sort orders sections by rule while keeping input order within each rule. For
    // example, .init0 sections come before .text, which comes before .text.* sections.
    std::stable_sort(by_rule[r].begin(), by_rule[r].end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &[rule, placed] : by_rule[r]) {
      placed.sec->output_section = out_[r];
      regions_[r].push_back(placed);
    }
  }

  // Common symbols go to the end of .bss, each at its alignment.
  if (!commons_.empty()) {
    common_section_ = veld_make_section_with_flags(linker_abfd_, "COMMON",
                                                   VELD_SEC_ALLOC | VELD_SEC_IS_COMMON);
    if (common_section_ == nullptr) {
      error("out of memory");
      return false;
    }
    // Example: a 3-byte common with alignment 0, then a 4-byte one with power 2. The first goes at
    // 0, align_up(3,2) places the second at 4, and the section is 8 bytes with power 2.
    veld_vma offset = 0;
    uint32_t power = 0;
    for (veld_link_hash_entry *h : commons_) {
      const veld_size size = h->u.c.size;
      const uint32_t align = h->u.c.alignment_power;
      offset = align_up(offset, align);
      power = std::max(power, align);
      // Commons become ordinary definitions relative to COMMON. layout() then gives COMMON its
      // offset in .bss.
      h->type = veld_link_hash_defined;
      h->u.def.section = common_section_;
      h->u.def.value = offset;
      offset += size;
    }
    common_section_->size = offset;
    common_section_->alignment_power = power;
    common_section_->output_section = out_[static_cast<size_t>(region::bss)];
    regions_[static_cast<size_t>(region::bss)].push_back({common_section_, nullptr});
  }
  return true;
}

// When a section is named more than once, the last given start wins.
std::optional<veld_vma> given_start(const link_options &options, const char *name) {
  std::optional<veld_vma> start;
  for (const auto &[section, address] : options.section_starts)
    if (section == name) start = address;
  return start;
}

void linker::layout() {
  // Each region starts where the map says and packs its input sections at
  // their alignment; .data is stored in the image right after .text.
  const std::array<const char *, 4> names = {".text", ".data", ".bss", ".noinit"};
  // The end address of the previous region. .bss starts at the end of .data, and .noinit at the
  // end of .bss, unless given.
  veld_vma follow = 0;
  for (size_t r = 0; r < 4; ++r) {
    veld_vma start = r == 0 ? 0 : r == 1 ? default_data_start : follow;
    if (const auto given = given_start(options_, names[r])) start = *given;
    veld_vma dot = start;
    for (placed_section &placed : regions_[r]) {
      dot = align_up(dot, placed.sec->alignment_power);
      placed.sec->output_offset = dot - start;
      dot += placed.sec->size;
    }
    out_[r]->vma = start;
    out_[r]->size = dot - start;
    follow = dot;
  }
  // Example: .text at 0 with 0x100 bytes puts the .data bytes at 0x100 in program memory while
  // .data runs at its data address.
  data_load_ = out_[0]->vma + out_[0]->size;
  out_[1]->lma = data_load_;

  // The linker's own symbols follow the layout.
  const std::array<veld_vma, linker_symbol_names.size()> values = {
      data_load_,
      out_[1]->vma,
      out_[1]->vma + out_[1]->size,
      data_load_,
      data_load_ + out_[1]->size,
      out_[2]->vma,
      out_[2]->vma + out_[2]->size,
      out_[3]->vma + out_[3]->size,
  };
  // Called again after relaxation, so these values always follow the latest sizes.
  for (const auto &[h, which] : linker_symbols_) h->u.def.value = values[which];
}

// The linker defines its symbols where the inputs refer to them without
// defining them.
void linker::claim_linker_symbols() {
  // Only names the inputs already refer to are defined. Definitions from inputs and --defsym
  // aliases are left alone.
  for (size_t i = 0; i < linker_symbol_names.size(); ++i) {
    elf_link_hash_entry *eh = elf_link_hash_lookup(info_.hash, linker_symbol_names[i], false);
    if (eh == nullptr || veld_link_hash_is_defined(&eh->root) ||
        eh->root.type == veld_link_hash_indirect)
      continue;
    eh->root.type = veld_link_hash_defined;
    // In the absolute section, so the value set by layout() is the address itself.
    eh->root.u.def.section = veld_abs_section_ptr();
    eh->root.u.def.value = 0;
    eh->def_abfd = linker_abfd_;
    linker_symbols_.push_back({&eh->root, i});
  }
}

// Run before any input is read, so the inputs see these names as already defined. A number gives
// an absolute value, and any other text makes an alias.
bool linker::define_command_line_symbols() {
  for (const symbol_definition &definition : options_.defsyms) {
    elf_link_hash_entry *eh = entry(definition.name.c_str());
    if (eh == nullptr) return false;
    // Marks the name as set from the command line, which add_symbols uses to report conflicting
    // definitions.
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
    if (other == eh) {
      error("--defsym=%s=%s: a symbol cannot be defined as itself", definition.name.c_str(),
            definition.value.c_str());
      return false;
    }
    // Made undefined so that an archive member defining the target gets pulled in.
    if (other->root.type == veld_link_hash_new) other->root.type = veld_link_hash_undefined;
    eh->root.type = veld_link_hash_indirect;
    eh->root.u.i.link = &other->root;
  }
  return true;
}

// ---- relaxation ------------------------------------------------------------------

bool linker::relax() {
  // Only .text is relaxed. The original total size is recorded first for the summary.
  std::vector<placed_section> &text = regions_[static_cast<size_t>(region::text)];
  veld_vma before = 0;
  for (placed_section &placed : text) {
    before += placed.sec->size;
    // rawsize keeps the size from before the first relaxation and is set only once.
    if (placed.sec->rawsize == 0) placed.sec->rawsize = placed.sec->size;
  }
  const veld_vma start = out_[0]->vma;
  // Keeps going until one full pass changes no section. Each pass is counted in the summary.
  for (bool again = true; again;) {
    again = false;
    ++summary_->relax_passes;
    // Each section is placed before it is relaxed, so that the addresses
    // of the code before it are current.
    veld_vma dot = start;
    for (placed_section &placed : text) {
      dot = align_up(dot, placed.sec->alignment_power);
      placed.sec->output_offset = dot - start;
      // Linker-made sections are placed but not passed to the relaxer.
      if (placed.object != nullptr) {
        bool changed = false;
        if (!elf32_avr_relax_section(placed.object->abfd, placed.sec, &info_, &changed)) {
          error("%s: relaxation failed: %s", place(placed.object->abfd, placed.sec, 0).c_str(),
                veld_errmsg(veld_get_error()));
          return false;
        }
        again = again || changed;
      }
      dot += placed.sec->size;
    }
    // Refreshes every region's offsets and the linker symbols, since shrinking .text moves .data's
    // load address and the values that depend on it.
    layout();
  }
  veld_vma after = 0;
  for (placed_section &placed : text) after += placed.sec->size;
  // Bytes removed from .text over all passes.
  summary_->relax_saved = before - after;
  return true;
}

// ---- relocation ------------------------------------------------------------------

bool linker::relocate_section(input_object &object, veld_section *sec) {
  // Relocates one section's bytes in place, in a buffer cached on the section; write_image later
  // copies from that cache.
  veld *abfd = object.abfd;
  veld_byte *contents = elf_cached_contents(sec);
  // An empty section needs nothing, and write_image skips it when no contents are cached.
  if (sec->size == 0) return true;
  if (contents == nullptr) {
    if (!veld_malloc_and_get_section(abfd, sec, &contents) || contents == nullptr) {
      error("%s: cannot read the section: %s", place(abfd, sec, 0).c_str(),
            veld_errmsg(veld_get_error()));
      return false;
    }
    elf_cache_contents(sec, contents);
  }
  // A section without relocations is still read and cached, so its bytes reach the image.
  if (sec->reloc_count == 0) return true;
  elf_internal_rela *relocs = _veld_elf_link_read_relocs(abfd, sec, true);
  if (relocs == nullptr) {
    error("%s: cannot read the relocations: %s", place(abfd, sec, 0).c_str(),
          veld_errmsg(veld_get_error()));
    return false;
  }
  // The local symbols as the link keeps them (relaxation moves them).
  const elf_section_header &symtab = elf_tdata(abfd)->symtab_header;
  // The cached copy is used when relaxation has already made one; otherwise one is built from the
  // symbols read at input.
  elf_internal_symbol *locals = elf_cached_local_syms(abfd);
  if (locals == nullptr && symtab.sh_info != 0) {
    locals = static_cast<elf_internal_symbol *>(
        veld_malloc2(symtab.sh_info, sizeof(elf_internal_symbol)));
    if (locals == nullptr) return false;
    std::copy(object.symbols.begin(), object.symbols.begin() + symtab.sh_info, locals);
    elf_cached_local_syms(abfd) = locals;
  }
  // Maps each local symbol to its section. Undefined locals map to null, and absolute ones to the
  // absolute section.
  std::vector<veld_section *> local_sections(symtab.sh_info, nullptr);
  for (uint32_t i = 0; i < symtab.sh_info; ++i) {
    const uint32_t shndx = locals[i].st_shndx;
    local_sections[i] = shndx == SHN_ABS_INTERNAL ? veld_abs_section_ptr()
                        : shndx == SHN_UNDEF     ? nullptr
                                                 : veld_section_from_elf_index(abfd, shndx);
  }
  // Lets reloc_at name the relocation type when a callback fires during this call; cleared
  // afterwards.
  current_relocs_ = relocs;
  current_count_ = sec->reloc_count;
  current_section_ = sec;
  const bool ok = elf32_avr_relocate_section(linker_abfd_, &info_, abfd, sec, contents, relocs,
                                             locals, local_sections.data());
  current_relocs_ = nullptr;
  current_section_ = nullptr;
  return ok;
}

bool linker::relocate() {
  // Only .text and .data carry bytes; .bss and .noinit are never relocated.
  for (size_t r = 0; r < 2; ++r)
    for (placed_section &placed : regions_[r])
      if (placed.object != nullptr && (placed.sec->flags & VELD_SEC_HAS_CONTENTS) != 0 &&
          !relocate_section(*placed.object, placed.sec))
        return false;
  return true;
}

bool linker::check_memory() {
  const machine_memory &memory = memory_of(mach_);
  // The image is .text followed by the .data bytes. Example: 0x1F00 bytes of text and 0x200 of
  // data end at 0x2100, beyond the 0x2000 bytes of avr2.
  const uint64_t image_end = uint64_t{data_load_} + out_[1]->size;
  bool ok = true;
  if (image_end > memory.program_bytes) {
    error("program memory overflow: the image ends at 0x%" PRIx64
          ", but %s has 0x%" PRIx32 " bytes of program memory",
          image_end, memory.name, memory.program_bytes);
    ok = false;
  }
  for (size_t r = 1; r < 4; ++r) {
    const uint64_t end = uint64_t{out_[r]->vma} + out_[r]->size;
    // Empty regions are not checked, so their address may lie anywhere.
    if (out_[r]->size != 0 && (out_[r]->vma < data_memory_base || end > data_memory_end)) {
      error("data memory overflow: %s spans 0x%" PRIx32 " to 0x%" PRIx64
            ", outside data memory (0x%" PRIx32 " to 0x%" PRIx32 ")",
            out_[r]->name, out_[r]->vma, end, data_memory_base, data_memory_end);
      ok = false;
    }
  }
  return ok;
}

// ---- output ------------------------------------------------------------------------

bool linker::write_image() {
  const veld_vma text_size = out_[0]->size, data_size = out_[1]->size;
  // Zero-filled, so alignment gaps between sections come out as zero bytes.
  std::vector<veld_byte> text(text_size), data(data_size);
  for (size_t r = 0; r < 2; ++r) {
    std::vector<veld_byte> &image = r == 0 ? text : data;
    for (const placed_section &placed : regions_[r]) {
      const veld_byte *contents = placed.object != nullptr ? elf_cached_contents(placed.sec) : nullptr;
      if (contents == nullptr || (placed.sec->flags & VELD_SEC_HAS_CONTENTS) == 0) continue;
      std::copy(contents, contents + placed.sec->size,
                image.begin() + placed.sec->output_offset);
    }
  }

  veld_vma start = 0;
  // Without an entry option the start address is 0. A number is used as given; anything else must
  // name a defined symbol.
  if (options_.entry) {
    if (const auto number = parse_number(*options_.entry)) {
      start = *number;
    } else {
      const elf_link_hash_entry *eh =
          elf_link_hash_lookup(info_.hash, options_.entry->c_str(), false);
      if (eh == nullptr || !veld_link_hash_is_defined(&eh->root)) {
        error("entry symbol '%s' is not defined", options_.entry->c_str());
        return false;
      }
      start = _veld_link_entry_address(&eh->root);
    }
  }

  // Written under a temporary name and renamed, so that an existing output
  // stays as it was unless the whole image was written.
  support::ReplacementFile temporary(options_.output);
  if (!temporary.ok()) {
    error("%s: cannot create: %s", options_.output.c_str(), std::strerror(errno));
    return false;
  }
  veld *obfd = veld_fdopenw(options_.output.c_str(), options_.format.c_str(),
                            temporary.release_descriptor());
  const auto fail = [&](veld *open) {
    error("%s: %s", options_.output.c_str(), veld_errmsg(veld_get_error()));
    if (open != nullptr) veld_close_all_done(open);
    return false;
  };
  // The fail path closes the output without committing the temporary file, so an existing output
  // is left unchanged.
  if (obfd == nullptr || !veld_set_format(obfd, veld_object)) return fail(obfd);
  constexpr flagword loaded = VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS;
  struct piece {
    const char *name;
    veld_vma address;
    const std::vector<veld_byte> &bytes;
  } pieces[] = {{".text", out_[0]->vma, text}, {".data", data_load_, data}};
  std::vector<veld_section *> sections;
  for (const piece &p : pieces) {
    // Empty regions get no output section. The second loop skips them in the same way so that
    // sections[next] stays matched.
    if (p.bytes.empty()) continue;
    veld_section *sec = veld_make_section_with_flags(obfd, p.name, loaded);
    if (sec == nullptr || !veld_set_section_size(sec, p.bytes.size()) ||
        !veld_set_section_vma(sec, p.address) || !veld_set_section_lma(sec, p.address))
      return fail(obfd);
    sections.push_back(sec);
  }
  if (!veld_set_start_address(obfd, start)) return fail(obfd);
  size_t next = 0;
  for (const piece &p : pieces) {
    if (p.bytes.empty()) continue;
    if (!veld_set_section_contents(obfd, sections[next++], p.bytes.data(), 0, p.bytes.size()))
      return fail(obfd);
  }
  // A failed close may have released the descriptor already (a full
  // device fails the last flush): it is not touched again.
  if (!veld_close(obfd)) return fail(nullptr);
  if (!temporary.commit()) {
    error("%s: cannot write: %s", options_.output.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// The hash table, holder and output sections come first because --defsym and the inputs use them.
// Inputs follow the command-line symbols, sections are placed before linker symbols are claimed,
// and layout runs before relaxation, since relax() needs .text's start.
bool linker::run(link_summary &summary) {
  active_ = this;
  summary_ = &summary;
  info_.relocatable = false;
  info_.keep_memory = true;
  info_.unresolved_syms_in_objects = RM_GENERATE_ERROR;
  info_.callbacks = &callbacks_;
  info_.hash = elf32_avr_link_hash_table_create(nullptr);
  linker_abfd_ = _veld_new_veld();
  if (info_.hash == nullptr || linker_abfd_ == nullptr) {
    error("out of memory");
    return false;
  }
  linker_abfd_->filename = "veldlink";
  const std::array<const char *, 4> names = {".text", ".data", ".bss", ".noinit"};
  for (size_t r = 0; r < 4; ++r) {
    out_[r] = veld_make_section_anyway_with_flags(linker_abfd_, names[r], VELD_SEC_ALLOC);
    if (out_[r] == nullptr) {
      error("out of memory");
      return false;
    }
  }
  if (!define_command_line_symbols() || !open_inputs()) return false;
  if (objects_.empty()) {
    error("no input objects");
    return false;
  }
  if (!place_sections()) return false;
  claim_linker_symbols();
  layout();
  if (options_.relax && !relax()) return false;
  // Layout runs again even without relaxation, which costs only a recomputation.
  layout();
  // The report callbacks only count errors and return true, so errors_ is checked once relocation
  // is done.
  if (!relocate() || errors_ != 0) return false;
  if (!check_memory()) return false;

  summary.text_start = out_[0]->vma;
  summary.text_size = out_[0]->size;
  summary.data_start = out_[1]->vma;
  summary.data_size = out_[1]->size;
  summary.data_load = data_load_;
  summary.bss_start = out_[2]->vma;
  summary.bss_size = out_[2]->size;
  summary.noinit_start = out_[3]->vma;
  summary.noinit_size = out_[3]->size;
  return write_image();
}

}  // namespace

// Each call makes a fresh linker, whose destructor frees everything the link opened or made.
bool link(const link_options &options, link_summary &summary) {
  linker the_link(options);
  return the_link.run(summary);
}

}  // namespace veldlink
