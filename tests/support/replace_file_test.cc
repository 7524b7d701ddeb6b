#include "support/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string read_all(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path fresh_dir(const char *name) {
  const auto dir = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(ReplacementFile, CommitReplacesTheTarget) {
  const auto dir = fresh_dir("replace_commit");
  const auto target = dir / "out.a";
  std::ofstream(target) << "old";
  {
    support::ReplacementFile file(target.string());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(std::filesystem::path(file.path()).parent_path(), dir);
    const int fd = file.release_descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file.release_descriptor(), -1);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(read_all(target), "old");
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(read_all(target), "new");
  // The permissions of a newly created file, not mkstemp's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(ReplacementFile, WithoutCommitNothingChanges) {
  const auto dir = fresh_dir("replace_abandon");
  const auto target = dir / "out.a";
  std::ofstream(target) << "old";
  {
    support::ReplacementFile file(target.string());
    ASSERT_TRUE(file.ok());
    std::ofstream(file.path()) << "half";
  }
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A directory that does not exist: no temporary file, errno says why.
  support::ReplacementFile missing((dir / "no" / "out.a").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.commit());
}

}  // namespace

namespace {

// Replacing a file can keep its permissions; a target that is missing or
// not a regular file gives those of a new file.
TEST(ReplacementFile, KeepsTheModeOfTheFileItReplaces) {
  const auto dir = fresh_dir("replace_keep_mode");
  const auto target = dir / "image.hex";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto mode_of = [](const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  {
    support::ReplacementFile kept(target.string(), support::ReplacementMode::keep_existing);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(mode_of(kept.path()), 0640u);
    support::ReplacementFile fresh(target.string());
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(mode_of(fresh.path()), 0666u & ~mask);
    support::ReplacementFile missing((dir / "new.hex").string(),
                                     support::ReplacementMode::keep_existing);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(mode_of(missing.path()), 0666u & ~mask);
    ASSERT_TRUE(kept.commit());
  }
  EXPECT_EQ(mode_of(target.string()), 0640u);
}

}  // namespace
