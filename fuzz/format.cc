// Format recognition of any image in memory: as an object by every target of
// the build, then as an archive whose members are each walked, recognised
// and read.
#include <cstddef>
#include <cstdint>

#include "fuzz/image_walk.h"
#include "fuzz/library_errors.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_library_errors();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::recognise_image(data, size);
  return 0;
}
