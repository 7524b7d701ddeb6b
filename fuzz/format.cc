// Format recognition of any image in memory: as an object by every target of
// the build, then as an archive whose members are each walked, recognised
// and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/image_walk.h"

namespace {

// Members walked at most; a crafted archive may hold very many.
constexpr int kMaxMembers = 64;

void recognise_as_object(veld *abfd) {
  const char **matching = nullptr;
  if (veld_check_format_matches(abfd, veld_object, &matching))
    fuzz::read_sections(abfd);
  std::free(matching);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (veld *object = fuzz::open_image(data, size, nullptr)) {
    recognise_as_object(object);
    veld_close(object);
  }

  veld *archive = fuzz::open_image(data, size, nullptr);
  if (archive == nullptr) return 0;
  if (veld_check_format(archive, veld_archive)) {
    veld *previous = nullptr;
    for (int count = 0; count < kMaxMembers; ++count) {
      veld *member = veld_openr_next_archived_file(archive, previous);
      if (previous != nullptr) veld_close(previous);
      previous = member;
      if (member == nullptr) break;
      recognise_as_object(member);
    }
    if (previous != nullptr) veld_close(previous);
  }
  veld_close(archive);
  return 0;
}
