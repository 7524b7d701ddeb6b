// Inputs on which fuzzing found a failure: each runs through the work of the
// recognition fuzz target, and what the library must report about it is
// checked.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/image_walk.h"
#include "tests/veld/diagnostic_capture.h"

namespace {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process's peak resident memory so far, in kilobytes.
long peak_memory_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Memory one input may cost at most: these are inputs of a few kilobytes.
constexpr long kMemoryBoundKb = 256 * 1024;

struct Regression {
  const char *file;
  const char *diagnostic;  // must be printed while the input is read
};

constexpr Regression kRegressions[] = {
    {"group-size-past-end.o", "Corrupt size field in group section header"},
    {"group-load-failed.o", "no group info for section"},
};

TEST(FuzzRegressions, EveryFoundInputIsReadAndReported) {
  const veld_error_handler_type saved = veld_set_error_handler(diagnostic_capture::handler);
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(FUZZ_REGRESSIONS))
    if (entry.path().filename() != "README") files.push_back(entry.path().filename());
  EXPECT_EQ(files.size(), std::size(kRegressions)) << "every input has a row";

  for (const Regression &regression : kRegressions) {
    SCOPED_TRACE(regression.file);
    const std::string bytes =
        read_file(std::filesystem::path(FUZZ_REGRESSIONS) / regression.file);
    ASSERT_FALSE(bytes.empty());
    diagnostic_capture::text().clear();
    const long peak_before = peak_memory_kb();
    fuzz::recognise_image(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    EXPECT_LT(peak_memory_kb() - peak_before, kMemoryBoundKb);
    EXPECT_NE(diagnostic_capture::text().find(regression.diagnostic), std::string::npos)
        << diagnostic_capture::text();
  }
  veld_set_error_handler(saved);
}

}  // namespace
