// What the fuzz targets do with a descriptor the library accepted: read
// every section's contents in pieces at its start, middle and end, so the
// readers' bounds checks are exercised without trusting the sizes.
#ifndef FUZZ_IMAGE_WALK_H
#define FUZZ_IMAGE_WALK_H

#include <algorithm>
#include <array>

#include "veld/veld.h"

namespace fuzz {

inline void read_sections(veld *abfd) {
  std::array<veld_byte, 512> piece;
  for (veld_section *sec = abfd->section_first; sec != nullptr;
       sec = sec->next) {
    const veld_size size = veld_section_usable_size(sec);
    const veld_size count = std::min<veld_size>(size, piece.size());
    for (veld_size offset : {veld_size{0}, size / 2, size - count})
      veld_get_section_contents(abfd, sec, piece.data(), offset, count);
    // One read past the end must fail rather than read outside the image.
    veld_get_section_contents(abfd, sec, piece.data(), size, 1);
  }
}

// Opens `size` bytes as an image with the named target (null: the
// default), silencing the diagnostics once.
inline veld *open_image(const uint8_t *data, size_t size, const char *target) {
  static const bool silenced = (veld_set_error_handler(nullptr), true);
  (void)silenced;
  return veld_openr_memory("fuzz-image", target, data,
                           static_cast<veld_size>(size));
}

}  // namespace fuzz

#endif
