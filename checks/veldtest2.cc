// veldtest2: hands the library its own open file through stream callbacks,
// recognises the file as an archive (retrying with the first candidate when
// the answer is ambiguous), opens the first member and closes both.
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "veld/veld.h"

namespace {

[[noreturn]] void fail(const char *message) {
  std::printf("oops: %s\n", message);
  std::exit(1);
}

void *iovec_open(veld *, void *closure) { return closure; }

// Positions the program's file and reads from it.  The whole 64-bit position
// is handed to the seek so that archives beyond 2 GiB read correctly.
veld_file_offset iovec_read(veld *, void *stream, void *buffer,
                            veld_file_offset count, veld_file_offset position) {
  auto *file = static_cast<std::FILE *>(stream);
  if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0)
    fail("fseek error");
  if (count <= 0) return 0;
  return static_cast<veld_file_offset>(
      std::fread(buffer, 1, static_cast<size_t>(count), file));
}

int iovec_stat(veld *, void *stream, struct stat *status) {
  return fstat(fileno(static_cast<std::FILE *>(stream)), status);
}

}  // namespace

int main(int argc, char **argv) {
  // The library's error texts come from its message catalogue.
  std::setlocale(LC_MESSAGES, "");
  if (argc < 2) fail("Usage: test archivefile");

  // The file stays open until the program ends: no close callback is given.
  std::FILE *file = std::fopen(argv[1], "rb");
  if (file == nullptr) fail("file not found");

  veld *archive = veld_openr_stream(argv[1], nullptr, iovec_open, file,
                                    iovec_read, nullptr, iovec_stat);
  if (archive == nullptr) fail("error opening file");

  const char **candidates = nullptr;
  if (!veld_check_format_matches(archive, veld_archive, &candidates)) {
    if (candidates == nullptr) fail("not an archive");
    // Ambiguous: settle on the first candidate and try again.  The names in
    // the list are the targets' own; only the list itself is ours to free.
    veld_find_target(candidates[0], archive);
    std::free(static_cast<void *>(candidates));
    if (!veld_check_format(archive, veld_archive)) fail("not an archive");
  }

  veld *member = veld_openr_next_archived_file(archive, nullptr);
  if (member == nullptr) fail("error opening archive member");
  if (!veld_close(member)) fail("error closing archive member");
  if (!veld_close(archive)) fail("error closing archive");
  return 0;
}
