// The generic stream operations over memory and caller-supplied streams,
// and the position arithmetic of archive members.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ---- memory streams ----

TEST(CoreMemoryStream, ShortReadReportsTruncation) {
  // The data is ten bytes and the seek lands on offset 8, so a four-byte read finds only "89": it
  // returns 2, leaves veld_error_file_truncated behind and moves the position to the end, 10.
  veld *abfd = core_test::memory_veld("0123456789");
  ASSERT_EQ(veld_seek(abfd, 8, SEEK_SET), 0);
  char buf[4] = {};
  // The error is cleared after the seek so that the truncation checked below can only come from
  // this read.
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_bread(buf, 4, abfd), 2);
  EXPECT_EQ(veld_get_error(), veld_error_file_truncated);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(veld_tell(abfd), 10);
  // At the end nothing more comes.
  EXPECT_EQ(veld_bread(buf, 4, abfd), 0);
  core_test::close_veld(abfd);
}

// Each read continues where the last one stopped: 3 then 5 bytes fill the buffer and leave the
// position at 8, so a relative seek of -4 lands on 4 and the next two bytes are "ef".
TEST(CoreMemoryStream, ReadsInPieces) {
  veld *abfd = core_test::memory_veld("abcdefgh");
  char buf[8] = {};
  EXPECT_EQ(veld_bread(buf, 3, abfd), 3);
  EXPECT_EQ(veld_bread(buf + 3, 5, abfd), 5);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  EXPECT_EQ(veld_seek(abfd, -4, SEEK_CUR), 0);
  EXPECT_EQ(veld_bread(buf, 2, abfd), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  core_test::close_veld(abfd);
}

// One row of the seek table: the position reached first with SEEK_SET, the seek under test, its
// expected return, the position field afterwards and the error it leaves.
struct SeekCase {
  veld_file_offset start;
  veld_file_offset offset;
  int whence;
  int result;
  veld_file_offset position_after;
  veld_error_type error;
};

// Found by argument-dependent lookup, so a failing row is named by its seek rather than shown as
// raw bytes.
void PrintTo(const SeekCase &c, std::ostream *os) {
  *os << "from " << c.start << " by " << c.offset << " whence " << c.whence;
}

class CoreMemorySeek : public testing::TestWithParam<SeekCase> {};

TEST_P(CoreMemorySeek, SeeksStayInsideTheData) {
  const SeekCase c = GetParam();
  veld *abfd = core_test::memory_veld("0123456789");
  ASSERT_EQ(veld_seek(abfd, c.start, SEEK_SET), 0);
  // Cleared after the setup seek so that c.error reflects only the seek under test.
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_seek(abfd, c.offset, c.whence), c.result);
  EXPECT_EQ(abfd->position, c.position_after);
  EXPECT_EQ(veld_get_error(), c.error);
  core_test::close_veld(abfd);
}

// The largest offset, used to push start plus offset past the range of veld_file_offset.
constexpr veld_file_offset kMax = std::numeric_limits<veld_file_offset>::max();

// Every failing seek returns -1 with veld_error_file_truncated and leaves the position clamped
// into 0..10 instead of unchanged: 0+11 stops at 10, 5-6 stops at 0, 3+kMax stops at 10 without
// wrapping, and 3 plus the minimum stops at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreMemorySeek,
    testing::Values(
        SeekCase{0, 10, SEEK_SET, 0, 10, veld_error_none},
        SeekCase{0, 11, SEEK_SET, -1, 10, veld_error_file_truncated},
        SeekCase{5, 6, SEEK_CUR, -1, 10, veld_error_file_truncated},
        SeekCase{5, -5, SEEK_CUR, 0, 0, veld_error_none},
        SeekCase{5, -6, SEEK_CUR, -1, 0, veld_error_file_truncated},
        SeekCase{3, -1, SEEK_SET, -1, 0, veld_error_file_truncated},
        SeekCase{3, kMax, SEEK_SET, -1, 10, veld_error_file_truncated},
        SeekCase{3, kMax, SEEK_CUR, -1, 10, veld_error_file_truncated},
        SeekCase{3, std::numeric_limits<veld_file_offset>::min(), SEEK_CUR,
                 -1, 0, veld_error_file_truncated},
        SeekCase{4, 0, SEEK_CUR, 0, 4, veld_error_none}));

// SEEK_END is refused on a memory stream: the seek returns -1, an assertion report reaches
// standard error, and the position stays at 0.
TEST(CoreMemoryStream, OnlyStartAndCurrentAreAllowed) {
  veld *abfd = core_test::memory_veld("0123456789");
  CaptureStderr();
  EXPECT_EQ(veld_seek(abfd, 0, SEEK_END), -1);
  EXPECT_NE(GetCapturedStderr().find("assertion fail"), std::string::npos);
  EXPECT_EQ(abfd->position, 0);
  core_test::close_veld(abfd);
}

// The memory stream starts empty, so writing 200 bytes has to grow the buffer; size and position
// both become 200.
TEST(CoreMemoryStream, WritesGrowTheBufferInSteps) {
  veld *abfd = core_test::memory_veld("");
  auto *bim = static_cast<veld_in_memory *>(abfd->stream);
  std::string data(200, 'w');
  EXPECT_EQ(veld_bwrite(data.data(), 200, abfd), 200);
  EXPECT_EQ(bim->size, 200u);
  EXPECT_EQ(abfd->position, 200);
  // Rewrite the middle and read it all back.
  ASSERT_EQ(veld_seek(abfd, 100, SEEK_SET), 0);
  // Overwriting inside data already written replaces those bytes and leaves the size at 200.
  EXPECT_EQ(veld_bwrite("xyz", 3, abfd), 3);
  EXPECT_EQ(bim->size, 200u);
  ASSERT_EQ(veld_seek(abfd, 0, SEEK_SET), 0);
  std::string back(200, '\0');
  EXPECT_EQ(veld_bread(back.data(), 200, abfd), 200);
  // The expected contents are built by applying the same three-byte overwrite at offset 100 to the
  // original string.
  data.replace(100, 3, "xyz");
  EXPECT_EQ(back, data);
  // The allocated room is the size rounded up to 128; a stat sees the size.
  EXPECT_EQ(malloc_usable_size(bim->buffer) >= 256, true);
  struct stat sb;
  // veld_stat reports the logical size, 200, and not the size of the allocation.
  EXPECT_EQ(veld_stat(abfd, &sb), 0);
  EXPECT_EQ(sb.st_size, 200);
  core_test::close_veld(abfd);
}

// ---- caller streams ----

struct CallerLog {
  // The bytes the caller's stream serves, read at absolute offsets.
  std::string data;
  // Counts the pread calls, so a test can show that a read made no call.
  int preads = 0;
  int closes = 0;
  int stats = 0;
  // The offset of the latest pread, still -1 while no read has been made.
  veld_file_offset last_position = -1;
  // When set, every pread fails with -5, a value the tests expect to get back unchanged.
  bool fail_reads = false;
};

// The pread callback copies from data at the absolute offset it is given and returns the count
// copied: 0 at or past the end, a short count near it. For "hello, world" (12 bytes), offset 7 and
// 5 bytes give min(5, 12-7) = 5.
veld_file_offset log_pread(veld *, void *stream, void *buf,
                           veld_file_offset nbytes,
                           veld_file_offset offset) {
  auto *log = static_cast<CallerLog *>(stream);
  ++log->preads;
  log->last_position = offset;
  if (log->fail_reads) return -5;
  if (offset >= static_cast<veld_file_offset>(log->data.size())) return 0;
  const auto n = std::min<veld_file_offset>(
      nbytes, static_cast<veld_file_offset>(log->data.size()) - offset);
  std::memcpy(buf, log->data.data() + offset, n);
  return n;
}

int log_close(veld *, void *stream) {
  ++static_cast<CallerLog *>(stream)->closes;
  return 0;
}

int log_stat(veld *, void *stream, struct stat *sb) {
  auto *log = static_cast<CallerLog *>(stream);
  ++log->stats;
  sb->st_size = static_cast<off_t>(log->data.size());
  // Returns 3 rather than 0 so a test can see that veld_stat hands back the callback's own result.
  return 3;
}

// Builds a readable veld by hand over a veld_caller_stream record allocated on that veld, pointing
// at log and run through opncls_iovec; the close and stat callbacks are optional so tests can
// cover both paths.
veld *caller_veld(CallerLog *log, bool with_close, bool with_stat) {
  veld *abfd = _veld_new_veld();
  auto *rec = static_cast<veld_caller_stream *>(
      veld_zalloc(abfd, sizeof(veld_caller_stream)));
  rec->stream = log;
  rec->pread = log_pread;
  rec->close = with_close ? log_close : nullptr;
  rec->stat = with_stat ? log_stat : nullptr;
  abfd->stream = rec;
  abfd->stream_ops = &opncls_iovec;
  abfd->direction = veld_read_direction;
  abfd->filename = "caller";
  abfd->target = &core_test::test_target();
  return abfd;
}

TEST(CoreCallerStream, ReadsAtTheKeptPosition) {
  CallerLog log{"hello, world"};
  veld *abfd = caller_veld(&log, true, false);
  char buf[5];
  // The pread below must be asked for offset 7, because the stream reads at the position the veld
  // keeps.
  ASSERT_EQ(veld_seek(abfd, 7, SEEK_SET), 0);
  EXPECT_EQ(veld_bread(buf, 5, abfd), 5);
  EXPECT_EQ(log.last_position, 7);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(veld_tell(abfd), 12);
  // A failing read is handed back unchanged and moves nothing.
  log.fail_reads = true;
  // The failed read's -5 is returned as is, and neither the position nor veld_tell moves off 12.
  EXPECT_EQ(veld_bread(buf, 5, abfd), -5);
  EXPECT_EQ(abfd->position, 12);
  EXPECT_EQ(veld_tell(abfd), 12);
  // Closing the veld calls the close callback exactly once.
  EXPECT_EQ(core_test::close_veld(abfd), 0);
  EXPECT_EQ(log.closes, 1);
}

// A caller stream has no write callback: a write fails with -1, errno ENOSPC and
// veld_error_system_call.
TEST(CoreCallerStream, IsReadOnlyAndCannotSeekFromTheEnd) {
  CallerLog log{"abc"};
  veld *abfd = caller_veld(&log, false, false);
  veld_set_error(veld_error_none);
  errno = 0;
  EXPECT_EQ(veld_bwrite("x", 1, abfd), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(veld_get_error(), veld_error_system_call);
  // The stream operations are called directly here, without going through veld_seek.
  EXPECT_EQ(abfd->stream_ops->bseek(abfd, 0, SEEK_END), -1);
  EXPECT_EQ(abfd->stream_ops->bflush(abfd), 0);
  EXPECT_EQ(abfd->stream_ops->bmmap(abfd, nullptr, 0, 0, 0, 0, nullptr,
                                    nullptr),
            veld_not_mapped());
  // Closing without a close callback succeeds and forgets the stream.
  EXPECT_EQ(abfd->stream_ops->bclose(abfd), 0);
  EXPECT_EQ(abfd->stream, nullptr);
  // The stream was already closed above, so the veld is only deleted and not closed again.
  _veld_delete_veld(abfd);
}

TEST(CoreCallerStream, StatWithAndWithoutCallback) {
  CallerLog log{"abcdef"};
  veld *plain = caller_veld(&log, false, false);
  struct stat sb;
  // Filled with 0xFF first, so the zero size and mode below show that veld_stat without a callback
  // writes them rather than leaving them alone.
  std::memset(&sb, 0xFF, sizeof sb);
  EXPECT_EQ(veld_stat(plain, &sb), 0);
  EXPECT_EQ(sb.st_size, 0);
  EXPECT_EQ(sb.st_mode, 0u);
  core_test::close_veld(plain);

  veld *with_stat = caller_veld(&log, false, true);
  // With a callback, veld_stat returns the callback's 3, and the size comes from the six bytes of
  // "abcdef" after a single callback call.
  EXPECT_EQ(veld_stat(with_stat, &sb), 3);
  EXPECT_EQ(sb.st_size, 6);
  EXPECT_EQ(log.stats, 1);
  core_test::close_veld(with_stat);
}

// ---- archive members ----

TEST(CoreMember, ReadsStayInsideTheMember) {
  // 68 bytes of archive before the member's 6 data bytes.
  CallerLog log{std::string(68, '.') + "MEMBER" + "rest"};
  veld *archive = caller_veld(&log, true, false);
  // The member begins at archive offset 68 and is 6 bytes long, so member offset 0 reads archive
  // byte 68.
  veld *member = core_test::member_veld(archive, "m.o", 68, 6);
  char buf[16] = {};
  ASSERT_EQ(veld_seek(member, 0, SEEK_SET), 0);
  EXPECT_EQ(veld_bread(buf, 4, member), 4);
  EXPECT_EQ(veld_tell(member), 4);
  EXPECT_EQ(std::string(buf, 4), "MEMB");
  // A read past the end is cut to the member's bytes.
  EXPECT_EQ(veld_bread(buf, 16, member), 2);
  EXPECT_EQ(std::string(buf, 2), "ER");
  // At the end nothing is read and the stream is not asked.
  const int preads = log.preads;
  EXPECT_EQ(veld_bread(buf, 16, member), 0);
  EXPECT_EQ(log.preads, preads);
  // Members never take the "already there" shortcut: the stream they share
  // with their archive may have moved.
  auto *shared = static_cast<veld_caller_stream *>(archive->stream);
  // Moving the shared stream to 0 stands for the archive reading somewhere else; the member still
  // sits at 6, yet seeking it to 6 has to move the shared stream to 68+6 = 74.
  shared->position = 0;
  ASSERT_EQ(member->position, 6);
  ASSERT_EQ(veld_seek(member, 6, SEEK_SET), 0);
  EXPECT_EQ(shared->position, 74);
  // Only the archive calls the caller's close.
  EXPECT_EQ(core_test::close_veld(member), 0);
  EXPECT_EQ(log.closes, 0);
  EXPECT_EQ(core_test::close_veld(archive), 0);
  EXPECT_EQ(log.closes, 1);
}

// Member origins add up through each level: inner offset 0 is 20 into middle, and middle is 10
// into the file, so the read must reach file offset 30, where "inner!" begins.
TEST(CoreMember, NestedOriginsAddUp) {
  CallerLog log{std::string(10, '-') + std::string(20, '=') + "inner!"};
  veld *outer = caller_veld(&log, true, false);
  veld *middle = core_test::member_veld(outer, "thin.a", 10, 100);
  veld *inner = core_test::member_veld(middle, "x.o", 20, 6);
  char buf[6];
  ASSERT_EQ(veld_seek(inner, 0, SEEK_SET), 0);
  // A seek on its own makes no pread call.
  EXPECT_EQ(log.last_position, -1);  // no read yet
  EXPECT_EQ(veld_bread(buf, 6, inner), 6);
  EXPECT_EQ(log.last_position, 30);
  EXPECT_EQ(std::string(buf, 6), "inner!");
  EXPECT_EQ(veld_tell(inner), 6);
  core_test::close_veld(inner);
  core_test::close_veld(middle);
  core_test::close_veld(outer);
}

// An origin of max-2 plus a seek to 5 would overflow veld_file_offset, and the seek fails with
// veld_error_file_truncated instead.
TEST(CoreMember, OverflowingOriginFailsWithoutCrashing) {
  CallerLog log{"abc"};
  veld *archive = caller_veld(&log, true, false);
  veld *member = core_test::member_veld(
      archive, "big", std::numeric_limits<veld_file_offset>::max() - 2, 10);
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_seek(member, 5, SEEK_SET), -1);
  EXPECT_EQ(veld_get_error(), veld_error_file_truncated);
  core_test::close_veld(member);
  core_test::close_veld(archive);
}

// A fresh veld with no stream: reads give 0 and tell gives 0, while a seek fails and sets some
// error, and stat fails with veld_error_system_call.
TEST(CoreStreams, NoStreamOperations) {
  veld *abfd = _veld_new_veld();
  char buf[4];
  EXPECT_EQ(veld_bread(buf, 4, abfd), 0);
  EXPECT_EQ(veld_tell(abfd), 0);
  veld_set_error(veld_error_none);
  EXPECT_EQ(veld_seek(abfd, 3, SEEK_SET), -1);
  EXPECT_NE(veld_get_error(), veld_error_none);
  struct stat sb;
  EXPECT_EQ(veld_stat(abfd, &sb), -1);
  EXPECT_EQ(veld_get_error(), veld_error_system_call);
  _veld_delete_veld(abfd);
}

}  // namespace
