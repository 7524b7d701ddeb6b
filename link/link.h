// The AVR link as a library: options and inputs in, the linked program and
// its diagnostics out.  A link reads relocatable objects and archives,
// resolves the global symbols, lays the input sections out in the fixed
// memory map, relaxes code when asked, applies the relocations and checks
// the device's memory regions; the writers below turn its result into an
// image file, an ELF executable, a map or a memory-usage table.
//
// Nothing here ends the process or keeps state between calls: every link
// owns what it opens and reports through its result.
#ifndef LINK_LINK_H
#define LINK_LINK_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veld/veld.h"

namespace veldlink {

struct symbol_definition {
  std::string name;
  std::string value;  // a number, or the name of a symbol
};

// One input of the command line, in order.
struct input {
  enum class kind {
    file,         // an object or an archive, by name or from `bytes`
    library,      // -lNAME: libNAME.a along the library path
    group_start,  // --start-group: archives until group_end are searched
    group_end,    //   again and again until none takes a member
  };
  kind what = kind::file;
  std::string name;
  // Contents held by the caller for a file read from memory (empty: the
  // file `name` is opened); they must outlive the link.
  std::span<const uint8_t> bytes;
};

struct options {
  std::vector<input> inputs;
  std::vector<std::string> library_paths;      // -L, searched in order
  std::vector<std::string> undefined_symbols;  // -u: undefined from the start
  std::optional<std::string> device;           // -mmcu
  std::string sysroot = "/usr/lib/avr";        // where lib/*/crtDEVICE.o lie
  std::vector<std::string> discard_patterns;   // --discard, fnmatch patterns
  bool relax = false;
  bool gc_sections = false;
  bool verbose = false;    // notes on discarded sections and defaults
  bool demangle = true;    // C++ names in messages shown demangled
  std::optional<std::string> entry;
  std::vector<symbol_definition> defsyms;
  // Start addresses given for ".text", ".data", ".bss" or ".noinit".
  std::vector<std::pair<std::string, veld_vma>> section_starts;
};

enum class severity { error, note };

struct diagnostic {
  severity level;
  std::string text;  // without the program's name
};

// An input section as placed: for the map.
struct placed_input {
  std::string file;     // "file" or "archive(member)"; "veldlink" for COMMON
  std::string section;
  veld_vma address;
  veld_vma size;
};

struct output_section {
  std::string name;
  veld_vma address = 0;       // where it runs
  veld_vma load_address = 0;  // where the image holds it
  veld_vma size = 0;
  bool loaded = false;        // has bytes in the image (else only space)
  bool code = false;
  std::vector<uint8_t> bytes;  // `size` bytes when loaded
  std::vector<placed_input> inputs;
};

struct output_symbol {
  std::string name;
  veld_vma value = 0;
  veld_size size = 0;
  unsigned char type = 0;  // STT_ type
  bool global = false;
  bool weak = false;
  int section = -1;  // index in link_result::sections, -1 for absolute
};

// A memory region of the device and how much of it the program uses.
struct region_usage {
  std::string name;  // FLASH, RAM, EEPROM, FUSE, LOCK, SIGNATURE
  uint64_t used = 0;
  std::optional<uint64_t> size;  // unknown without device facts
};

struct link_result {
  bool ok = false;
  std::vector<diagnostic> diagnostics;
  std::vector<output_section> sections;  // the map's order; empty ones left out
  std::vector<output_symbol> symbols;    // locals first, then globals by address
  veld_vma entry = 0;
  uint32_t elf_flags = 0;  // the machine number, and the relaxable bit
  std::string device;      // from the inputs' device note, if any
  std::vector<region_usage> regions;
  std::vector<placed_input> removed;  // --gc-sections' removals
  unsigned relax_passes = 0;
  int64_t relax_saved = 0;  // the change in .text's size

  bool has_errors() const;
  const output_section *section(std::string_view name) const;
};

// Numbers as the command line writes them: decimal, 0x hexadecimal or 0
// octal, up to 0xFFFFFFFF.
std::optional<veld_vma> parse_number(std::string_view text);

// Links.  The result's `ok` is false after any error; its diagnostics say
// why.  Nothing is written.
link_result link(const options &options);

// ---- what is made of a result ----------------------------------------------

// The image formats of -O: the library's image writers and the ELF writer.
inline constexpr const char *output_formats[] = {"ihex", "srec",   "binary",
                                                 "verilog", "tekhex", "elf32-avr"};
bool is_output_format(std::string_view format);

// An ELF32 executable for the AVR: the output sections at their addresses,
// a program header per section with contents, the symbol table.
std::vector<uint8_t> elf_executable(const link_result &result);

// The map: output sections, their input sections, the global symbols.
std::string map_text(const link_result &result);

// The table of --print-memory-usage: a row per region.
std::string memory_usage_text(const link_result &result);

// Writes the image in `format` to `path` through a replacement file, so
// that `path` stays as it was unless the whole file was written.  False
// with a diagnostic appended on failure.
bool write_output(const link_result &result, const std::string &path, std::string_view format,
                  std::vector<diagnostic> &diagnostics);
// Writes `text` to `path` the same way.
bool write_text(const std::string &text, const std::string &path,
                std::vector<diagnostic> &diagnostics);

}  // namespace veldlink

#endif
