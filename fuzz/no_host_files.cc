// Linked into the targets that read objects and archives from memory, whose
// programs are linked with -Wl,--wrap=fopen.  A thin archive names its
// members as files, and a mutated name could reach any file of the machine
// (or of the run's own corpus), so the inputs a run tries would depend on
// the machine.  Here every opening for reading fails as for a missing file:
// the library sees nothing but the input's bytes.  libFuzzer is not
// hindered: it reads its corpus through C++ streams and writes its findings
// with fopen in a writing mode.
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" std::FILE *__real_fopen(const char *path, const char *mode);

extern "C" std::FILE *__wrap_fopen(const char *path, const char *mode) {
  if (std::strchr(mode, 'r') != nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  return __real_fopen(path, mode);
}
