// Raw binary: any file, read as one ".data" section holding the whole file
// with three symbols naming its start, end and size; written as the memory
// image from the lowest loaded address on.  Used only when named.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

constexpr flagword kDataFlags =
    VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_DATA | VELD_SEC_HAS_CONTENTS;

// The sections whose contents the image holds.
constexpr flagword kLoadedMask = VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD |
                                 VELD_SEC_ALLOC | VELD_SEC_NEVER_LOAD;
constexpr flagword kLoaded =
    VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD | VELD_SEC_ALLOC;

// "_binary_<file name>_<suffix>" with every character that is not an ASCII
// letter or digit turned into '_'; the empty string when memory runs out.
const char *mangle_name(veld *abfd, const char *suffix) {
  const char *filename = abfd->filename != nullptr ? abfd->filename : "";
  const size_t length = std::strlen("_binary_") + std::strlen(filename) + 1 +
                        std::strlen(suffix) + 1;
  auto *buf = static_cast<char *>(veld_alloc(abfd, static_cast<veld_size>(length)));
  if (buf == nullptr) return "";
  std::snprintf(buf, length, "_binary_%s_%s", filename, suffix);
  for (char *p = buf; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80 || std::isalnum(c) == 0) *p = '_';
  }
  return buf;
}

bool binary_mkobject(veld *) { return true; }

bool binary_get_section_contents(veld *abfd, veld_section *, void *location,
                                 veld_file_offset offset, veld_size count) {
  if (veld_seek(abfd, offset, SEEK_SET) != 0) return false;
  return veld_bread(location, count, abfd) ==
         static_cast<veld_file_offset>(count);
}

long binary_get_symtab_upper_bound(veld *) {
  return static_cast<long>((3 + 1) * sizeof(veld_symbol *));
}

long binary_canonicalize_symtab(veld *abfd, veld_symbol **alocation) {
  auto *sec = static_cast<veld_section *>(abfd->format_data);
  auto *syms =
      static_cast<veld_symbol *>(veld_zalloc2(abfd, 3, sizeof(veld_symbol)));
  if (syms == nullptr) return -1;
  const struct {
    const char *suffix;
    veld_vma value;
    veld_section *section;
  } table[3] = {{"start", 0, sec},
                {"end", sec->size, sec},
                {"size", sec->size, veld_abs_section_ptr()}};
  for (int i = 0; i < 3; ++i) {
    syms[i].owner = abfd;
    syms[i].name = mangle_name(abfd, table[i].suffix);
    syms[i].value = table[i].value;
    syms[i].section = table[i].section;
    syms[i].flags = VELD_SYM_GLOBAL;
    syms[i].user_data = nullptr;
    alocation[i] = &syms[i];
  }
  alocation[3] = nullptr;
  return 3;
}

bool binary_set_section_contents(veld *abfd, veld_section *sec,
                                 const void *data, veld_file_offset offset,
                                 veld_size count) {
  if (count == 0) return true;
  if (!abfd->output_started) {
    bool found = false;
    veld_vma low = 0;
    for (veld_section *s = abfd->section_first; s != nullptr; s = s->next) {
      if ((s->flags & kLoadedMask) == kLoaded && s->size > 0 &&
          (!found || s->lma < low)) {
        low = s->lma;
        found = true;
      }
    }
    // A section below the image's start has no place in it (its offset
    // would wrap to the far end of the 32-bit space): it gets none.
    for (veld_section *s = abfd->section_first; s != nullptr; s = s->next)
      s->filepos = s->lma >= low ? veld_file_offset{s->lma - low} : -1;
    abfd->output_started = 1;
  }
  if ((sec->flags & (VELD_SEC_LOAD | VELD_SEC_ALLOC)) == 0 ||
      (sec->flags & VELD_SEC_NEVER_LOAD) != 0 || sec->filepos < 0)
    return true;
  if (veld_seek(abfd, sec->filepos + offset, SEEK_SET) != 0) return false;
  return veld_bwrite(data, count, abfd) ==
         static_cast<veld_file_offset>(count);
}

void binary_get_symbol_info(veld *, veld_symbol *symbol,
                            veld_symbol_info_record *ret) {
  veld_symbol_info(symbol, ret);
}

int binary_sizeof_headers(veld *, veld_link_info *) { return 0; }

constexpr veld_target make_binary_vector() {
  return veld_make_format_target({
      .name = "binary",
      .flavour = veld_target_unknown_flavour,
      .object_flags = 0x2,
      .section_flags = 0x17B,
      .match_priority = 255,
      .object_p = binary_object_p,
      .mkobject = binary_mkobject,
      // Writing happens as the contents are set; closing has nothing left
      // to do.
      .write_contents = veld_true,
      .get_section_contents = binary_get_section_contents,
      .get_symtab_upper_bound = binary_get_symtab_upper_bound,
      .canonicalize_symtab = binary_canonicalize_symtab,
      .get_symbol_info = binary_get_symbol_info,
      .set_section_contents = binary_set_section_contents,
      .sizeof_headers = binary_sizeof_headers,
  });
}

}  // namespace

const veld_target *binary_object_p(veld *abfd) {
  if (abfd->target_defaulted) {
    veld_set_error(veld_error_wrong_format);
    return nullptr;
  }
  abfd->symbol_count = 3;
  struct stat statbuf;
  if (veld_stat(abfd, &statbuf) != 0) {
    veld_set_error(veld_error_system_call);
    return nullptr;
  }
  // A member's data is its own bytes, not the whole archive file.
  uint64_t file_size = static_cast<uint64_t>(statbuf.st_size);
  if (abfd->member_data != nullptr) file_size = abfd->member_data->data_size;
  if (file_size > 0xFFFFFFFFu) {
    veld_set_error(veld_error_file_too_big);
    return nullptr;
  }
  veld_section *sec = veld_make_section_with_flags(abfd, ".data", kDataFlags);
  if (sec == nullptr) return nullptr;
  sec->vma = 0;
  sec->size = static_cast<veld_size>(file_size);
  sec->filepos = 0;
  abfd->format_data = sec;
  return abfd->target;
}

constinit const veld_target binary_vec = make_binary_vector();
