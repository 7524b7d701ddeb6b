// Helpers of the archive unit tests: archives built byte by byte in
// temporary files, and descriptors that close themselves.
#ifndef TESTS_VELD_ARCHIVE_TEST_SUPPORT_H
#define TESTS_VELD_ARCHIVE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "veld/archive.h"
#include "veld/veld.h"

namespace archive_test {

// A 60-byte member header with blank-padded fields.
inline std::string header(std::string_view name, std::string_view size,
                          std::string_view trailer = "`\n") {
  auto field = [](std::string_view text, size_t width) {
    std::string out(text);
    out.resize(width, ' ');
    return out;
  };
  return field(name, 16) + field("1700000000", 12) + field("501", 6) + field("20", 6) +
         field("100644", 8) + field(size, 10) + std::string(trailer);
}

// Header, data, and the pad byte that keeps the next header even.
inline std::string member(std::string_view name, std::string_view data) {
  std::string out = header(name, std::to_string(data.size())) + std::string(data);
  if (data.size() % 2 != 0) out += '\n';
  return out;
}

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
inline std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

inline const std::string ARCH = "!<arch>\n";
inline const std::string THIN = "!<thin>\n";

// A fresh directory for one test's files.
inline std::filesystem::path test_dir() {
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                              ("veld_archive_" + std::to_string(getpid())) /
                              (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_file(const std::filesystem::path &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An archive descriptor opened and recognised from a file; closed at the end
// of the test.  The path text outlives the descriptor, which borrows it.
class OpenArchive {
 public:
  explicit OpenArchive(std::string path, const char *target = nullptr)
      : path_(std::move(path)), abfd_(veld_openr(path_.c_str(), target)) {}
  ~OpenArchive() {
    if (abfd_ != nullptr) veld_close(abfd_);
  }
  OpenArchive(const OpenArchive &) = delete;
  OpenArchive &operator=(const OpenArchive &) = delete;

  veld *get() const { return abfd_; }
  bool recognise() { return abfd_ != nullptr && veld_check_format(abfd_, veld_archive); }
  archive_data *data() const { return veld_ardata(abfd_); }
  // Closes now, for tests that check what closing does.
  bool close() {
    const bool ok = veld_close(abfd_);
    abfd_ = nullptr;
    return ok;
  }

 private:
  std::string path_;
  veld *abfd_;
};

}  // namespace archive_test

#endif
