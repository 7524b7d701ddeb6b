// One hex reader (the target named by HEX_TARGET) on any image in memory:
// recognition, then every section's contents and the symbols.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_walk.h"
#include "fuzz/library_errors.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_library_errors();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  veld *abfd = fuzz::open_image(data, size, HEX_TARGET);
  if (abfd == nullptr) return 0;
  if (veld_check_format(abfd, veld_object)) {
    fuzz::read_sections(abfd);
    fuzz::read_symbols_and_relocations(abfd);
  }
  veld_close(abfd);
  return 0;
}
