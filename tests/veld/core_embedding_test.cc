// The interface an embedding program uses from outside the library: opening
// an image in memory, the caller-stream contract and the diagnostic printer.
// veld/veld.h comes first so that it shows it compiles on its own.
#include "veld/veld.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/veld/diagnostic_capture.h"
#include "tests/veld/error_check.h"

namespace {

// A file that cannot be opened yields an empty string, which callers catch with their own checks.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CHECK_FIXTURES is a macro that names the folder of fixture files.
std::string check_fixture(const char *name) {
  return read_file(std::string(CHECK_FIXTURES) + "/" + name);
}

// Member names of an archive descriptor, each member recognised as an
// object; "!" marks a member that was not.
std::vector<std::string> walk_members(veld *archive) {
  std::vector<std::string> names;
  veld *previous = nullptr;
  // Each step starts from a clear code, so that the end of the walk is
  // the last step's own.
  veld_set_error(veld_error_none);
  // The next member is found from the previous one (null for the first), so the previous one is
  // closed only after its successor is open. A null result ends the walk.
  while (veld *member = veld_openr_next_archived_file(archive, previous)) {
    std::string name = member->filename != nullptr ? member->filename : "";
    // A member that is not recognised as an object is only marked; the walk goes on.
    if (!veld_check_format(member, veld_object)) name += "!";
    names.push_back(name);
    if (previous != nullptr) veld_close(previous);
    previous = member;
    veld_set_error(veld_error_none);
  }
  // Because the code was cleared before the step that returned null, an ordinary end shows here as
  // veld_error_no_more_archived_files, and any other failure shows as a different code.
  EXPECT_EQ(veld_get_error(), veld_error_no_more_archived_files);
  if (previous != nullptr) veld_close(previous);
  return names;
}

TEST(MemoryOpen, RecognisesAnObjectAndReadsItsSections) {
  const std::string bytes =
      read_file(std::string(ELF_FIXTURE_DIR) + "/avr5-atmega328p.o");
  ASSERT_FALSE(bytes.empty());
  // No target is named, so veld_check_format picks the reader; the fixture must come out as
  // elf32-avr with machine avr5.
  veld *abfd = veld_openr_memory("image", nullptr, bytes.data(),
                                 static_cast<veld_size>(bytes.size()));
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(veld_check_format(abfd, veld_object));
  EXPECT_STREQ(abfd->target->name, "elf32-avr");
  EXPECT_EQ(veld_get_mach(abfd), veld_mach_avr5);
  EXPECT_GT(abfd->section_count, 0u);

  // The stat callback answers the image's size; struct stat is complete
  // with veld/veld.h alone.
  struct stat status;
  // For a memory image, veld_stat answers the length passed to veld_openr_memory.
  ASSERT_EQ(veld_stat(abfd, &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(bytes.size()));
  EXPECT_TRUE(veld_close(abfd));
}

// For each archive layout, the in-memory walk must give the same names and "!" marks as the same
// file opened by path.
TEST(MemoryOpen, WalksArchiveMembersLikeTheSameFileOpenedByName) {
  for (const char *name : {"avr_gnu.a", "avr_bsd.a", "avr_longnames.a",
                           "avr_machines.a"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(CHECK_FIXTURES) + "/" + name;
    veld *by_name = veld_openr(path.c_str(), nullptr);
    ASSERT_NE(by_name, nullptr);
    ASSERT_TRUE(veld_check_format(by_name, veld_archive));
    const std::vector<std::string> expected = walk_members(by_name);
    veld_close(by_name);

    const std::string bytes = check_fixture(name);
    veld *in_memory = veld_openr_memory(name, nullptr, bytes.data(),
                                        static_cast<veld_size>(bytes.size()));
    ASSERT_NE(in_memory, nullptr);
    ASSERT_TRUE(veld_check_format(in_memory, veld_archive));
    EXPECT_EQ(walk_members(in_memory), expected);
    size_t objects = 0;
    for (const std::string &member : expected)
      objects += member.find('!') == std::string::npos;
    // At least two recognised members make sure the comparison covers real objects, not only
    // unrecognised ones.
    EXPECT_GE(objects, 2u);
    EXPECT_TRUE(veld_close(in_memory));
  }
}

TEST(MemoryOpen, RejectsWhatIsNoImage) {
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "hello, world\n"},
      {"truncated archive", check_fixture("avr_gnu.a").substr(0, 70)},
      {"elf magic alone", std::string("\x7f" "ELF", 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    veld *abfd = veld_openr_memory(c.what, nullptr, c.bytes.data(),
                                   static_cast<veld_size>(c.bytes.size()));
    // Opening accepts any bytes, even none; refusal comes only when the format is checked.
    ASSERT_NE(abfd, nullptr);
    // Every reader refuses, the archive reader too when the symbol map is
    // cut short, so the search ends with nothing recognised.
    EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                        EXPECT_FALSE(veld_check_format(abfd, veld_object)));
    EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                        EXPECT_FALSE(veld_check_format(abfd, veld_archive)));
    EXPECT_TRUE(veld_close(abfd));
  }
  // Null data with a nonzero size is refused at open time with veld_error_invalid_operation, and
  // an unknown target name with veld_error_invalid_target.
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_operation,
      EXPECT_EQ(veld_openr_memory("none", nullptr, nullptr, 4), nullptr));
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_target,
      EXPECT_EQ(veld_openr_memory("bad target", "no-such-target", "x", 1),
                nullptr));
}

// A caller stream whose reads fail after `good_bytes` bytes.
struct FailingStream {
  std::string bytes;
  // Any read that reaches past this offset fails.
  veld_file_offset good_bytes;
};

// The closure is handed back as the stream, so failing_pread receives the FailingStream.
void *failing_open(veld *, void *closure) { return closure; }

veld_file_offset failing_pread(veld *, void *stream, void *buf,
                               veld_file_offset nbytes,
                               veld_file_offset offset) {
  auto *s = static_cast<FailingStream *>(stream);
  // A read is refused whole if it ends past good_bytes. With 8 good bytes, 8 bytes at offset 0
  // pass (0 + 8 is not above 8), while 16 bytes at offset 8 fail (24 > 8) with errno EIO and -1.
  if (offset + nbytes > s->good_bytes) {
    errno = EIO;
    return -1;
  }
  std::memcpy(buf, s->bytes.data() + offset, nbytes);
  return nbytes;
}

TEST(CallerStream, AFailedReadIsASystemCallErrorNotAShortFile) {
  FailingStream stream{check_fixture("avr_gnu.a"), 8};
  veld *abfd = veld_openr_stream("failing", nullptr, failing_open, &stream,
                                 failing_pread, nullptr, nullptr);
  ASSERT_NE(abfd, nullptr);
  char buf[16];
  EXPECT_EQ(veld_bread(buf, 8, abfd), 8);
  veld_set_error(veld_error_none);
  // A failing read gives a negative count and veld_error_system_call rather than
  // veld_error_file_truncated, and the position stays at 8.
  EXPECT_LT(veld_bread(buf, 16, abfd), 0);
  EXPECT_EQ(veld_get_error(), veld_error_system_call);
  EXPECT_EQ(veld_tell(abfd), 8);

  // The archive check hits the same failing read and keeps veld_error_system_call instead of
  // reporting an unrecognised file.
  EXPECT_LEAVES_ERROR(veld_error_system_call,
                      EXPECT_FALSE(veld_check_format(abfd, veld_archive)));
  EXPECT_TRUE(veld_close(abfd));
}

// The handler is global. It is swapped for the capture handler, then for null, then put back to
// the default, so that later tests print through the default printer again.
TEST(DiagnosticPrinter, CanBeReplacedSilencedAndRestored) {
  const veld_error_handler_type original = veld_get_error_handler();
  EXPECT_EQ(original, &_veld_default_error_handler);

  diagnostic_capture::text().clear();
  EXPECT_EQ(veld_set_error_handler(diagnostic_capture::handler), original);
  EXPECT_EQ(veld_get_error_handler(), &diagnostic_capture::handler);
  veld_assert("somewhere.cc", 12);
  EXPECT_NE(diagnostic_capture::text().find("somewhere.cc"), std::string::npos)
      << diagnostic_capture::text();

  testing::internal::CaptureStderr();
  // A null handler silences output: nothing reaches stderr or the capture buffer.
  veld_set_error_handler(nullptr);
  veld_assert("silenced.cc", 34);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(diagnostic_capture::text().find("silenced.cc"), std::string::npos);

  // Also the back ends' warnings, which name the default printer.
  const std::string object =
      read_file(std::string(ELF_FIXTURE_DIR) + "/link-order-unset.o");
  // Recognising link-order-unset.o makes the back end warn "sh_link not set", so the warning must
  // disappear while silenced and reach the capture handler once that is set again.
  const auto recognise = [&object] {
    veld *abfd = veld_openr_memory("link-order-unset.o", nullptr, object.data(),
                                   static_cast<veld_size>(object.size()));
    ASSERT_NE(abfd, nullptr);
    veld_check_format(abfd, veld_object);
    veld_close(abfd);
  };
  testing::internal::CaptureStderr();
  recognise();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  veld_set_error_handler(diagnostic_capture::handler);
  recognise();
  EXPECT_NE(diagnostic_capture::text().find("sh_link not set"), std::string::npos)
      << diagnostic_capture::text();

  veld_set_error_handler(original);
  testing::internal::CaptureStderr();
  veld_assert("restored.cc", 56);
  const std::string printed = testing::internal::GetCapturedStderr();
  // rfind with start 0 matches only at the very beginning, so this checks that the text starts
  // with "VELD: ".
  EXPECT_EQ(printed.rfind("VELD: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("restored.cc"), std::string::npos) << printed;
}

}  // namespace
