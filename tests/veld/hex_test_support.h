// Helpers of the text and raw image format tests: files in the test's
// temporary directory, reading a file into a plain description of its
// sections and symbols, and writing one through the library.
#ifndef TESTS_VELD_HEX_TEST_SUPPORT_H
#define TESTS_VELD_HEX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "veld/veld.h"

namespace hex_test {

using Bytes = std::vector<unsigned char>;

inline std::string temp_path(const std::string &name) {
  return ::testing::TempDir() + "hex_" + std::to_string(getpid()) + "_" + name;
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Section {
  std::string name;
  veld_vma vma = 0;
  veld_vma lma = 0;
  flagword flags = 0;
  Bytes contents;
  bool operator==(const Section &) const = default;
};

struct Symbol {
  std::string name;
  veld_vma value = 0;
  flagword flags = 0;
  std::string section;
  bool operator==(const Symbol &) const = default;
};

struct Image {
  std::vector<Section> sections;
  std::vector<Symbol> symbols;
  veld_vma start = 0;
  flagword file_flags = 0;
  const veld_target *target = nullptr;
};

// The memory a set of sections fills: address to byte, by load address.
inline std::map<uint64_t, unsigned char> memory_of(
    const std::vector<Section> &sections) {
  std::map<uint64_t, unsigned char> memory;
  for (const Section &s : sections)
    for (size_t i = 0; i < s.contents.size(); ++i)
      memory[uint64_t{s.lma} + i] = s.contents[i];
  return memory;
}

// Recognises an open descriptor and reads everything, then closes it.
// Returns false, with the library's error left in place, when the file is
// not recognised or its contents or symbols cannot be read.
inline bool read_opened(veld *abfd, Image *image) {
  if (abfd == nullptr) return false;
  bool ok = veld_check_format(abfd, veld_object);
  if (ok) {
    image->target = abfd->target;
    image->start = abfd->start_address;
    image->file_flags = abfd->flags;
    for (veld_section *s = abfd->section_first; ok && s != nullptr;
         s = s->next) {
      Section sec{s->name, s->vma, s->lma, s->flags, Bytes(s->size)};
      ok = veld_get_section_contents(abfd, s, sec.contents.data(), 0,
                                     s->size);
      image->sections.push_back(sec);
    }
    const long bound = abfd->target->get_symtab_upper_bound(abfd);
    if (ok && bound > 0) {
      std::vector<veld_symbol *> table(static_cast<size_t>(bound) /
                                       sizeof(veld_symbol *));
      const long count = abfd->target->canonicalize_symtab(abfd, table.data());
      ok = count >= 0;
      for (long i = 0; ok && i < count; ++i) {
        const veld_symbol *sym = table[static_cast<size_t>(i)];
        image->symbols.push_back(
            {sym->name, sym->value, sym->flags, sym->section->name});
      }
    }
  }
  const veld_error_type error = veld_get_error();
  veld_close(abfd);
  veld_set_error(error);
  return ok;
}

// Opens `path` with `target` (null: recognition) and reads everything.
// The error code is cleared first, so a refusal leaves the reader's own.
inline bool read_image(const std::string &path, const char *target,
                       Image *image) {
  veld_set_error(veld_error_none);
  return read_opened(veld_openr(path.c_str(), target), image);
}

// The same for file contents held in memory, read through a caller's
// stream (no file is written), also with the error code cleared first.
inline bool read_text(const std::string &text, const char *target,
                      Image *image) {
  auto open = [](veld *, void *closure) { return closure; };
  auto pread = [](veld *, void *stream, void *buf, veld_file_offset nbytes,
                  veld_file_offset offset) -> veld_file_offset {
    const auto *data = static_cast<const std::string *>(stream);
    if (offset < 0 || static_cast<size_t>(offset) >= data->size()) return 0;
    const size_t n = std::min(static_cast<size_t>(nbytes),
                              data->size() - static_cast<size_t>(offset));
    std::memcpy(buf, data->data() + offset, n);
    return static_cast<veld_file_offset>(n);
  };
  std::string copy = text;
  veld_set_error(veld_error_none);
  return read_opened(veld_openr_stream("memory", target, open, &copy, pread,
                                       nullptr, nullptr),
                     image);
}

struct OutSection {
  const char *name;
  veld_vma lma;
  Bytes contents;
  flagword flags = VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS;
  veld_vma vma = ~veld_vma{0};  // the lma unless given
};

struct OutSymbol {
  const char *name;
  veld_vma value;
  flagword flags;
  int section;  // index into the sections, or -1 for absolute
};

// Writes an image with the library; false when any step fails.
inline bool write_image(const std::string &path, const char *target,
                        const std::vector<OutSection> &sections,
                        veld_vma start = 0,
                        const std::vector<OutSymbol> &symbols = {},
                        const char *shown_name = nullptr) {
  // A shown name only labels the file, which is written under `path`.
  veld *abfd =
      shown_name == nullptr
          ? veld_openw(path.c_str(), target)
          : veld_fdopenw(shown_name, target,
                         ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                0644));
  if (abfd == nullptr || !veld_set_format(abfd, veld_object)) return false;
  std::vector<veld_section *> made;
  for (const OutSection &s : sections) {
    veld_section *sec =
        veld_make_section_anyway_with_flags(abfd, s.name, s.flags);
    if (sec == nullptr) return false;
    veld_set_section_size(sec, static_cast<veld_size>(s.contents.size()));
    veld_set_section_vma(sec, s.vma == ~veld_vma{0} ? s.lma : s.vma);
    veld_set_section_lma(sec, s.lma);
    made.push_back(sec);
  }
  veld_set_start_address(abfd, start);
  std::vector<veld_symbol *> table;
  for (const OutSymbol &s : symbols) {
    veld_symbol *sym = veld_make_empty_symbol(abfd);
    if (sym == nullptr) return false;
    sym->name = s.name;
    sym->value = s.value;
    sym->flags = s.flags;
    sym->section = s.section < 0 ? veld_abs_section_ptr()
                                 : made[static_cast<size_t>(s.section)];
    table.push_back(sym);
  }
  table.push_back(nullptr);
  if (!symbols.empty() &&
      !veld_set_symtab(abfd, table.data(),
                       static_cast<uint32_t>(symbols.size())))
    return false;
  bool ok = true;
  for (size_t i = 0; ok && i < sections.size(); ++i)
    if (!sections[i].contents.empty())
      ok = veld_set_section_contents(
          abfd, made[i], sections[i].contents.data(), 0,
          static_cast<veld_size>(sections[i].contents.size()));
  if (!ok) {
    veld_close_all_done(abfd);
    return false;
  }
  return veld_close(abfd);
}

inline Bytes counting_bytes(size_t n, unsigned seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<unsigned char>((i * 7 + seed * 13 + 1) & 0xFF);
  return b;
}

}  // namespace hex_test

#endif
