// Helpers shared by the recognition and ELF header tests.
#ifndef TESTS_VELD_FORMAT_TEST_SUPPORT_H
#define TESTS_VELD_FORMAT_TEST_SUPPORT_H

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "veld/veld.h"

namespace format_test {

inline std::string fixture(const std::string &name) {
  return std::string(ELF_FIXTURE_DIR) + "/" + name;
}

// Sets or clears DAZIZODIRO for one scope and puts the old value back.
class TargetEnvironment {
 public:
  explicit TargetEnvironment(const char *value) {
    if (const char *old = std::getenv("DAZIZODIRO")) saved_ = old;
    if (value != nullptr)
      ::setenv("DAZIZODIRO", value, 1);
    else
      ::unsetenv("DAZIZODIRO");
  }
  ~TargetEnvironment() {
    if (saved_)
      ::setenv("DAZIZODIRO", saved_->c_str(), 1);
    else
      ::unsetenv("DAZIZODIRO");
  }
  TargetEnvironment(const TargetEnvironment &) = delete;
  TargetEnvironment &operator=(const TargetEnvironment &) = delete;

 private:
  std::optional<std::string> saved_;
};

struct Closer {
  void operator()(veld *abfd) const {
    if (abfd != nullptr) veld_close(abfd);
  }
};
using Descriptor = std::unique_ptr<veld, Closer>;

// Opens a fixture by name; the path string must outlive the descriptor,
// which borrows it, so the caller keeps it.
inline Descriptor open_fixture(const std::string &path,
                               const char *target = nullptr) {
  return Descriptor(veld_openr(path.c_str(), target));
}

}  // namespace format_test

#endif
