// Inputs on which fuzzing found a failure: each runs through the work of the
// recognition fuzz target, and what the library must report about it is
// checked.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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
  // Must be printed while the input is read; null when the input is
  // refused quietly (then the test of the reads below covers it).
  const char *diagnostic;
};

constexpr Regression kRegressions[] = {
    {"group-size-past-end.o", "Corrupt size field in group section header"},
    {"group-load-failed.o", "no group info for section"},
    {"member-size-past-end.a", nullptr},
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
    if (regression.diagnostic != nullptr)
      EXPECT_NE(diagnostic_capture::text().find(regression.diagnostic), std::string::npos)
          << diagnostic_capture::text();
  }
  veld_set_error_handler(saved);
}

// A stream over a found input that remembers the largest read asked of it.
struct recording_stream {
  std::string bytes;
  veld_file_offset largest_read = 0;
};

veld_file_offset recording_pread(veld *, void *stream, void *buf, veld_file_offset nbytes,
                                 veld_file_offset offset) {
  auto *image = static_cast<recording_stream *>(stream);
  image->largest_read = std::max(image->largest_read, nbytes);
  const auto size = static_cast<veld_file_offset>(image->bytes.size());
  if (nbytes < 0 || offset < 0) return -1;
  const veld_file_offset count = offset < size ? std::min(nbytes, size - offset) : 0;
  if (count > 0) std::memcpy(buf, image->bytes.data() + offset, static_cast<size_t>(count));
  return count;
}

int recording_stat(veld *, void *stream, struct stat *sb) {
  sb->st_size = static_cast<off_t>(static_cast<recording_stream *>(stream)->bytes.size());
  return 0;
}

// Sizes that a damaged header claims (a member's size field, a table's
// size) are checked against what the file holds before anything is read or
// set aside for them.
TEST(FuzzRegressions, NoReadAsksForMoreThanTheFileHolds) {
  const veld_error_handler_type saved = veld_set_error_handler(nullptr);
  int inputs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(FUZZ_REGRESSIONS)) {
    if (entry.path().filename() == "README") continue;
    ++inputs;
    SCOPED_TRACE(entry.path().filename().string());
    recording_stream stream{read_file(entry.path())};
    fuzz::recognise_opened([&] {
      return veld_openr_stream(
          "found-input", nullptr, [](veld *, void *closure) { return closure; }, &stream,
          recording_pread, nullptr, recording_stat);
    });
    EXPECT_LE(stream.largest_read, static_cast<veld_file_offset>(stream.bytes.size()));
  }
  EXPECT_GT(inputs, 0) << FUZZ_REGRESSIONS;
  veld_set_error_handler(saved);
}

}  // namespace
