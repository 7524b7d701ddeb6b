// What a link's result becomes: an image through the library's writers, an
// ELF executable, the map and the memory-usage table.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "support/replace_file.h"
#include "veld/elf-veld.h"

namespace veldlink {

namespace {

// ELF values this writer uses directly; SHN_ABS_ON_FILE is the section index given to a symbol
// whose section is negative, that is, one with no output section.
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PF_X = 1, PF_W = 2, PF_R = 4;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint16_t ET_EXEC_TYPE = 2;
constexpr uint16_t SHN_ABS_ON_FILE = 0xFFF1;
constexpr unsigned STB_GLOBAL = 1, STB_WEAK_BINDING = 2;

// Appends values little-endian to a growing byte vector; put32 overwrites four bytes already
// present, so the caller must have reserved them first, as is done for the program headers.
class byte_writer {
 public:
  std::vector<uint8_t> bytes;
  size_t size() const { return bytes.size(); }
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint32_t v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void append(const std::vector<uint8_t> &more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
  // Pads with zeros up to the next multiple of to; for example, a size of 13 with to 4 gets three
  // zero bytes.
  void align(size_t to) {
    while (bytes.size() % to != 0) u8(0);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = (v >> (8 * i)) & 0xFF;
  }
};

// A string table: each string once, in order of addition.
class string_table {
 public:
  // Returns the offset of the appended copy; every empty string maps to offset 0, the NUL that
  // bytes starts with.
  uint32_t add(const std::string &s) {
    if (s.empty()) return 0;
    const auto at = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return at;
  }
  std::vector<uint8_t> bytes{0};
};

struct section_header {
  uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

}  // namespace

// Lays out the file header, the program headers, each loaded section's bytes, the symbol table,
// .strtab, .shstrtab and finally the section headers; the header and program-header space is
// reserved as zeros first and filled in once the offsets are known.
std::vector<uint8_t> elf_executable(const link_result &result) {
  byte_writer out;
  out.bytes.assign(ELF32_EHDR_SIZE, 0);
  size_t segments = 0;
  // One PT_LOAD segment for each loaded section that has bytes; the bool adds as 0 or 1.
  for (const output_section &s : result.sections) segments += s.loaded && s.size != 0;
  const size_t phoff = out.size();
  out.bytes.resize(phoff + segments * ELF32_PHDR_SIZE, 0);

  string_table names, strings;
  // Index 0 holds the null section header, so output section i gets header i + 1, which is the
  // index each symbol's section is written as.
  std::vector<section_header> headers(1, section_header{});
  size_t phdr = phoff;
  for (const output_section &s : result.sections) {
    // Unloaded sections become SHT_NOBITS: they still record the current offset, but no bytes are
    // written for them.
    section_header h{names.add(s.name),
                     s.loaded ? SHT_PROGBITS : SHT_NOBITS,
                     SHF_ALLOC | (s.code ? SHF_EXECINSTR : SHF_WRITE),
                     s.address,
                     static_cast<uint32_t>(out.size()),
                     s.size,
                     0,
                     0,
                     1,
                     0};
    if (s.loaded && s.size != 0) {
      out.append(s.bytes);
      // Elf32_Phdr fields in order (type, offset, vaddr, paddr, filesz, memsz, flags, align); the
      // physical address is the load address, so .data runs at its address but is loaded where its
      // initial values sit.
      const uint32_t fields[] = {PT_LOAD, h.offset, s.address, s.load_address, s.size, s.size,
                                 PF_R | (s.code ? PF_X : PF_W), 1};
      for (size_t f = 0; f < 8; ++f) out.put32(phdr + 4 * f, fields[f]);
      phdr += ELF32_PHDR_SIZE;
    }
    headers.push_back(h);
  }

  // The symbol table: the null symbol, the locals, then the globals.
  out.align(4);
  const auto symtab_offset = static_cast<uint32_t>(out.size());
  // The all-zero null symbol at index 0.
  out.bytes.resize(out.size() + ELF32_SYM_SIZE, 0);
  // Counts the null symbol and the locals to give sh_info, the index of the first global; this
  // holds only when result.symbols lists every local before any global.
  uint32_t first_global = 1;
  for (const output_symbol &sym : result.symbols) {
    out.u32(strings.add(sym.name));
    out.u32(sym.value);
    out.u32(sym.size);
    // st_info packs the binding in the high nibble and the type in the low one; a weak symbol of
    // type 2 gives 0x22.
    const unsigned binding = !sym.global ? 0 : sym.weak ? STB_WEAK_BINDING : STB_GLOBAL;
    out.u8(static_cast<uint8_t>(binding << 4 | (sym.type & 0xF)));
    out.u8(0);
    out.u16(sym.section < 0 ? SHN_ABS_ON_FILE : static_cast<uint32_t>(sym.section + 1));
    if (!sym.global) ++first_global;
  }
  const auto symtab_index = static_cast<uint32_t>(headers.size());
  // The link field names the string table, which is the header pushed right after this one.
  headers.push_back({names.add(".symtab"), SHT_SYMTAB, 0, 0, symtab_offset,
                     static_cast<uint32_t>(out.size() - symtab_offset), symtab_index + 1,
                     first_global, 4, ELF32_SYM_SIZE});
  headers.push_back({names.add(".strtab"), SHT_STRTAB, 0, 0, static_cast<uint32_t>(out.size()),
                     static_cast<uint32_t>(strings.bytes.size()), 0, 0, 1, 0});
  out.append(strings.bytes);
  // The name .shstrtab is added before names.bytes is measured, so that the table holds its own
  // name too.
  const auto shstrndx = static_cast<uint32_t>(headers.size());
  const uint32_t shstrtab_name = names.add(".shstrtab");
  headers.push_back({shstrtab_name, SHT_STRTAB, 0, 0, static_cast<uint32_t>(out.size()),
                     static_cast<uint32_t>(names.bytes.size()), 0, 0, 1, 0});
  out.append(names.bytes);

  out.align(4);
  // The section headers go last, each as ten words in Elf32_Shdr order.
  const auto shoff = static_cast<uint32_t>(out.size());
  for (const section_header &h : headers)
    for (uint32_t field : {h.name, h.type, h.flags, h.addr, h.offset, h.size, h.link, h.info,
                           h.align, h.entsize})
      out.u32(field);

  // The file header.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', ELFCLASS32, ELFDATA2LSB, 1};
  // Only the first seven bytes of e_ident are set; the rest of the 16 stay zero from the
  // reservation.
  std::copy(std::begin(ident), std::end(ident), out.bytes.begin());
  // The header fields after e_ident in Elf32_Ehdr order; e_phoff is 0 when there are no segments.
  byte_writer header;
  header.u16(ET_EXEC_TYPE);
  header.u16(EM_AVR);
  header.u32(1);
  header.u32(result.entry);
  header.u32(segments != 0 ? static_cast<uint32_t>(phoff) : 0);
  header.u32(shoff);
  header.u32(result.elf_flags);
  header.u16(ELF32_EHDR_SIZE);
  header.u16(ELF32_PHDR_SIZE);
  header.u16(static_cast<uint32_t>(segments));
  header.u16(ELF32_SHDR_SIZE);
  header.u16(static_cast<uint32_t>(headers.size()));
  header.u16(shstrndx);
  std::copy(header.bytes.begin(), header.bytes.end(), out.bytes.begin() + 16);
  return std::move(out.bytes);
}

// Each section line is followed by its inputs, indented; the removed list appears only when
// something was removed, and only global symbols are listed. snprintf cuts any one formatted piece
// at 511 characters.
std::string map_text(const link_result &result) {
  std::string text;
  char line[512];
  const auto add = [&](const char *format, auto... args) {
    std::snprintf(line, sizeof line, format, args...);
    text += line;
  };
  add("%-20s %-10s %-10s %s\n", "Output section", "Address", "Size", "Input file");
  for (const output_section &s : result.sections) {
    add("%-20s 0x%08" PRIx32 " 0x%08" PRIx32, s.name.c_str(), s.address, s.size);
    if (s.load_address != s.address) add(" load address 0x%08" PRIx32, s.load_address);
    text += '\n';
    for (const placed_input &in : s.inputs)
      add("  %-18s 0x%08" PRIx32 " 0x%08" PRIx32 " %s\n", in.section.c_str(), in.address,
          in.size, in.file.c_str());
  }
  if (!result.removed.empty()) {
    text += "\nRemoved by --gc-sections\n";
    for (const placed_input &in : result.removed)
      add("  %-18s %-10s 0x%08" PRIx32 " %s\n", in.section.c_str(), "", in.size, in.file.c_str());
  }
  text += "\nGlobal symbols\n";
  for (const output_symbol &sym : result.symbols)
    if (sym.global) add("0x%08" PRIx32 " %s\n", sym.value, sym.name.c_str());
  return text;
}

std::string memory_usage_text(const link_result &result) {
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "%-10s %10s %10s %8s\n", "Region", "Used", "Size", "Use%");
  text += line;
  for (const region_usage &r : result.regions) {
    if (r.size) {
      // A size of zero counts as full instead of dividing by zero; used 3000 of 32768 prints
      // 9.16%.
      const double percent = *r.size == 0 ? 100.0 : 100.0 * double(r.used) / double(*r.size);
      std::snprintf(line, sizeof line, "%-10s %10" PRIu64 " %10" PRIu64 " %7.2f%%\n",
                    r.name.c_str(), r.used, *r.size, percent);
    } else {
      // Regions with no size show dashes for size and use.
      std::snprintf(line, sizeof line, "%-10s %10" PRIu64 " %10s %8s\n", r.name.c_str(), r.used,
                    "-", "-");
    }
    text += line;
  }
  return text;
}

namespace {

// Reads errno as it stands, so it must be called straight after the call that failed; always
// returns false so callers can return it.
bool fail_write(const std::string &path, const char *what, std::vector<diagnostic> &diagnostics) {
  diagnostics.push_back({severity::error, path + ": " + what + ": " + std::strerror(errno)});
  return false;
}

bool write_bytes(const void *data, size_t size, const std::string &path,
                 std::vector<diagnostic> &diagnostics) {
  // The descriptor is released from the replacement file, so this function closes it on every
  // path.
  support::ReplacementFile temporary(path);
  if (!temporary.ok()) return fail_write(path, "cannot create", diagnostics);
  const int fd = temporary.release_descriptor();
  const auto *at = static_cast<const uint8_t *>(data);
  for (size_t left = size; left != 0;) {
    const ssize_t n = ::write(fd, at, left);
    // A write interrupted before writing anything is retried; a short write advances and loops for
    // the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail_write(path, "cannot write", diagnostics);
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  // Committed only once every byte is written and the descriptor has closed without error.
  if (::close(fd) != 0 || !temporary.commit()) return fail_write(path, "cannot write", diagnostics);
  return true;
}

}  // namespace

bool write_text(const std::string &text, const std::string &path,
                std::vector<diagnostic> &diagnostics) {
  return write_bytes(text.data(), text.size(), path, diagnostics);
}

// elf32-avr is built here; any other format name goes to the library's writer, which gets the
// replacement file's descriptor.
bool write_output(const link_result &result, const std::string &path, std::string_view format,
                  std::vector<diagnostic> &diagnostics) {
  if (format == "elf32-avr") {
    const std::vector<uint8_t> bytes = elf_executable(result);
    return write_bytes(bytes.data(), bytes.size(), path, diagnostics);
  }
  // Written under a temporary name and renamed, so that an existing output
  // stays as it was unless the whole image was written.
  support::ReplacementFile temporary(path);
  if (!temporary.ok()) return fail_write(path, "cannot create", diagnostics);
  const std::string format_name(format);
  veld *obfd = veld_fdopenw(path.c_str(), format_name.c_str(), temporary.release_descriptor());
  // Reports the library's last error and closes the library's handle when one was opened.
  const auto fail = [&](veld *open) {
    diagnostics.push_back({severity::error, path + ": " + veld_errmsg(veld_get_error())});
    if (open != nullptr) veld_close_all_done(open);
    return false;
  };
  if (obfd == nullptr || !veld_set_format(obfd, veld_object)) return fail(obfd);
  // The image is what goes into program memory: .text and .data's initial
  // values after it.
  constexpr flagword loaded = VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS;
  std::vector<std::pair<veld_section *, const output_section *>> pieces;
  for (const char *name : {".text", ".data"}) {
    const output_section *s = result.section(name);
    if (s == nullptr || s->bytes.empty()) continue;
    veld_section *sec = veld_make_section_with_flags(obfd, name, loaded);
    // Both addresses are the load address: the image places .data's initial values after .text in
    // program memory, not at their data-memory address.
    if (sec == nullptr || !veld_set_section_size(sec, s->size) ||
        !veld_set_section_vma(sec, s->load_address) || !veld_set_section_lma(sec, s->load_address))
      return fail(obfd);
    pieces.push_back({sec, s});
  }
  if (!veld_set_start_address(obfd, result.entry)) return fail(obfd);
  for (const auto &[sec, s] : pieces)
    if (!veld_set_section_contents(obfd, sec, s->bytes.data(), 0, s->size)) return fail(obfd);
  if (!veld_close(obfd)) return fail(obfd);
  // The replacement is committed only after the library has closed the output.
  if (!temporary.commit()) return fail_write(path, "cannot write", diagnostics);
  return true;
}

}  // namespace veldlink
