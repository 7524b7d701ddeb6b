// The open-file cache: at most ten host files open, least recently used
// closed first, closed files reopened where they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class CoreCache : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(veld_cache_open_count(), 0); }

  void TearDown() override {
    for (veld *abfd : open_) core_test::close_veld(abfd);
    for (const std::string &path : paths_) unlink(path.c_str());
    EXPECT_EQ(veld_cache_open_count(), 0);
    EXPECT_EQ(veld_last_cache, nullptr);
  }

  // Opens a new file whose contents are "<tag>:0123456789".
  veld *open_file(const std::string &tag) {
    const std::string name =
        std::string(testing::UnitTest::GetInstance()
                        ->current_test_info()
                        ->name()) +
        "_" + tag;
    paths_.push_back(core_test::temp_file(name, tag + ":0123456789"));
    veld *abfd = core_test::cached_veld(paths_.back().c_str());
    EXPECT_NE(abfd, nullptr);
    open_.push_back(abfd);
    return abfd;
  }

  std::string read(veld *abfd, veld_size count) {
    std::string out(count, '\0');
    const veld_file_offset got = veld_bread(out.data(), count, abfd);
    out.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return out;
  }

  std::vector<veld *> open_;
  std::vector<std::string> paths_;
};

TEST_F(CoreCache, EleventhFileClosesTheLeastRecentlyUsed) {
  veld *first = open_file("f0");
  EXPECT_EQ(read(first, 5), "f0:01");
  for (int i = 1; i < 10; ++i) open_file("f" + std::to_string(i));
  EXPECT_EQ(veld_cache_open_count(), 10);
  EXPECT_NE(first->stream, nullptr);

  veld *eleventh = open_file("f10");
  EXPECT_EQ(veld_cache_open_count(), 10);
  EXPECT_EQ(first->stream, nullptr);
  EXPECT_EQ(first->stream_ops, &cache_iovec);
  EXPECT_EQ(first->position, 5);
  EXPECT_NE(eleventh->stream, nullptr);

  // Reading reopens it transparently at the same position; now the second
  // file is the least recently used one and gives way.
  EXPECT_EQ(read(first, 4), "2345");
  EXPECT_NE(first->stream, nullptr);
  EXPECT_EQ(veld_last_cache, first);
  EXPECT_EQ(open_[1]->stream, nullptr);
  EXPECT_EQ(veld_cache_open_count(), 10);
  EXPECT_EQ(veld_tell(first), 9);
}

TEST_F(CoreCache, UseMovesAFileToTheHead) {
  for (int i = 0; i < 10; ++i) open_file("u" + std::to_string(i));
  EXPECT_EQ(read(open_[0], 2), "u0");
  EXPECT_EQ(veld_last_cache, open_[0]);
  open_file("u10");
  EXPECT_NE(open_[0]->stream, nullptr);
  EXPECT_EQ(open_[1]->stream, nullptr);
}

TEST_F(CoreCache, FilesThatAreNotCacheableStayOpen) {
  for (int i = 0; i < 10; ++i) open_file("n" + std::to_string(i))->cacheable = 0;
  veld *extra = open_file("n10");
  EXPECT_EQ(veld_cache_open_count(), 11);
  for (veld *abfd : open_) EXPECT_NE(abfd->stream, nullptr);
  EXPECT_EQ(read(extra, 3), "n10");
}

TEST_F(CoreCache, ClosingLeavesTheRing) {
  veld *a = open_file("a");
  veld *b = open_file("b");
  EXPECT_EQ(veld_cache_open_count(), 2);
  EXPECT_EQ(veld_last_cache, b);
  EXPECT_EQ(b->stream_ops->bclose(b), 0);
  EXPECT_EQ(b->stream, nullptr);
  EXPECT_EQ(veld_cache_open_count(), 1);
  EXPECT_EQ(veld_last_cache, a);
  EXPECT_EQ(a->cache_next, a);
  // Closing again is harmless.
  EXPECT_EQ(b->stream_ops->bclose(b), 0);
  EXPECT_EQ(veld_cache_open_count(), 1);
}

TEST_F(CoreCache, RemovedFileCannotBeReopened) {
  veld *gone = open_file("gone");
  EXPECT_EQ(read(gone, 2), "go");
  for (int i = 0; i < 10; ++i) open_file("g" + std::to_string(i));
  ASSERT_EQ(gone->stream, nullptr);
  ASSERT_EQ(unlink(gone->filename), 0);

  veld_set_error(veld_error_none);
  CaptureStderr();
  char buf[4];
  EXPECT_EQ(veld_bread(buf, 4, gone), 0);
  EXPECT_EQ(GetCapturedStderr(), std::string("VELD: reopening ") +
                                     gone->filename +
                                     ": No such file or directory\n\n");
  EXPECT_EQ(veld_get_error(), veld_error_system_call);
  EXPECT_EQ(gone->position, 2);
  // Seeking and stat fail the same way; tell answers the remembered place.
  CaptureStderr();
  EXPECT_EQ(veld_seek(gone, 0, SEEK_SET), -1);
  struct stat sb;
  EXPECT_EQ(veld_stat(gone, &sb), -1);
  GetCapturedStderr();
  EXPECT_EQ(veld_tell(gone), 2);
}

TEST_F(CoreCache, ShortFileReportsTruncation) {
  veld *abfd = open_file("s");
  veld_set_error(veld_error_none);
  EXPECT_EQ(read(abfd, 100), "s:0123456789");
  EXPECT_EQ(veld_get_error(), veld_error_file_truncated);
  EXPECT_EQ(veld_tell(abfd), 12);
  // A read of nothing does not touch the file.
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_bread(nullptr, 0, abfd), 0);
  EXPECT_EQ(veld_get_error(), veld_error_none);
}

TEST_F(CoreCache, MemberReadsThroughItsArchivesFile) {
  // The member's six bytes start 68 bytes into the archive.
  const std::string path = core_test::temp_file(
      "member_archive", std::string(68, '.') + "MEMBER" + "tail");
  paths_.push_back(path);
  veld *archive = core_test::cached_veld(path.c_str());
  open_.push_back(archive);
  veld *member = core_test::member_veld(archive, "m.o", 68, 6);
  EXPECT_EQ(member->stream, nullptr);

  ASSERT_EQ(veld_seek(member, 0, SEEK_SET), 0);
  EXPECT_EQ(read(member, 4), "MEMB");
  EXPECT_EQ(veld_tell(member), 4);

  // Push the archive's file out of the cache, then go on reading.
  for (int i = 0; i < 10; ++i) open_file("m" + std::to_string(i));
  ASSERT_EQ(archive->stream, nullptr);
  EXPECT_EQ(veld_tell(member), 4);
  EXPECT_EQ(read(member, 10), "ER");
  EXPECT_NE(archive->stream, nullptr);
  EXPECT_EQ(read(member, 10), "");
  // Closing the member leaves the archive's file alone.
  EXPECT_EQ(core_test::close_veld(member), 0);
  EXPECT_NE(archive->stream, nullptr);
}

TEST_F(CoreCache, StatReportsTheFileSize) {
  veld *abfd = open_file("stat");
  struct stat sb;
  ASSERT_EQ(veld_stat(abfd, &sb), 0);
  EXPECT_EQ(sb.st_size, 15);
}

TEST_F(CoreCache, PositionsBeyondFourGigabytes) {
  // A sparse file with a marker just past 5 GiB.
  const veld_file_offset far = (veld_file_offset{5} << 30) + 3;
  const std::string path = core_test::temp_file("sparse", "");
  paths_.push_back(path);
  FILE *f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, far, SEEK_SET), 0);
  std::fputs("far", f);
  std::fclose(f);

  veld *abfd = core_test::cached_veld(path.c_str());
  open_.push_back(abfd);
  ASSERT_EQ(veld_seek(abfd, far, SEEK_SET), 0);
  EXPECT_EQ(read(abfd, 3), "far");
  EXPECT_EQ(veld_tell(abfd), far + 3);
  // The position survives the cache closing and reopening the file.
  for (int i = 0; i < 10; ++i) open_file("p" + std::to_string(i));
  ASSERT_EQ(abfd->stream, nullptr);
  ASSERT_EQ(veld_seek(abfd, -3, SEEK_CUR), 0);
  EXPECT_EQ(read(abfd, 3), "far");
}

}  // namespace

namespace {

// Reads of every size at positions scattered over a file several read
// windows long, forwards, backwards, across window edges and past the end,
// each compared with the file's bytes; part of them after the cache closed
// and reopened the file.
TEST_F(CoreCache, ScatteredReadsGiveTheFilesBytes) {
  std::string contents(300000, '\0');
  for (size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  const std::string path = core_test::temp_file("scattered", contents);
  paths_.push_back(path);
  veld *abfd = core_test::cached_veld(path.c_str());
  ASSERT_NE(abfd, nullptr);
  open_.push_back(abfd);

  struct step {
    veld_file_offset position;
    veld_size count;
  };
  const step steps[] = {
      {0, 60},          {65530, 12},  {60, 1},          {131000, 100000},
      {10, 200000},     {299990, 20}, {150000, 65536},  {65536, 65535},
      {299999, 1},      {300000, 4},  {1, 299999},      {70000, 3},
  };
  for (int round = 0; round < 2; ++round) {
    for (const step &s : steps) {
      ASSERT_EQ(veld_seek(abfd, s.position, SEEK_SET), 0);
      const std::string expected =
          contents.substr(std::min<size_t>(s.position, contents.size()), s.count);
      EXPECT_EQ(read(abfd, s.count), expected) << s.position << " " << s.count;
      EXPECT_EQ(veld_tell(abfd), s.position + static_cast<veld_file_offset>(expected.size()));
    }
    // Relative seeks from where the last read ended.
    ASSERT_EQ(veld_seek(abfd, 1000, SEEK_SET), 0);
    EXPECT_EQ(read(abfd, 10), contents.substr(1000, 10));
    ASSERT_EQ(veld_seek(abfd, -20, SEEK_CUR), 0);
    EXPECT_EQ(read(abfd, 30), contents.substr(990, 30));
    // The second round reads a file the cache closed in between.
    for (int i = 0; i < 10; ++i) open_file("w" + std::to_string(round) + std::to_string(i));
    ASSERT_EQ(abfd->stream, nullptr);
    EXPECT_EQ(veld_tell(abfd), 1020);
    EXPECT_EQ(read(abfd, 5), contents.substr(1020, 5));
  }
}

}  // namespace
