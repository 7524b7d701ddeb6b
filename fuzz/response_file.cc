// The response-file parser: the input is split into words directly and is
// also expanded as an @file argument.  Nested @names resolve inside a private
// folder holding two small response files, so the input cannot reach any
// other file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/argv.h"

namespace {

void write_text(const char *name, const char *text) {
  if (std::FILE *file = std::fopen(name, "w")) {
    std::fputs(text, file);
    std::fclose(file);
  }
}

// A private working folder with response files "a" and "b" (a names b).
bool enter_sandbox() {
  char folder[] = "/tmp/fuzz_response_XXXXXX";
  if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) return false;
  write_text("a", "one \"two three\" 'four\\' @b five\n");
  write_text("b", "six\\ seven \"eight\\\"\" '' nine\n");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool sandboxed = enter_sandbox();
  static const int input_fd = ::memfd_create("response", 0);
  if (!sandboxed || input_fd < 0) std::abort();

  const std::string text(reinterpret_cast<const char *>(data), size);
  if (char **words = buildargv(text.c_str())) {
    char **copy = dupargv(words);
    freeargv(copy);
    freeargv(words);
  }

  // Any '/' could name a file outside the sandbox; a few hundred @ words
  // would reach the expander's limit, which ends the program on purpose.
  if (text.find('/') != std::string::npos ||
      std::count(text.begin(), text.end(), '@') > 500)
    return 0;
  if (::ftruncate(input_fd, 0) != 0 ||
      ::pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  std::string at_name = "@/proc/self/fd/" + std::to_string(input_fd);
  std::string program = "fuzz";
  char *initial[] = {program.data(), at_name.data(), nullptr};
  int argc = 2;
  char **argv = initial;
  expandargv(&argc, &argv);
  if (argv != initial) freeargv(argv);
  return 0;
}
