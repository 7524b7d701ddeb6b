// veldtest1: opens an archive by name, walks its members twice (closing each
// member after fetching the next) and closes the archive.  Success is shown
// only by the exit status; a failure prints one "oops: " line.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "veld/veld.h"

namespace {

[[noreturn]] void fail(const char *message) {
  std::printf("oops: %s\n", message);
  std::exit(1);
}

// The next member is fetched before the current one is closed: the step to
// the next member reads the current member's position and size.
void walk_members(veld *archive) {
  veld *member = veld_openr_next_archived_file(archive, nullptr);
  while (member != nullptr) {
    veld *next = veld_openr_next_archived_file(archive, member);
    veld_close(member);
    member = next;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // The library's error texts come from its message catalogue.
  std::setlocale(LC_MESSAGES, "");
  if (argc != 2) fail("usage: veldtest1 <archive>");

  veld *archive = veld_openr(argv[1], nullptr);
  if (archive == nullptr) fail("no such archive");

  if (!veld_check_format(archive, veld_archive)) {
    veld_close(archive);
    fail("veld_check_format");
  }

  walk_members(archive);
  walk_members(archive);

  if (!veld_close(archive)) fail("veld_close");
  return 0;
}
